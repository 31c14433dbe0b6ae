#pragma once
// Which interior sample point of a one-dimensional object (string, tine,
// bar) a position along it falls on: the object is divided into n + 1 equal
// parts whose n inner division points are numbered from 0. A position is
// rounded to the nearest division with a bias of 0.4 instead of 0.5, so every
// position up to about 1.6 / (n + 1) of the length lands on point 0.
//
// Returns 0 .. n - 1 for n >= 1, and 0 for n < 1. A length of 0 (or a NaN
// argument) gives 0 rather than an undefined conversion.
int modal_position_index(float length, float position, int n);
