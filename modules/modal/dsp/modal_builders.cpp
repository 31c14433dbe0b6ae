/*
 * Builds modal systems for beams, tuned bars, membranes and plates. The public functions only
 * choose a frequency law and pass on to bar_new or surface_new. Both take an empty record from
 * new_system, fill X (one row per node, one column per mode) and omega in matching column order,
 * and let finish_system derive the inverse shapes, mass, damping and stiffness. Failure at either
 * allocating stage frees the record and returns null, so no caller sees a half-built system.
 */
#include "modules/modal/dsp/modal_builders.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/os.h"

namespace {

// Row-major access; in X the row is the node and the column the mode.
double& at(double* m, int n, int row, int col) { return m[static_cast<size_t>(row) * n + col]; }

// The system record with its geometry and node table; X and omega allocated
// for the builder to fill. Null (all freed) on failure.
t_modal_system* new_system(const char* builder, int n, int geometry_floats) {
    // Checked before anything is allocated, since the matrix routines return null for such sizes
    // and the message would then blame memory.
    if (n < 1 || n > kModalSystemMaxModes) {
        qvn::os::SayProblem("ERROR %s: %d modes is outside 1..%d\n", builder, n, kModalSystemMaxModes);
        return nullptr;
    }
    // Zeroed, so members that are not allocated yet are null and modal_system_free can take a
    // partly filled record.
    auto* s = static_cast<t_modal_system*>(std::calloc(1, sizeof(t_modal_system)));
    if (s) {
        s->n = n;
        s->geometry = float_vector_new(geometry_floats);
        s->node_table = static_cast<int*>(std::calloc(static_cast<size_t>(n), sizeof(int)));
        s->X = matrix_new(n);
        s->omega = vector_new(n);
    }
    if (!s || !s->geometry || !s->node_table || !s->X || !s->omega) {
        qvn::os::SayProblem("ERROR %s: out of memory for %d modes\n", builder, n);
        modal_system_free(s);
        return nullptr;
    }
    // Every slot starts out mapped to the node of the same number; set_position_node changes that
    // later.
    for (int i = 0; i < n; ++i) s->node_table[i] = i;
    s->position_to_node = modal_position_to_node;
    s->set_position_node = modal_set_position_node;
    return s;
}

// The stage every builder ends with, once X and omega are final: the inverse
// of the shapes, then mass, damping and stiffness in node coordinates.
// Consumes the system on failure.
t_modal_system* finish_system(const char* builder, t_modal_system* s, float density, float damping) {
    const int n = s->n;
    // A failed allocation gives null here, and the matrix routines pass null on, so one check near
    // the end covers the whole chain.
    s->invX = matrix_inverse(s->X, n);
    double* d = matrix_new(n);
    if (d)
        for (int k = 0; k < n; ++k) at(d, n, k, k) = density;
    // Since matrix_congruence forms left-transposed * middle * left, using invX turns a modal
    // diagonal into node coordinates, and using X turns it back.
    s->M = matrix_congruence(s->invX, d, n);
    double* modal = matrix_congruence(s->X, s->M, n);  // equals d up to rounding
    double* cm = matrix_new(n);
    // The loops below write through these pointers directly, so unlike the matrix calls they need
    // the guard.
    if (modal && cm) {
        const double twice = static_cast<double>(damping + damping);
        // With density 2, damping 3 and omega 10, a mode has mass 2, damping 2 * 6 = 12 and
        // stiffness 2 * 100 = 200.
        for (int k = 0; k < n; ++k) at(cm, n, k, k) = at(modal, n, k, k) * twice;
        s->C = matrix_congruence(s->invX, cm, n);
        // Overwrites the modal mass with the stiffness, so the damping loop above has to read it
        // first.
        for (int k = 0; k < n; ++k) at(modal, n, k, k) *= s->omega[k] * s->omega[k];
        s->K = matrix_congruence(s->invX, modal, n);
    }
    std::free(d);
    std::free(modal);
    std::free(cm);
    if (!s->invX || !s->M || !s->C || !s->K) {
        qvn::os::SayProblem("ERROR %s: out of memory for %d modes\n", builder, n);
        modal_system_free(s);
        return nullptr;
    }
    return s;
}

// Wave number times length for mode k of a free-free beam. From k = 3 on the roots are taken as (k
// + 1.5) pi, which gives 14.137 for k = 3.
float beam_constant(int k) {
    static const float kFirst[3] = {4.73f, 7.853f, 10.996f};
    if (k < 3) return kFirst[k];
    return static_cast<float>(k) * 3.1415927f + 4.712389f;
}

// Frequencies go with the square of these constants, so 9.413 / 4.73 = 1.99 places the first
// overtone at about 3.96 times the fundamental.
float bar_constant(int k) {
    static const float kFirst[5] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
    if (k < 5) return kFirst[k];
    return static_cast<float>(k) * 4.44284f + 6.6642604f;
}

// Mode frequencies beta^2 * sqrt(stiffness / density) for the wave-number
// constants `lambda`.
void fill_bar_frequencies(t_modal_system* s, float (*lambda)(int), float length, float stiffness, float density) {
    const float inv_length = 1.0f / length;
    const float speed = std::sqrt(stiffness / density);
    for (int k = 0; k < s->n; ++k) {
        // Beta enters squared: half the length doubles it and raises every frequency fourfold.
        const double beta = static_cast<double>(lambda(k) * inv_length);
        s->omega[k] = beta * beta * static_cast<double>(speed);
    }
}

// Free-free beam shapes at evenly spread nodes. The first half of the nodes
// is computed, with the hyperbolic terms as exponentials so the large parts
// cancel before they grow; the rest mirrors it, with the sign of the mode's
// symmetry.
void fill_beam_shapes(t_modal_system* s, float length) {
    const int n = s->n;
    // A single node would divide by n - 1 = 0 below; a shape of 1 keeps X invertible.
    if (n == 1) {
        s->X[0] = 1.0;
        return;
    }
    const float inv_length = 1.0f / length;
    // The middle node of an odd count is computed, not mirrored: n = 5 computes nodes 0 to 2 and
    // copies 1 and 0 into 3 and 4.
    const int computed = (n + 1) / 2;
    for (int k = 0; k < n; ++k) {
        const double beta = static_cast<double>(beam_constant(k) * inv_length);
        const double bl = beta * static_cast<double>(length);
        // Past ~700 the hyperbolic functions overflow; sigma has reached 1 there.
        const double sigma = bl < 700.0 ? (std::cosh(bl) - std::cos(bl)) / (std::sinh(bl) - std::sin(bl)) : 1.0;
        // cosh(bx) - sigma * sinh(bx) equals rising * exp(bx) + falling * exp(-bx). The two
        // weights add up to 1, so at the end node, x = 0, the shape is 0.5 * (1 + 1) = 1 for each
        // mode.
        const double rising = (1.0 - sigma) / 2.0;
        const double falling = (1.0 + sigma) / 2.0;
        for (int j = 0; j < computed; ++j) {
            const float x = static_cast<float>(j) * length / static_cast<float>(n - 1);
            const double bx = beta * static_cast<double>(x);
            // Once sigma rounds to 1 the weight is exactly 0, and skipping the product avoids 0 *
            // infinity = NaN when exp overflows.
            const double grow = rising == 0.0 ? 0.0 : rising * std::exp(bx);
            at(s->X, n, j, k) = 0.5 * (std::cos(bx) - sigma * std::sin(bx) + grow + falling * std::exp(-bx));
        }
        // Even modes are symmetric about the middle and odd ones antisymmetric.
        const double sign = static_cast<double>(std::pow(-1.0f, static_cast<float>(k)));
        for (int j = computed; j < n; ++j) at(s->X, n, j, k) = sign * at(s->X, n, n - 1 - j, k);
    }
}

t_modal_system* bar_new(const char* builder, float (*lambda)(int), int count, float length, float stiffness,
                        float density, float damping) {
    t_modal_system* s = new_system(builder, count, 3);
    if (!s) return nullptr;
    // The length has to be entry 0, because the position lookup divides by it.
    s->geometry[0] = length;
    s->geometry[1] = stiffness;
    s->geometry[2] = density;
    // The shapes use the beam constants whatever lambda is; only the frequencies below differ
    // between beam and marimba.
    fill_beam_shapes(s, length);
    fill_bar_frequencies(s, lambda, length, stiffness, density);
    return finish_system(builder, s, density, damping);
}

// Selects how omega grows with the wave numbers: with the root of u * u + v * v for a membrane, in
// proportion to that sum for a plate.
enum class Surface { kMembrane, kPlate };

t_modal_system* surface_new(const char* builder, Surface kind, int count, float side_a, float side_b, float tension,
                            float density, float damping) {
    // The result can hold fewer or more modes than asked for: 10 gives h = 3 and 9 modes, 13 gives
    // h = 4 and 16. Zero and negative counts give 0, which new_system rejects.
    const int h = count >= 0 ? static_cast<int>(std::sqrt(static_cast<float>(count)) + 0.5f) : 0;
    if (h > 64) {  // h * h would pass the matrix routines' limit
        qvn::os::SayProblem("ERROR %s: %d modes is outside 1..%d\n", builder, count, kModalSystemMaxModes);
        return nullptr;
    }
    const int n = h * h;
    t_modal_system* s = new_system(builder, n, 4);
    if (!s) return nullptr;
    s->geometry[0] = side_a;
    s->geometry[1] = side_b;
    s->geometry[2] = tension;
    s->geometry[3] = density;

    const float inv_a = 1.0f / side_a;
    const float inv_b = 1.0f / side_b;
    const float speed_sq = tension / density;          // membrane
    const float speed = std::sqrt(tension / density);  // plate
    constexpr double kPi = 3.1415927410125732;
    for (int i = 1; i <= h; ++i) {
        const double u = static_cast<double>(static_cast<float>(i) * 3.1415927f * inv_a);
        for (int j = 1; j <= h; ++j) {
            const double v = static_cast<double>(static_cast<float>(j) * 3.1415927f * inv_b);
            // The second index runs fastest: with h = 3, i = 2 and j = 1 make mode 3.
            const int mode = (i - 1) * h + (j - 1);
            s->omega[mode] = kind == Surface::kMembrane ? std::sqrt(static_cast<double>(speed_sq) * (u * u + v * v))
                                                        : (u * u + v * v) * static_cast<double>(speed);
            // Points lie at (p + 1) / (h + 1) of a side, so h = 3 uses the quarter points. The
            // edges are left out because every shape is zero there, and a row of zeros would make
            // X singular.
            for (int p = 0; p < h; ++p)
                for (int q = 0; q < h; ++q)
                    at(s->X, n, p * h + q, mode) =
                        std::sin(i * kPi * (p + 1) / (h + 1)) * std::sin(j * kPi * (q + 1) / (h + 1));
        }
    }

    // Ascending selection sort; equal frequencies keep their order, and
    // frequencies at or above 100 kHz are never moved.
    constexpr double kBound = static_cast<double>(2.0f * 3.1415927f * 100000.0f);
    for (int t = 0; t < n; ++t) {
        int found = -1;
        double lowest = kBound;
        for (int p = t; p < n; ++p) {
            if (s->omega[p] < lowest) {
                lowest = s->omega[p];
                found = p;
            }
        }
        // Nothing below the bound is left, or the lowest is already in place.
        if (found < 0 || found == t) continue;
        const double w = s->omega[t];
        s->omega[t] = s->omega[found];
        s->omega[found] = w;
        // The shape column moves with its frequency, since finish_system pairs omega[k] with
        // column k.
        for (int row = 0; row < n; ++row) {
            const double x = at(s->X, n, row, t);
            at(s->X, n, row, t) = at(s->X, n, row, found);
            at(s->X, n, row, found) = x;
        }
    }
    return finish_system(builder, s, density, damping);
}

}  // namespace

t_modal_system* modal_beam_new(int count, float length, float stiffness, float density, float damping) {
    return bar_new("modal_beam_new", beam_constant, count, length, stiffness, density, damping);
}

t_modal_system* modal_marimba_new(int count, float length, float stiffness, float density, float damping) {
    return bar_new("modal_marimba_new", bar_constant, count, length, stiffness, density, damping);
}

t_modal_system* modal_membrane_new(int count, float side_a, float side_b, float tension, float density, float damping) {
    return surface_new("modal_membrane_new", Surface::kMembrane, count, side_a, side_b, tension, density, damping);
}

// The stiffness travels in the tension parameter and ends up in geometry entry 2.
t_modal_system* modal_plate_new(int count, float side_a, float side_b, float stiffness, float density, float damping) {
    return surface_new("modal_plate_new", Surface::kPlate, count, side_a, side_b, stiffness, density, damping);
}
