/*
 * Tests the crossfade that switches an effect on and off without a jump. A ramp holds the wet
 * share, and a state derived along with the on flag tells owners whether the effect must run.
 * Switching only starts a ramp; mixing a block moves it, so the state settles at on or off only
 * after a block that finishes the ramp.
 */
#include <gtest/gtest.h>

#include <vector>

#include "modular/dsp/onoff_fade.h"

namespace {

// One block as owners run it: the "effect" writes `wet`, the fade mixes it
// with the dry input.
std::vector<float> block(t_onoff_fade& f, float dry, float wet, size_t n) {
    std::vector<float> in(n, dry), out(n);
    // When the fade is off the effect is skipped and the dry input is passed on unmixed.
    if (!onoff_fade_active(f)) return in;
    for (size_t i = 0; i < n; ++i) out[i] = wet;
    onoff_fade_mix(f, in.data(), out.data(), n);
    return out;
}

}  // namespace

TEST(OnOffFade, FadesInAndOutThroughTheFourStates) {
    t_onoff_fade f;
    onoff_fade_init(f, 4, false);
    EXPECT_EQ(onoff_fade_state(f), kFadeOff);
    EXPECT_EQ(block(f, 1.0f, 0.0f, 3), (std::vector<float>{1, 1, 1}));

    onoff_fade_in(f);
    EXPECT_EQ(onoff_fade_state(f), kFadeFadingIn);
    // With dry 1 and wet 0 the output is 1 minus the wet share. Over 4 samples the share moves by
    // 0.25, and the first sample still has the old share.
    EXPECT_EQ(block(f, 1.0f, 0.0f, 3), (std::vector<float>{1, 0.75f, 0.5f}));
    EXPECT_EQ(onoff_fade_state(f), kFadeFadingIn);  // not there yet
    EXPECT_EQ(block(f, 1.0f, 0.0f, 3), (std::vector<float>{0.25f, 0, 0}));
    EXPECT_EQ(onoff_fade_state(f), kFadeOn);
    EXPECT_EQ(block(f, 1.0f, 0.0f, 2), (std::vector<float>{0, 0}));

    onoff_fade_out(f);
    EXPECT_EQ(onoff_fade_state(f), kFadeFadingOut);
    EXPECT_EQ(block(f, 1.0f, 0.0f, 5), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(onoff_fade_state(f), kFadeOff);
}

TEST(OnOffFade, RepeatedSwitchChangesNothing) {
    for (bool on : {false, true}) {
        t_onoff_fade f;
        onoff_fade_init(f, 8, on);
        const t_onoff_fade before = f;
        if (on)
            onoff_fade_in(f);
        else
            onoff_fade_out(f);
        EXPECT_EQ(onoff_fade_state(f), on ? kFadeOn : kFadeOff);
        EXPECT_EQ(f.fade.current, before.fade.current);
        EXPECT_EQ(f.fade.remaining, 0);
    }
    // Switching back during a fade reverses it from where it stands.
    t_onoff_fade f;
    onoff_fade_init(f, 4, false);
    onoff_fade_in(f);
    block(f, 1.0f, 0.0f, 2);
    // After two samples the share stands at 0.5. The way back takes the full 4 samples, so the
    // steps shrink to 0.125.
    onoff_fade_out(f);
    EXPECT_EQ(onoff_fade_state(f), kFadeFadingOut);
    EXPECT_EQ(block(f, 1.0f, 0.0f, 5), (std::vector<float>{0.5f, 0.625f, 0.75f, 0.875f, 1}));
    EXPECT_EQ(onoff_fade_state(f), kFadeOff);
}

TEST(OnOffFade, FadeTowardThePresentValueEndsInTheFirstBlock) {
    t_onoff_fade f;
    onoff_fade_init(f, 4, true);
    f.on = false;  // an owner that switched off without fading, ramp still at 1
    onoff_fade_in(f);
    // There is nothing left to ramp, yet the state reports a fade until a block has been mixed.
    EXPECT_EQ(onoff_fade_state(f), kFadeFadingIn);
    EXPECT_EQ(block(f, 1.0f, 0.0f, 2), (std::vector<float>{0, 0}));
    EXPECT_EQ(onoff_fade_state(f), kFadeOn);
}
