// "plektor_tone_modulation_amount": six control signals scaled by the
// amount, which keyswitch note 3 overrides from its own frame on.
#include <gtest/gtest.h>

#include "modules/chords/plektor_tone_modulation_amount.h"
#include "tests/support/module_rig.h"

namespace chords_test {

using qvn::chords::PlektorZBToneModulationAmount;
using xj3test::Rig;

namespace {

TEST(PlektorToneModulationAmount, KeyswitchThreeOverridesTheAmountFromItsFrame) {
    Rig r(create_plektor_tone_modulation_amount("44100 1024 tm"));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_TRUE(r.dut->inputs[0]->is_event);
    for (int k = 2; k <= 7; ++k) r.input_fn[k] = [](int64_t) { return 1.0f; };
    r.Set(PlektorZBToneModulationAmount::kModulationAmount, 0.25f);
    r.Send(100, 0x97, 3, 90);   // keyswitch note 3 down
    r.Send(200, 0x97, 9, 90);
    r.Send(300, 0xB7, 123, 0);  // both cleared at once
    r.Send(400, 0x93, 3, 90);   // another channel: no keyswitch
    r.Play(512);
    for (int k = 1; k <= 6; ++k) {
        EXPECT_FLOAT_EQ(r.Played(k)[99], 0.25f) << k;  // (1 - 0.5) x 2 x 0.25
        EXPECT_FLOAT_EQ(r.Played(k)[100], 0.3f) << k;  // (1 - 0.5) x 0.6
        EXPECT_FLOAT_EQ(r.Played(k)[299], 0.3f) << k;
        EXPECT_FLOAT_EQ(r.Played(k)[300], 0.25f) << k;
        EXPECT_FLOAT_EQ(r.Played(k)[511], 0.25f) << k;
    }
    // While the keyswitch holds the amount, the parameter waits.
    r.Send(0, 0x97, 3, 90);
    r.Send(10, 0x87, 3, 0);
    r.Play(5);
    r.Set(PlektorZBToneModulationAmount::kModulationAmount, -0.5f);
    r.Play(507);
    EXPECT_FLOAT_EQ(r.Played(1)[516], 0.3f);
    EXPECT_FLOAT_EQ(r.Played(1)[522], -0.5f);
}

}  // namespace

}  // namespace chords_test
