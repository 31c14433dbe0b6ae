#pragma once
// Dense-matrix routines and the modal description of a stiff string.
//
// A modal system describes a vibrating object by n modes: mass, damping and
// stiffness matrices over n sample points, the mode shapes at those points
// and their inverse, each mode's angular frequency, and a table from a
// position on the object to a sample point. The electric-piano voices build
// single-mode strings at construction and project them on their mode; the
// record-based modal resonators and the beam, bar, membrane and plate
// builders use the same record.
//
// Matrices are n-by-n doubles, row-major, zeroed on allocation; vectors are n
// doubles or floats. Every matrix returned here is newly allocated with the C
// heap and released by the caller with free(). Allocation failure is reported
// by a null result (never by ending the process), and every operation passes
// a null argument on as a null result, so a chain of operations only needs
// its last result checked. Nothing here runs on the audio thread.

struct t_modal_system {
    int n;          // modes, and sample points
    double* M;      // mass matrix
    double* C;      // damping matrix
    double* K;      // stiffness matrix
    double* X;      // mode shapes: X[j * n + i] is mode i at sample point j
    double* invX;   // inverse of X
    double* omega;  // angular frequency of each mode, rad/s
    int (*position_to_node)(t_modal_system* system, double position);
    int (*set_position_node)(t_modal_system* system, double position, double, double, int node);
    int* node_table;  // node index per slot, initially 0 .. n-1
    float* geometry;  // length, tension, density
};

// Largest mode count accepted by the builders: the routines are O(n^3) and
// meant for small systems; beyond this a matrix alone is hundreds of MB.
constexpr int kModalSystemMaxModes = 4096;

// n modes of a string of the given length, tension, density, damping (decay
// rate per second) and stiffness. Null (with a message on stderr) when n is
// outside 1..kModalSystemMaxModes or memory runs out; nothing is leaked then.
t_modal_system* modal_string_new(int n, float length, float tension, float density, float damping,
                                 float stiffness);
void modal_system_free(t_modal_system* system);

// The callbacks modal_string_new installs. The slot n * position / length is
// clamped into the node table, so a position outside [0, length) or NaN
// reaches the first or last slot instead of memory beyond the table.
int modal_position_to_node(t_modal_system* system, double position);
int modal_set_position_node(t_modal_system* system, double position, double, double, int node);

double* matrix_new(int n);
double* vector_new(int n);
float* float_vector_new(int n);

double* matrix_multiply(const double* a, const double* b, int n);             // a * b
double* matrix_transpose(const double* a, int n);                             // at
void matrix_transpose_in_place(double* a, int n);
double* matrix_multiply_transposed(const double* a, const double* b, int n);  // lower triangle of a * bt
double* matrix_congruence(const double* left, const double* middle, int n);  // lt * (middle * left): a projection
double* matrix_cholesky(const double* a, int n);          // L with L * Lt = a; reads a's lower triangle
double* matrix_cholesky_inverse(const double* a, int n);  // full inverse of a symmetric positive-definite a
double* matrix_inverse(const double* a, int n);           // inverse of an invertible a, via a * at

// Diagnostic hook kept for the builders; prints nothing.
int matrix_print(const double* m, const char* label, int n);
