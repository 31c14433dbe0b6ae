#pragma once
// Modal systems (t_modal_system) of vibrating objects other than the stiff
// string: a beam with free ends, a bar tuned like a marimba bar, a
// rectangular membrane with fixed edges and a simply supported rectangular
// plate. Each chooses mode frequencies and mode shapes at a set of nodes and
// expresses mass, damping and stiffness in node coordinates: every mode has
// modal mass `density`, damping 2 * damping * density and stiffness
// density * omega^2.
//
// Built once when an object is created, never on the audio thread (the work
// is O(n^3)). The caller owns the result and releases it with
// modal_system_free. Null, with a message on stderr, when the count is
// outside what the matrix routines accept or memory runs out.
#include "modules/modal/dsp/modal_system.h"

// `count` modes over `count` nodes spread evenly over the length, both free
// ends included. Geometry record: {length, stiffness, density}.
t_modal_system* modal_beam_new(int count, float length, float stiffness, float density, float damping);

// The beam's nodes and mode shapes with the frequencies of a tuned bar
// (overtones at about 3.96, 10.67, 19.17 and 27.0 times the fundamental).
t_modal_system* modal_marimba_new(int count, float length, float stiffness, float density, float damping);

// h * h modes over the interior points of an h by h grid, h = count rounded
// to the nearest square root; modes sorted by ascending frequency. Geometry
// record: {side a, side b, tension or stiffness, density}.
t_modal_system* modal_membrane_new(int count, float side_a, float side_b, float tension, float density, float damping);
t_modal_system* modal_plate_new(int count, float side_a, float side_b, float stiffness, float density, float damping);
