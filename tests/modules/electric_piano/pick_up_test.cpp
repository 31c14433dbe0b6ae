/*
 * Drives the pick-up stage one sample at a time and checks how it changes model, when it takes new
 * settings, how key position alters gain and drive, and what it gives for silent, constant or
 * extreme input. Setters are called between samples and their effect is read from the output or
 * from the fade level and active model. Several tests run two stages side by side on one signal,
 * so that the expected value comes from the second stage and not from stored numbers.
 */
#include "modules/electric_piano/dsp/pick_up.h"

#include <gtest/gtest.h>

#include <cmath>

namespace electric_piano_test {

namespace {

// A slow sine of peak 0.01: 0.05 radians a sample makes a period of about 126 samples.
float Signal(int i) { return 0.01f * std::sin(0.05f * static_cast<float>(i)); }

TEST(PickUp, ModelChangeFadesOutExchangesAndFadesBackIn) {
    qvn::electric_piano::PickUp pick_up;
    pick_up.Init(44100.0f);
    // The request below comes while a note sounds. Making it leaves the level at 1; the fade is
    // moved by the samples that follow.
    for (int i = 0; i < 10; ++i) pick_up.Process(Signal(i), 0.0f, true);
    pick_up.SetModel(1.0f);
    EXPECT_FLOAT_EQ(pick_up.switcher_value(), 1.0f);
    int exchanged_at = -1;
    for (int k = 0; k < 441; ++k) {
        pick_up.Process(Signal(k), 0.0f, true);
        if (pick_up.active_model() == 1 && exchanged_at < 0) exchanged_at = k;
    }
    // The exchange happens on the sample where the 441-sample fade-out reaches 0.
    EXPECT_EQ(exchanged_at, 440);
    EXPECT_FLOAT_EQ(pick_up.switcher_value(), 0.0f);
    // Counting starts again at 0 after the exchange, so 440 is the 441st sample. The bound of 600
    // ends the loop should the level never come back to 1.
    int full_at = -1;
    for (int k = 0; k < 600 && full_at < 0; ++k) {
        pick_up.Process(Signal(k), 0.0f, true);
        if (pick_up.switcher_value() == 1.0f) full_at = k;
    }
    EXPECT_EQ(full_at, 440);  // the fade-in takes another 441 samples
}

TEST(PickUp, ModelRequestTruncatesTowardZero) {
    // The fraction is cut off before the model is chosen (0.99 gives 0, 1.7 gives 1), and values
    // outside the two models end at the nearer one: -3 gives 0, 42 gives 1.
    const struct {
        float value;
        int model;
    } cases[] = {{0.5f, 0}, {0.99f, 0}, {1.0f, 1}, {1.7f, 1}, {-3.0f, 0}, {42.0f, 1}};
    for (const auto& c : cases) {
        qvn::electric_piano::PickUp pick_up;
        pick_up.Init(44100.0f);
        pick_up.SetModel(c.value);
        EXPECT_EQ(pick_up.requested_model(), c.model) << c.value;
        // Asking for the active model starts no fade.
        EXPECT_EQ(pick_up.switcher_value(), 1.0f) << c.value;
    }
}

TEST(PickUp, UndoingARequestDuringTheFadeOutReturnsToFullLevelAtOnce) {
    qvn::electric_piano::PickUp pick_up;
    pick_up.Init(44100.0f);
    pick_up.SetModel(1.0f);
    // 100 samples are well short of the 441 the fade-out takes, so model 0 is still the active one
    // when the request is withdrawn.
    for (int i = 0; i < 100; ++i) pick_up.Process(Signal(i), 0.0f, true);
    EXPECT_LT(pick_up.switcher_value(), 1.0f);
    pick_up.SetModel(0.0f);
    EXPECT_FLOAT_EQ(pick_up.switcher_value(), 1.0f);
    // Longer than a fade-out and a fade-in together (882 samples): an exchange left pending would
    // show here.
    for (int i = 0; i < 1000; ++i) pick_up.Process(Signal(i), 0.0f, true);
    EXPECT_EQ(pick_up.active_model(), 0);
    EXPECT_FLOAT_EQ(pick_up.switcher_value(), 1.0f);
}

TEST(PickUp, SettingsAreLatchedAtTheStartOfEachNote) {
    for (int model : {0, 1}) {
        qvn::electric_piano::PickUp steady, changed;
        steady.Init(44100.0f);
        changed.Init(44100.0f);
        steady.FixModel(model);
        changed.FixModel(model);
        int i = 0;
        for (; i < 200; ++i) {
            // The setters are called in the middle of a held note, and the outputs must stay equal
            // to the last bit until the key goes up.
            if (i == 50) {
                changed.SetOutputGain(2.0f);
                changed.SetSymmetry(0.3f);
                changed.SetDistance(2.0f);
                changed.SetInputGain(3.0f);
            }
            EXPECT_EQ(steady.Process(Signal(i), 0.0f, true), changed.Process(Signal(i), 0.0f, true)) << i;
        }
        // The gate has to fall before the next held sample can count as a new note and latch the
        // settings.
        for (; i < 210; ++i) {
            steady.Process(Signal(i), 0.0f, false);
            changed.Process(Signal(i), 0.0f, false);
        }
        float difference = 0.0f;
        for (; i < 300; ++i)
            difference += std::fabs(steady.Process(Signal(i), 0.0f, true) - changed.Process(Signal(i), 0.0f, true));
        EXPECT_GT(difference, 0.0f) << "model " << model << ": the next note takes the new settings";
    }
}

// Pitch is counted in octaves: with a tracking of 1, pitch 1 gives a gain of 2^(1 * 1) = 2 over
// pitch 0.
TEST(PickUp, KeyTrackingOfOneDoublesTheGainAnOctaveUp) {
    for (int model : {0, 1}) {
        qvn::electric_piano::PickUp low, high;
        for (qvn::electric_piano::PickUp* p : {&low, &high}) {
            p->Init(48000.0f);
            p->FixModel(model);
            p->SetOutputGainKeyTracking(1.0f);
        }
        for (int i = 1; i < 300; ++i) {
            const float a = low.Process(Signal(i), 0.0f, true);
            const float b = high.Process(Signal(i), 1.0f, true);
            EXPECT_FLOAT_EQ(b, 2.0f * a) << "model " << model << " sample " << i;
        }
    }
}

// Driving a region of the keyboard more gently: at the centre the curve sees
// half the signal and the output gain makes the level up (so the result is
// twice the plain pick-up's answer to half the signal); the weight fades over
// the width, and keys outside it sound exactly as without the tracking.
TEST(PickUp, DriveKeyTrackingDrivesOnlyItsRegionMoreGently) {
    constexpr float kCentre = -1.25f;
    for (int model : {0, 1}) {
        qvn::electric_piano::PickUp tracked, plain;
        for (qvn::electric_piano::PickUp* p : {&tracked, &plain}) {
            p->Init(44100.0f, 35000.0f);
            p->FixModel(model);
        }
        // An offset of -1 octave halves the drive at the centre. With a width of 1 the region runs
        // from -2.25 to -0.25, so pitch 0 lies outside it; half a width from the centre half the
        // offset is left.
        tracked.SetDriveKeyTracking(-1.0f, kCentre, 1.0f);
        EXPECT_FLOAT_EQ(tracked.DriveKeyOctaves(kCentre), -1.0f);
        EXPECT_NEAR(tracked.DriveKeyOctaves(kCentre + 0.5f), -0.5f, 1e-6f);
        EXPECT_NEAR(tracked.DriveKeyOctaves(kCentre - 0.5f), -0.5f, 1e-6f);
        EXPECT_EQ(tracked.DriveKeyOctaves(kCentre + 1.0f), 0.0f);
        EXPECT_EQ(tracked.DriveKeyOctaves(0.0f), 0.0f);

        // The plain stage is fed half the signal and its result doubled. The small absolute term
        // in the tolerance covers samples where the output passes through zero.
        for (int i = 1; i < 400; ++i) {
            const float y = 3.0f * Signal(i);
            const float a = tracked.Process(y, kCentre, true);
            const float b = plain.Process(0.5f * y, kCentre, true);
            ASSERT_NEAR(a, 2.0f * b, 1e-4f * std::fabs(2.0f * b) + 1e-9f) << "model " << model << " sample " << i;
        }
        // Both stages are reset for each pitch, as the loop above fed them different signals and
        // their memories differ. From there the match must be exact.
        for (float pitch : {kCentre - 1.0f, 0.0f, 2.0f}) {  // outside the region: untouched
            tracked.Reset();
            plain.Reset();
            for (int i = 1; i < 200; ++i)
                ASSERT_EQ(tracked.Process(Signal(i), pitch, true), plain.Process(Signal(i), pitch, true))
                    << "model " << model << " pitch " << pitch;
        }
    }
}

TEST(PickUp, SilentBeforeTheFirstNoteAndDeafToAConstantSignal) {
    qvn::electric_piano::PickUp pick_up;
    pick_up.Init(44100.0f);
    pick_up.FixModel(1);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(pick_up.Process(Signal(i), 0.0f, false), 0.0f);
    // The first held sample carries the step up to 0.3, so its output is not checked. After it the
    // input no longer changes, and the stage answers to change alone.
    pick_up.Process(0.3f, 0.0f, true);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(pick_up.Process(0.3f, 0.0f, true), 0.0f);
}

TEST(PickUp, ZeroDistanceStaysFinite) {
    for (int model : {0, 1}) {
        qvn::electric_piano::PickUp pick_up;
        pick_up.Init(96000.0f, 35000.0f);
        pick_up.FixModel(model);
        pick_up.SetDistance(0.0f);
        pick_up.SetSymmetry(0.0f);
        // The input peaks at 1.0 here, a hundred times the usual test signal, and swings through
        // zero on both sides.
        for (int i = 0; i < 2000; ++i) {
            const float out = pick_up.Process(100.0f * Signal(i), 0.0f, true);
            ASSERT_TRUE(std::isfinite(out)) << "model " << model << " sample " << i;
        }
    }
}

}  // namespace

}  // namespace electric_piano_test
