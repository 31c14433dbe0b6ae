#include "modules/modal/dsp/dual_resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace modal_test {

namespace {

using qvn::modal::DualResonator;
constexpr double kRate = 44100.0;
constexpr uint32_t kBlock = 512;
constexpr double kMiddleCOmega = 2.0 * M_PI * 261.6255653 / kRate;

// The angle per sample of B's first mode, read back from its feedback
// coefficients: a1 = -2 rho cos(theta), a2 = (1 - dd) rho, rho = 1 / (1 + dd).
double FirstModeOmega(const DualResonator& r) {
    const qvn::modal::ModeFilter& m = r.Table(1).mode[0];
    const double dd = (1.0 - m.a2) / (1.0 + m.a2);
    const double rho = 1.0 / (1.0 + dd);
    return std::acos(-m.a1 / (2.0 * rho));
}

// Runs one block with no input at all (null inputs read as 0); its answer.
bool Idle(DualResonator& r) {
    std::vector<float> out(kBlock);
    return r.Process(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, out.data(), kBlock);
}

TEST(DualResonatorKernel, ValuesGlideExceptAfterInitAndReset) {
    const struct {
        const char* name;
        bool reset;
        bool jumps;
    } cases[] = {{"after a block", false, false}, {"after a reset", true, true}};
    for (const auto& c : cases) {
        auto r = std::make_unique<DualResonator>();
        r->Init(kRate);
        // Values set straight after Init jump.
        r->SetValue(1, DualResonator::sFrequency, -1.0);
        EXPECT_FALSE(Idle(*r));
        EXPECT_NEAR(FirstModeOmega(*r), kMiddleCOmega / 2.0, 1e-4 * kMiddleCOmega) << c.name;

        if (c.reset) r->Reset();
        r->SetValue(1, DualResonator::sFrequency, 1.0);
        Idle(*r);
        const double omega = FirstModeOmega(*r);
        if (c.jumps) {
            EXPECT_NEAR(omega, 2.0 * kMiddleCOmega, 1e-4 * kMiddleCOmega) << c.name;
        } else {
            // 512 samples are 86 of the glide's 400 control steps.
            EXPECT_GT(omega, kMiddleCOmega / 2.0 * 1.2) << c.name;
            EXPECT_LT(omega, kMiddleCOmega) << c.name;
        }
    }
}

TEST(DualResonatorKernel, ReportsTheBlockItSilenced) {
    auto r = std::make_unique<DualResonator>();
    r->Init(kRate);
    std::vector<float> excitation(kBlock, 0.0f);
    std::vector<float> out(kBlock);
    excitation[0] = 1.0f;
    EXPECT_FALSE(r->Process(nullptr, excitation.data(), nullptr, nullptr, nullptr, nullptr, out.data(), kBlock));
    EXPECT_NE(out[kBlock - 1], 0.0f);
    excitation[0] = 1e9f;
    EXPECT_TRUE(r->Process(nullptr, excitation.data(), nullptr, nullptr, nullptr, nullptr, out.data(), kBlock));
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

}  // namespace

}  // namespace modal_test
