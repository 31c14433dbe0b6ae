#pragma once
// Bessel functions of the first kind and a fast cube root, in single
// precision. The membrane resonators take their mode frequencies from the
// zeros of J_n and their mode shapes from J_n along a diameter; the cube root
// serves non-linear pick-up and filter curves.

// J_n(x) for an integer order n >= 0: rational fits below |x| = 8,
// asymptotic expansions from there on, recurrences for orders above 1.
float bessel_j(int n, float x);

// The k-th positive zero of J_n (k counts from 1; the zero at x = 0 of the
// orders above 0 is never counted). Orders 0..19 and zeros 1..20 come from a
// table computed once per process; any other pair from McMahon's first term.
float bessel_j_zero(int n, int k);

// The table's dimensions and its filling: 400 root searches, table[n][k - 1]
// the k-th zero above 1 of J_n. bessel_j_zero fills its own table on the
// first call that needs it.
constexpr int kBesselZeroOrders = 20;
constexpr int kBesselZeroCount = 20;
void bessel_zero_table_fill(float table[kBesselZeroOrders][kBesselZeroCount]);

// Fills bessel_j_zero's table now if it is not filled yet. Module
// construction calls it so that the first membrane built on the audio thread
// finds the table ready instead of searching 400 roots there.
void bessel_zero_table_prepare();

// The real cube root; 0, infinities and NaN come back unchanged.
float cube_root(float x);
