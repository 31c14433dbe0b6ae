/*
 * Supplies the dense matrix routines the modal builders rest on, the lookup from a position to a
 * node, and the builder for a stiff string. Matrices are square, row-major and allocated with
 * calloc; the caller frees each returned one. A null operand or a failed allocation yields null,
 * so calls can be chained and checked once at the end. The string builder uses this chain to go
 * from shapes and frequencies to mass, damping and stiffness in node coordinates.
 */
#include "modules/modal/dsp/modal_system.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/os.h"

namespace {

bool valid_size(int n) { return n > 0 && n <= kModalSystemMaxModes; }

// Widened before multiplying, so the product is not computed in int.
size_t cells(int n) { return static_cast<size_t>(n) * static_cast<size_t>(n); }

double at(const double* m, int n, int row, int col) { return m[static_cast<size_t>(row) * n + col]; }
double& at(double* m, int n, int row, int col) { return m[static_cast<size_t>(row) * n + col]; }

}  // namespace

double* matrix_new(int n) {
    if (!valid_size(n)) return nullptr;
    // The zero fill matters: matrix_multiply adds into the result, and the triangular and diagonal
    // matrices leave their other cells untouched.
    return static_cast<double*>(std::calloc(cells(n), sizeof(double)));
}

double* vector_new(int n) {
    if (!valid_size(n)) return nullptr;
    return static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
}

float* float_vector_new(int n) {
    if (!valid_size(n)) return nullptr;
    return static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
}

double* matrix_multiply(const double* a, const double* b, int n) {
    if (!a || !b) return nullptr;
    double* r = matrix_new(n);
    if (!r) return nullptr;
    // The i, k, j order walks both b and r along their rows, which suits the cache better than
    // going down columns.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            const double aik = at(a, n, i, k);
            // Makes products with a diagonal left operand cheap: one row update per row instead of
            // n.
            if (aik == 0.0) continue;
            for (int j = 0; j < n; ++j) at(r, n, i, j) += aik * at(b, n, k, j);
        }
    return r;
}

double* matrix_transpose(const double* a, int n) {
    if (!a) return nullptr;
    double* r = matrix_new(n);
    if (!r) return nullptr;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) at(r, n, j, i) = at(a, n, i, j);
    return r;
}

void matrix_transpose_in_place(double* a, int n) {
    if (!a) return;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double t = at(a, n, i, j);
            at(a, n, i, j) = at(a, n, j, i);
            at(a, n, j, i) = t;
        }
}

// Computes only the lower triangle of a * bt and leaves the upper one zero. That is enough for
// matrix_cholesky, which reads no cell above the diagonal.
double* matrix_multiply_transposed(const double* a, const double* b, int n) {
    if (!a || !b) return nullptr;
    double* r = matrix_new(n);
    if (!r) return nullptr;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) s += at(a, n, i, k) * at(b, n, j, k);
            at(r, n, i, j) = s;
        }
    return r;
}

// Returns the lower triangular L with L * Lt = A. The input must be positive definite; otherwise
// the root or the division gives NaN or infinity, not a null result. For A = [4 2; 2 5] the steps
// are sqrt(4) = 2, 2 / 2 = 1 and sqrt(5 - 1) = 2, so L = [2 0; 1 2].
double* matrix_cholesky(const double* a, int n) {
    if (!a) return nullptr;
    double* l = matrix_new(n);
    if (!l) return nullptr;
    for (int i = 0; i < n; ++i) {
        double d = at(a, n, i, i);
        for (int j = 0; j < i; ++j) d -= at(l, n, i, j) * at(l, n, i, j);
        const double lii = std::sqrt(d);
        at(l, n, i, i) = lii;
        for (int k = i + 1; k < n; ++k) {
            double s = at(a, n, k, i);
            for (int j = 0; j < i; ++j) s -= at(l, n, i, j) * at(l, n, k, j);
            at(l, n, k, i) = s / lii;
        }
    }
    return l;
}

// inv(A) = At * (A * At)^-1, through the Cholesky inverse of A * At.
double* matrix_inverse(const double* a, int n) {
    double* p = matrix_multiply_transposed(a, a, n);
    double* q = matrix_cholesky_inverse(p, n);
    // q is symmetric, so the transpose of q * A is At * q, the inverse wanted. Transposing in
    // place below saves another matrix.
    double* inv = matrix_multiply(q, a, n);
    std::free(p);
    std::free(q);
    matrix_transpose_in_place(inv, n);
    return inv;
}

// Inverts a symmetric positive definite matrix by inverting its Cholesky factor; the lower
// triangle of the input is sufficient.
double* matrix_cholesky_inverse(const double* a, int n) {
    double* l = matrix_cholesky(a, n);
    if (!l) return nullptr;
    double* inv_l = matrix_new(n);
    if (!inv_l) {
        std::free(l);
        return nullptr;
    }
    // Forward substitution, one column of the identity at a time.
    for (int col = 0; col < n; ++col) {
        at(inv_l, n, col, col) = 1.0 / at(l, n, col, col);
        for (int row = col + 1; row < n; ++row) {
            double s = 0.0;
            // Starts at col because the inverse of L is zero above its diagonal. With L = [2 0; 1
            // 2], the entry below the diagonal becomes -(1 * 0.5) / 2 = -0.25.
            for (int j = col; j < row; ++j) s += at(l, n, row, j) * at(inv_l, n, j, col);
            at(inv_l, n, row, col) = -s / at(l, n, row, row);
        }
    }
    // inv(A) = inv(L)t * inv(L); the factor's storage takes the result.
    for (int i = 0; i < n; ++i)
        for (int k = i; k < n; ++k) {
            double s = 0.0;
            // Rows before k contribute nothing, as inv_l is zero there. L itself is no longer
            // read, so its cells can be overwritten in both halves.
            for (int j = k; j < n; ++j) s += at(inv_l, n, j, i) * at(inv_l, n, j, k);
            at(l, n, i, k) = s;
            at(l, n, k, i) = s;
        }
    std::free(inv_l);
    return l;
}

int matrix_print(const double*, const char*, int) { return 0; }

namespace {

int node_slot(const t_modal_system* s, double position) {
    const double slot = static_cast<double>(s->n) * position / static_cast<double>(s->geometry[0]);
    if (!(slot >= 0.0)) return 0;  // negative or NaN
    if (slot >= static_cast<double>(s->n)) return s->n - 1;
    return static_cast<int>(slot);
}

}  // namespace

int modal_position_to_node(t_modal_system* system, double position) {
    return system->node_table[node_slot(system, position)];
}

// Remaps the whole slot that contains the position, so later lookups anywhere in it return this
// node. The two unnamed coordinates are ignored.
int modal_set_position_node(t_modal_system* system, double position, double, double, int node) {
    system->node_table[node_slot(system, position)] = node;
    return 0;
}

// Accepts null and partly built systems, since free ignores null members. The record owns all of
// these arrays.
void modal_system_free(t_modal_system* system) {
    if (!system) return;
    std::free(system->M);
    std::free(system->C);
    std::free(system->K);
    std::free(system->X);
    std::free(system->invX);
    std::free(system->omega);
    std::free(system->node_table);
    std::free(system->geometry);
    std::free(system);
}

// Forms left-transposed * middle * left. With X as left it goes from node to modal coordinates,
// with invX the other way.
double* matrix_congruence(const double* left, const double* middle, int n) {
    double* ml = matrix_multiply(middle, left, n);
    double* lt = matrix_transpose(left, n);
    double* r = matrix_multiply(lt, ml, n);
    std::free(ml);
    std::free(lt);
    return r;
}

t_modal_system* modal_string_new(int n, float length, float tension, float density, float damping,
                                 float stiffness) {
    if (!valid_size(n)) {
        qvn::os::SayProblem("ERROR modal_string_new: %d modes is outside 1..%d\n", n, kModalSystemMaxModes);
        return nullptr;
    }
    auto* s = static_cast<t_modal_system*>(std::calloc(1, sizeof(t_modal_system)));
    if (!s) {
        qvn::os::SayProblem("ERROR modal_string_new: out of memory\n");
        return nullptr;
    }
    s->n = n;
    s->geometry = float_vector_new(3);
    s->node_table = static_cast<int*>(std::calloc(static_cast<size_t>(n), sizeof(int)));
    s->X = matrix_new(n);
    s->M = matrix_new(n);
    s->omega = vector_new(n);
    // Declared and nulled before the first goto, because a jump may not cross an initialised
    // variable and the fail path frees both.
    double* mn = nullptr;
    double* dn = nullptr;
    if (!s->geometry || !s->node_table || !s->X || !s->M || !s->omega) goto fail;
    s->geometry[0] = length;
    s->geometry[1] = tension;
    s->geometry[2] = density;
    for (int i = 0; i < n; ++i) s->node_table[i] = i;

    {
        const float wave_speed = std::sqrt(tension / density);
        const float inv_length = 1.0f / length;
        const float inv_points = 1.0f / static_cast<float>(n + 1);
        for (int i = 0; i < n; ++i) {
            const float g = static_cast<float>(i + 1) * 3.1415927f;
            // The stiffness raises higher modes more, and i counts from 0, so the fundamental is
            // unchanged: stiffness 0.1 gives 1.09 for i = 3.
            const float raise = stiffness * stiffness * static_cast<float>(i * i) + 1.0f;
            s->omega[i] = static_cast<double>(raise * (g * wave_speed) * inv_length);
            // Here the density is the mass at each node, and the modal mass follows from the
            // shapes: three nodes give 0.5 + 1 + 0.5 = 2 times the density.
            at(s->M, n, i, i) = density;
            // Samples the n inner points only; at the fixed ends each sine is zero and would make
            // X singular.
            for (int j = 0; j < n; ++j)
                at(s->X, n, j, i) = std::sin(static_cast<float>(j + 1) * g * inv_points);
        }
    }

    s->invX = matrix_inverse(s->X, n);
    if (!s->invX) goto fail;

    mn = matrix_congruence(s->X, s->M, n);  // modal mass
    dn = matrix_new(n);
    if (!mn || !dn) goto fail;
    // Only the diagonal is copied, which drops rounding residue between modes. It has to happen
    // before the loop below turns mn into stiffness.
    for (int i = 0; i < n; ++i) at(dn, n, i, i) = at(mn, n, i, i) * 2.0 * damping;
    s->C = matrix_congruence(s->invX, dn, n);

    for (int i = 0; i < n; ++i) {
        const float omega_sq = static_cast<float>(s->omega[i] * s->omega[i]);
        at(mn, n, i, i) = static_cast<double>(omega_sq) * at(mn, n, i, i);
    }
    s->K = matrix_congruence(s->invX, mn, n);
    if (!s->C || !s->K) goto fail;
    std::free(mn);
    std::free(dn);

    s->position_to_node = modal_position_to_node;
    s->set_position_node = modal_set_position_node;
    return s;

fail:
    // Reached with s allocated but possibly incomplete; mn and dn may still be null, which free
    // accepts.
    qvn::os::SayProblem("ERROR modal_string_new: out of memory for %d modes\n", n);
    std::free(mn);
    std::free(dn);
    modal_system_free(s);
    return nullptr;
}
