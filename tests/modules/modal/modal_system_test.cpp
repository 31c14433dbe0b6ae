/*
 * Checks the string builder, the position lookup of a finished system and the matrix routines
 * against small results that can be worked out by hand. The string tests use one to four modes and
 * compare omega, the shapes and the matrices with closed forms. One of them projects the system
 * back on its modes with the matrix routines themselves, so a fault in either can fail it. Systems
 * and matrices have separate owning pointers because they are released by different functions.
 */
#include "modules/modal/dsp/modal_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace modal_test {

namespace {

// Not called for null, which is why the null case of modal_system_free gets a direct call further
// down.
struct SystemDeleter {
    void operator()(t_modal_system* s) const { modal_system_free(s); }
};
using SystemPtr = std::unique_ptr<t_modal_system, SystemDeleter>;

// The matrix routines hand over storage that is released with std::free; the default deleter of
// unique_ptr would use delete, which must not be mixed with it.
struct FreeDeleter {
    void operator()(double* m) const { std::free(m); }
};
using MatrixPtr = std::unique_ptr<double, FreeDeleter>;

// One mode makes each matrix a single number: mass 0.01, damping 2 * 10 * 0.01 = 0.2, and omega =
// pi * sqrt(100 / 0.01) / 0.1911169 = 1643.8.
TEST(ModalString, SingleModeToneBarReducesToMassDampingAndStiffness) {
    SystemPtr s(modal_string_new(1, 0.1911169f, 100.0f, 0.01f, 10.0f, 0.0f));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->n, 1);
    EXPECT_DOUBLE_EQ(s->X[0], 1.0);
    EXPECT_DOUBLE_EQ(s->invX[0], 1.0);
    EXPECT_NEAR(s->M[0], 0.01, 1e-9);
    EXPECT_NEAR(s->C[0], 0.2, 1e-8);
    EXPECT_NEAR(s->omega[0], 1643.8, 0.05);
    EXPECT_NEAR(s->omega[0] / (2.0 * M_PI), 261.62, 0.01);
    // Squared in float on purpose: near 2.7 million a float step is 0.25, which is 0.0025 in K and
    // wider than the 1e-3 tolerance, so the expected value has to round the same way.
    const float omega_sq = static_cast<float>(s->omega[0] * s->omega[0]);
    EXPECT_NEAR(s->K[0], 0.01 * omega_sq, 1e-3);
    EXPECT_FLOAT_EQ(s->geometry[0], 0.1911169f);
    EXPECT_FLOAT_EQ(s->geometry[1], 100.0f);
    EXPECT_FLOAT_EQ(s->geometry[2], 0.01f);
}

TEST(ModalString, ThreeModesSampleQuarterPointsAndInvertTheirShapes) {
    SystemPtr s(modal_string_new(3, 1.0f, 4.0f, 1.0f, 2.0f, 0.0f));
    ASSERT_NE(s, nullptr);
    const int n = 3;
    // Mode 0 at the points 1/4, 1/2, 3/4 of the length.
    EXPECT_NEAR(s->X[0 * n + 0], std::sin(M_PI / 4), 1e-6);
    // Node p lies at (p + 1) / (n + 1) of the length, so the fixed ends, where every shape is 0,
    // are not among the nodes.
    EXPECT_NEAR(s->X[1 * n + 0], 1.0, 1e-6);
    EXPECT_NEAR(s->X[2 * n + 0], std::sin(3 * M_PI / 4), 1e-6);
    EXPECT_NEAR(s->X[1 * n + 1], 0.0, 1e-6);  // mode 1 has its node in the middle
    MatrixPtr identity(matrix_multiply(s->X, s->invX, n));
    ASSERT_NE(identity, nullptr);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_NEAR(identity.get()[i * n + j], i == j ? 1.0 : 0.0, 1e-6);
    // Harmonic series without stiffness: (i + 1) * pi * sqrt(T / rho) / L.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s->omega[i], (i + 1) * M_PI * 2.0, 1e-4);
    // Projected back on the modes, damping is 2 d m and stiffness omega^2 m.
    MatrixPtr kx(matrix_multiply(s->K, s->X, n));
    MatrixPtr xt(matrix_transpose(s->X, n));
    MatrixPtr k_modal(matrix_multiply(xt.get(), kx.get(), n));
    MatrixPtr mx(matrix_multiply(s->M, s->X, n));
    MatrixPtr m_modal(matrix_multiply(xt.get(), mx.get(), n));
    MatrixPtr cx(matrix_multiply(s->C, s->X, n));
    MatrixPtr c_modal(matrix_multiply(xt.get(), cx.get(), n));
    for (int i = 0; i < n; ++i) {
        // Dividing by the modal mass leaves plain ratios, so the checks do not depend on how the
        // shapes are scaled. Damping gives 2 * 2 = 4 for each mode.
        const double m = m_modal.get()[i * n + i];
        EXPECT_NEAR(k_modal.get()[i * n + i] / m, s->omega[i] * s->omega[i], 1e-2);
        EXPECT_NEAR(c_modal.get()[i * n + i] / m, 4.0, 1e-6);
    }
}

// The mode number counts from 0, so the first ratio is 1 and the fourth is 1 + 0.25 * 9 = 3.25.
TEST(ModalString, StiffnessRaisesEveryModeButTheFirst) {
    SystemPtr plain(modal_string_new(4, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f));
    SystemPtr stiff(modal_string_new(4, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(stiff, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(stiff->omega[i] / plain->omega[i], 1.0 + 0.25 * i * i, 1e-6) << "mode " << i;
}

TEST(ModalString, PositionLookupStaysInsideTheNodeTable) {
    SystemPtr s(modal_string_new(4, 2.0f, 1.0f, 1.0f, 1.0f, 0.0f));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->position_to_node(s.get(), 0.0), 0);
    EXPECT_EQ(s->position_to_node(s.get(), 1.999), 3);
    // The slot is position / length * n, cut to a whole number: 1.0 / 2 * 4 = 2, and 1.999 gives
    // 3.998, slot 3. This must be read before the next line overwrites the slot.
    EXPECT_EQ(s->position_to_node(s.get(), 1.0), 2);
    // 7 differs from the initial entries 0 to 3, so finding it at 1.2 (2.4, slot 2 again) shows
    // that the lookup goes through the table and that a slot covers a range of positions.
    EXPECT_EQ(s->set_position_node(s.get(), 1.0, 0.0, 0.0, 7), 0);
    EXPECT_EQ(s->position_to_node(s.get(), 1.2), 7);
    // Outside the object the lookup clamps instead of reading past the table.
    EXPECT_EQ(s->position_to_node(s.get(), 2.0), 3);
    EXPECT_EQ(s->position_to_node(s.get(), 50.0), 3);
    EXPECT_EQ(s->position_to_node(s.get(), -1.0), 0);
    // NaN compares false with everything, so a clamp made of comparisons alone need not catch it;
    // the answer must still be slot 0.
    EXPECT_EQ(s->position_to_node(s.get(), std::nan("")), 0);
}

TEST(ModalString, ImpossibleSizesFailWithoutEndingTheProcess) {
    // Zero, a negative count and the first count above the limit.
    for (int n : {0, -3, kModalSystemMaxModes + 1}) {
        EXPECT_EQ(modal_string_new(n, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f), nullptr) << n;
        EXPECT_EQ(matrix_new(n), nullptr) << n;
    }
    // A failed operand passes through a chain as a null result.
    EXPECT_EQ(matrix_multiply(nullptr, nullptr, 2), nullptr);
    EXPECT_EQ(matrix_cholesky_inverse(nullptr, 2), nullptr);
    modal_system_free(nullptr);
}

TEST(MatrixRoutines, CholeskyFactorAndInverseOfASymmetricPositiveDefiniteMatrix) {
    const int n = 3;
    const double a[] = {4, 12, -16, 12, 37, -43, -16, -43, 98};
    MatrixPtr l(matrix_cholesky(a, n));
    ASSERT_NE(l, nullptr);
    // L * Lt gives A back: 6^2 + 1^2 = 37 and 8^2 + 5^2 + 3^2 = 98. The entries above the diagonal
    // must be written as 0.
    const double expected_l[] = {2, 0, 0, 6, 1, 0, -8, 5, 3};
    for (int i = 0; i < n * n; ++i) EXPECT_NEAR(l.get()[i], expected_l[i], 1e-12);
    MatrixPtr inv(matrix_cholesky_inverse(a, n));
    MatrixPtr product(matrix_multiply(a, inv.get(), n));
    ASSERT_NE(product, nullptr);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_NEAR(product.get()[i * n + j], i == j ? 1.0 : 0.0, 1e-9);
    // Only the lower triangle of A * Bt is produced.
    const double b[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    MatrixPtr abt(matrix_multiply_transposed(b, b, n));
    // Row 1 times row 0 is 4 * 1 + 5 * 2 + 6 * 3 = 32. The full product is symmetric, so the 0
    // expected at (0, 1) shows the upper half was left out.
    EXPECT_DOUBLE_EQ(abt.get()[1 * n + 0], 32.0);
    EXPECT_DOUBLE_EQ(abt.get()[0 * n + 1], 0.0);
    EXPECT_DOUBLE_EQ(abt.get()[2 * n + 2], 194.0);
    double c[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    matrix_transpose_in_place(c, n);
    EXPECT_DOUBLE_EQ(c[1], 4.0);
    EXPECT_DOUBLE_EQ(c[5], 8.0);
}

}  // namespace

namespace {

TEST(MatrixRoutines, CongruenceProjectsThroughTheLeftMatrix) {
    // Lt * M * L with L = [[1, 2], [0, 1]] and M = [[2, 0], [0, 3]]: [[2, 4], [4, 11]].
    const double left[] = {1, 2, 0, 1};
    // M * L is [[2, 4], [0, 3]], and Lt before it gives 2 * 4 + 1 * 3 = 11 in the last entry. With
    // the transpose on the wrong side the result would be [[14, 6], [6, 3]], so the uneven L
    // catches a swap.
    const double middle[] = {2, 0, 0, 3};
    MatrixPtr r(matrix_congruence(left, middle, 2));
    ASSERT_NE(r, nullptr);
    const double expected[] = {2, 4, 4, 11};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(r.get()[i], expected[i]) << i;
    EXPECT_EQ(matrix_congruence(nullptr, middle, 2), nullptr);
}

}  // namespace

}  // namespace modal_test
