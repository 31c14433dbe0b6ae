/*
 * Builds beams, marimba bars, membranes and plates and checks their matrices, shapes and
 * frequencies against values worked out here. A table pairs build calls with the mode count,
 * density and damping they must yield, and one test puts each row through the same orthogonality
 * checks. The later tests compare omega and X with closed forms, then try counts that must be
 * refused. Matrices are flat row-major n by n arrays; in X the row is the node and the column the
 * mode. Systems that should exist go straight into an owning pointer, so an ASSERT that leaves a
 * test early still frees them.
 */
#include "modules/modal/dsp/modal_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace modal_test {

namespace {

// unique_ptr skips its deleter for null, so the null result of a failed build can be held and
// asserted on without reaching modal_system_free.
struct SystemDeleter {
    void operator()(t_modal_system* s) const { modal_system_free(s); }
};
using SystemPtr = std::unique_ptr<t_modal_system, SystemDeleter>;

// Row-major and without a bounds check: At(m, 3, 1, 2) reads m[5].
double At(const double* m, int n, int row, int col) { return m[row * n + col]; }

// Xt * A * X: a node-coordinate matrix seen from the modes.
std::vector<double> Modal(const t_modal_system& s, const double* a) {
    const int n = s.n;
    // The cast widens before the multiplication, so the element count is not formed in int.
    std::vector<double> r(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Entry (i, j) pairs mode i with mode j over every pair of nodes. The whole matrix
            // takes n^4 terms, 65536 for the 16-mode plate, so keep the cases small.
            double sum = 0.0;
            for (int p = 0; p < n; ++p)
                for (int q = 0; q < n; ++q) sum += At(s.X, n, p, i) * At(a, n, p, q) * At(s.X, n, q, j);
            r[i * n + j] = sum;
        }
    return r;
}

// modes is the count the finished system must report, not the count asked for: the membrane row
// asks for 10 and expects 9, the plate row asks for 13 and expects 16.
struct BuilderCase {
    std::string name;
    std::function<t_modal_system*()> build;
    int modes;
    float density;
    float damping;
};

// density and damping repeat the last two arguments of each build call and must be changed
// together with them, since the expected matrices are derived from these copies.
std::vector<BuilderCase> Builders() {
    return {
        {"beam", [] { return modal_beam_new(6, 0.5f, 3.0f, 2.0f, 1.5f); }, 6, 2.0f, 1.5f},
        {"beam of one mode", [] { return modal_beam_new(1, 0.5f, 3.0f, 2.0f, 1.5f); }, 1, 2.0f, 1.5f},
        {"odd beam", [] { return modal_beam_new(5, 1.2f, 1.0f, 0.7f, 0.25f); }, 5, 0.7f, 0.25f},
        {"marimba bar", [] { return modal_marimba_new(7, 0.3f, 2.0f, 1.0f, 0.5f); }, 7, 1.0f, 0.5f},
        {"membrane", [] { return modal_membrane_new(10, 0.4f, 0.3f, 50.0f, 0.2f, 2.0f); }, 9, 0.2f, 2.0f},
        {"plate", [] { return modal_plate_new(13, 1.0f, 0.7f, 4.0f, 3.0f, 0.1f); }, 16, 3.0f, 0.1f},
    };
}

// Orthogonal modes make Xt * A * X diagonal for mass, damping and stiffness alike, so the
// off-diagonal zeros matter as much as the diagonal values.
TEST(ModalBuilders, EveryModeHasMassDensityDampingTwiceAndStiffnessOmegaSquared) {
    for (const BuilderCase& c : Builders()) {
        SCOPED_TRACE(c.name);
        SystemPtr s(c.build());
        ASSERT_NE(s, nullptr);
        const int n = s->n;
        ASSERT_EQ(n, c.modes);
        // inv(X) inverts the shapes.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double sum = 0.0;
                for (int k = 0; k < n; ++k) sum += At(s->X, n, i, k) * At(s->invX, n, k, j);
                EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-8);
            }
        const std::vector<double> m = Modal(*s, s->M);
        const std::vector<double> d = Modal(*s, s->C);
        const std::vector<double> k = Modal(*s, s->K);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double w2 = s->omega[i] * s->omega[i];
                EXPECT_NEAR(m[i * n + j], i == j ? c.density : 0.0, 1e-7 * c.density);
                // For the six-mode beam the diagonal is 2 * 1.5 * 2 = 6.
                EXPECT_NEAR(d[i * n + j], i == j ? 2.0 * c.damping * c.density : 0.0, 1e-7 * c.density);
                // Stiffness grows with omega squared, so the tolerance scales with the mode of row
                // i; a fixed one would be too strict for high modes or too loose for low ones.
                EXPECT_NEAR(k[i * n + j], i == j ? c.density * w2 : 0.0, 1e-7 * c.density * w2);
            }
        // A new system maps every table slot to the node of the same number.
        for (int i = 0; i < n; ++i) EXPECT_EQ(s->node_table[i], i);
    }
}

TEST(ModalBuilders, BeamAndBarOfOneModeReduceToScalars) {
    // Both builders share one signature, so the list deduces to a single function pointer type and
    // the same scalars must hold for both.
    for (auto* build : {modal_beam_new, modal_marimba_new}) {
        SystemPtr s(build(1, 0.5f, 3.0f, 2.0f, 1.5f));
        ASSERT_NE(s, nullptr);
        // Worked out in float and only then widened: the 1e-9 tolerance on omega is finer than
        // float rounding, so an expected value computed in double could miss it. Here beta is
        // about 9.46 and w0 about 109.6.
        const double beta = static_cast<double>(4.73f * (1.0f / 0.5f));
        const double w0 = beta * beta * static_cast<double>(std::sqrt(3.0f / 2.0f));
        EXPECT_DOUBLE_EQ(s->X[0], 1.0);
        EXPECT_DOUBLE_EQ(s->invX[0], 1.0);
        EXPECT_NEAR(s->M[0], 2.0, 1e-12);
        EXPECT_NEAR(s->C[0], 6.0, 1e-12);
        EXPECT_NEAR(s->omega[0], w0, 1e-9 * w0);
        EXPECT_NEAR(s->K[0], 2.0 * w0 * w0, 1e-9 * w0 * w0);
        EXPECT_FLOAT_EQ(s->geometry[0], 0.5f);
        EXPECT_FLOAT_EQ(s->geometry[1], 3.0f);
        EXPECT_FLOAT_EQ(s->geometry[2], 2.0f);
    }
}

TEST(ModalBuilders, BeamShapesMirrorAboutTheCentre) {
    SystemPtr two(modal_beam_new(2, 1.0f, 1.0f, 1.0f, 0.0f));
    ASSERT_NE(two, nullptr);
    // Compared exactly: the second half must mirror the first bit for bit, with the sign flipped
    // for the antisymmetric mode 1.
    EXPECT_EQ(At(two->X, 2, 1, 0), At(two->X, 2, 0, 0));
    EXPECT_EQ(At(two->X, 2, 1, 1), -At(two->X, 2, 0, 1));
    // Free end of the first mode: half of cosh + cos - sigma (sinh + sin) at 0 is 1.
    EXPECT_NEAR(At(two->X, 2, 0, 0), 1.0, 1e-12);

    SystemPtr odd(modal_beam_new(5, 2.0f, 1.0f, 1.0f, 0.0f));
    ASSERT_NE(odd, nullptr);
    for (int k = 0; k < 5; ++k) {
        const double sign = (k % 2) ? -1.0 : 1.0;
        // Node j pairs with node 4 - j, so 3 is checked against 1 and 4 against 0; node 2 is its
        // own mirror.
        for (int j = 3; j < 5; ++j) EXPECT_EQ(At(odd->X, 5, j, k), sign * At(odd->X, 5, 4 - j, k)) << j << "," << k;
        // The middle node is computed: antisymmetric modes pass through 0 there.
        if (k % 2) {
            EXPECT_NEAR(At(odd->X, 5, 2, k), 0.0, 1e-4) << k;
        }
    }
    // Against the textbook free-free shape for a mid-point of mode 0 (node 1 at L/4).
    const double bl = 4.73;
    const double sigma = (std::cosh(bl) - std::cos(bl)) / (std::sinh(bl) - std::sin(bl));
    // Five nodes from end to end lie L/4 apart, which puts node 1 at 4.73 / 4 = 1.1825.
    const double x = bl / 4.0;
    EXPECT_NEAR(At(odd->X, 5, 1, 0), 0.5 * (std::cosh(x) + std::cos(x) - sigma * (std::sinh(x) + std::sin(x))), 1e-6);
}

TEST(ModalBuilders, BarFollowsTheMarimbaTuningAndKeepsTheBeamShapes) {
    const float length = 0.4f;
    const float stiffness = 5.0f;
    const float density = 1.25f;
    SystemPtr bar(modal_marimba_new(8, length, stiffness, density, 0.1f));
    SystemPtr beam(modal_beam_new(8, length, stiffness, density, 0.1f));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(beam, nullptr);
    // sqrt(5 / 1.25) / 0.4^2 = 12.5, so the first mode of both objects lies near 4.73^2 * 12.5 =
    // 279.7 rad/s.
    const double scale = std::sqrt(stiffness / density) / (length * length);
    const double lambda[8] = {
        4.73, 9.413, 15.45, 20.71, 24.58, 5 * 4.44284 + 6.6642604, 6 * 4.44284 + 6.6642604, 7 * 4.44284 + 6.6642604};
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(bar->omega[k], lambda[k] * lambda[k] * scale, 1e-5 * bar->omega[k]) << k;
        // Beam constants: (k + 1.5) pi from the fourth mode on.
        const double beam_lambda = k < 3 ? (double[]){4.73, 7.853, 10.996}[k] : (k + 1.5) * M_PI;
        EXPECT_NEAR(beam->omega[k], beam_lambda * beam_lambda * scale, 1e-5 * beam->omega[k]) << k;
    }
    // Frequency goes with lambda squared: 9.413^2 / 4.73^2 = 3.96 and 15.45^2 / 4.73^2 = 10.67.
    EXPECT_NEAR(bar->omega[1] / bar->omega[0], 3.96, 0.01);
    EXPECT_NEAR(bar->omega[2] / bar->omega[0], 10.67, 0.01);
    // All 8 * 8 entries match exactly, because the tuning changes omega and leaves the shapes
    // alone.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bar->X[i], beam->X[i]);
}

TEST(ModalBuilders, SurfacesRoundTheCountToASquareAndSortTheirModes) {
    const struct {
        int count;
        int modes;
    } counts[] = {{1, 1}, {2, 1}, {3, 4}, {10, 9}, {13, 16}};
    // The grid side is the square root of the count rounded to nearest: 3 gives 1.73, side 2 and 4
    // modes, while 10 gives 3.16, side 3 and 9 modes. Callers have to read n back.
    for (const auto& c : counts) {
        SystemPtr membrane(modal_membrane_new(c.count, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f));
        SystemPtr plate(modal_plate_new(c.count, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f));
        ASSERT_NE(membrane, nullptr);
        ASSERT_NE(plate, nullptr);
        EXPECT_EQ(membrane->n, c.modes) << c.count;
        EXPECT_EQ(plate->n, c.modes) << c.count;
    }
    // One mode: one node at the centre, where the (1, 1) shape is 1.
    SystemPtr one(modal_membrane_new(1, 2.0f, 3.0f, 8.0f, 2.0f, 0.0f));
    ASSERT_NE(one, nullptr);
    EXPECT_NEAR(one->X[0], 1.0, 1e-12);
    EXPECT_NEAR(one->omega[0], 2.0 * M_PI * std::sqrt(1.0 / 4.0 + 1.0 / 9.0), 1e-5);  // sqrt(8 / 2) = 2

    // A 0.4 by 0.3 membrane: omega = sqrt(T / rho) * pi * sqrt((i / a)^2 + (j / b)^2), ascending.
    SystemPtr m(modal_membrane_new(9, 0.4f, 0.3f, 50.0f, 0.5f, 0.0f));
    ASSERT_NE(m, nullptr);
    std::vector<double> expected;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) expected.push_back(10.0 * M_PI * std::hypot(i / 0.4, j / 0.3));
    // The loops do not produce ascending values: (1, 2) has hypot 7.12 and comes before (2, 1)
    // with 6.01.
    std::sort(expected.begin(), expected.end());
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m->omega[k], expected[k], 1e-5 * expected[k]) << k;
    // Plate: (u^2 + v^2) * sqrt(D / rho).
    SystemPtr p(modal_plate_new(4, 1.0f, 0.5f, 9.0f, 1.0f, 0.0f));
    ASSERT_NE(p, nullptr);
    // With sides 1 and 0.5, mode (1, 1) gives 1 + 4, and sqrt(9 / 1) = 3 scales it to about 148.
    EXPECT_NEAR(p->omega[0], M_PI * M_PI * (1.0 + 4.0) * 3.0, 1e-4);
    EXPECT_NEAR(p->omega[1], M_PI * M_PI * (4.0 + 4.0) * 3.0, 1e-4);  // (2, 1): along the longer side first
    EXPECT_FLOAT_EQ(p->geometry[0], 1.0f);
    EXPECT_FLOAT_EQ(p->geometry[1], 0.5f);
    EXPECT_FLOAT_EQ(p->geometry[2], 9.0f);
    EXPECT_FLOAT_EQ(p->geometry[3], 1.0f);
}

TEST(ModalBuilders, EqualFrequenciesKeepTheirGenerationOrderWithTheirShapes) {
    SystemPtr s(modal_membrane_new(4, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f));
    ASSERT_NE(s, nullptr);
    // The tie has to be exact, or the column check below would say nothing about the order of
    // equal modes.
    EXPECT_EQ(s->omega[1], s->omega[2]);
    // Column 1 is still mode (i = 1, j = 2): it varies along q, the side-b index.
    const double third = std::sin(M_PI / 3.0);
    for (int p = 0; p < 2; ++p)
        for (int q = 0; q < 2; ++q) {
            const double expected = std::sin(M_PI * (p + 1) / 3.0) * std::sin(2.0 * M_PI * (q + 1) / 3.0);
            // Node (0, 1) tells the tied modes apart: (1, 2) is -0.75 there and (2, 1) is +0.75.
            // At node (0, 0) both are 0.75.
            EXPECT_NEAR(At(s->X, 4, p * 2 + q, 1), expected, 1e-7) << p << "," << q;
        }
    EXPECT_NEAR(At(s->X, 4, 0, 1), third * third, 1e-7);
}

TEST(ModalBuilders, ModesAtOrAboveOneHundredKilohertzStayWhereTheyWere) {
    // u^2 + v^2 for modes (i, j) in units of (pi / 0.01)^2: 2 5 10 / 5 8 13 / 10 13 18.
    SystemPtr s(modal_plate_new(9, 0.01f, 0.01f, 1.0f, 1.0f, 0.0f));
    ASSERT_NE(s, nullptr);
    // The first mode has u^2 + v^2 = 2, so half its omega is one unit, about 98696 rad/s.
    const double unit = s->omega[0] / 2.0;
    // Generated as 2 5 10 5 8 13 10 13 18. The second 5 moves ahead of the first 10, and from
    // there on the generation order stands, so 8 follows 10.
    const double order[9] = {2, 5, 5, 10, 8, 13, 10, 13, 18};  // sorted up to the bound only
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(s->omega[k] / unit, order[k], 1e-4) << k;
    // These two lines hold the premise: the bound, in rad/s, falls between 5 and 8 units. Changing
    // the plate's size or stiffness would invalidate the order above.
    EXPECT_GT(8 * unit, 628318.5625);
    EXPECT_LT(5 * unit, 628318.5625);
}

TEST(ModalBuilders, CountsTheMatrixRoutinesCannotTakeAreRefused) {
    // Capture must start before the first refused call, as the messages are searched for
    // afterwards.
    testing::internal::CaptureStderr();
    EXPECT_EQ(modal_beam_new(0, 1.0f, 1.0f, 1.0f, 0.0f), nullptr);
    EXPECT_EQ(modal_marimba_new(-3, 1.0f, 1.0f, 1.0f, 0.0f), nullptr);
    EXPECT_EQ(modal_membrane_new(0, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f), nullptr);
    // 1 << 30 is 32768 squared, so rounding to a square leaves it as large as it was; it is
    // refused for its size, not its sign.
    EXPECT_EQ(modal_plate_new(1 << 30, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR modal_beam_new"), std::string::npos);
    EXPECT_NE(err.find("ERROR modal_plate_new"), std::string::npos);
}

}  // namespace

}  // namespace modal_test
