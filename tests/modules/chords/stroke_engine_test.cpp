// The stroke engine on its own: modulation sources and their lookup, the
// velocity and tempo modulation, pick spacing, string flags and hits, and
// the span of a Natural stroke.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/chords/dsp/stroke_engine.h"

namespace chords_test {

namespace {

using qvn::chords::StringSpan;
using qvn::chords::StrokeEngine;

// The frame is fixed at 0, so the tests pass a hit's frame to the engine separately.
MidiEvent Ev(uint8_t status, uint8_t data1, uint8_t data2) { return {0, status, data1, data2, 0, 0.0f}; }

// The defaulted comparison lets a test check a whole event sequence, order included, with one
// EXPECT_EQ.
struct Sent {
    uint32_t frame;
    int status, data1, data2;
    bool operator==(const Sent&) const = default;
};

// Copies the events and then empties the list, so the next expectation sees only what was sent
// after this call.
std::vector<Sent> Drain(MidiEventList& list) {
    std::vector<Sent> out;
    for (uint64_t k = 0; k < list.Count(); ++k) {
        const MidiEvent& e = list.GetConst(k);
        out.push_back({e.frame_offset, e.status, e.data1, e.data2});
    }
    list.Clear();
    return out;
}

struct EngineFixture : testing::Test {
    EngineFixture() {
        engine.Init(44100);
        engine.SetOutput(&out);
    }
    StrokeEngine engine;
    MidiEventList out;
};

using StrokeEngineTest = EngineFixture;

TEST_F(StrokeEngineTest, PitchBendSpansMinusOneToOne) {
    struct Case {
        uint8_t lsb, msb;
        float value;
    };
    // The two data bytes form lsb + 128 * msb: 0, 8192 and 16383. The centre sits 8192 steps above
    // the bottom but 8191 below the top, so dividing both halves by 8192 would give 0.99988 at the
    // top and fail here.
    for (const Case& c : {Case{0, 0, -1.0f}, Case{0, 64, 0.0f}, Case{127, 127, 1.0f}}) {
        engine.CaptureController(Ev(0xE3, c.lsb, c.msb));
        EXPECT_FLOAT_EQ(engine.modulationSource[0], c.value) << int(c.lsb) << " " << int(c.msb);
    }
    // Pressure carries its value in the first data byte, a controller in the second. The channel
    // differs from event to event and makes no difference to the capture.
    engine.CaptureController(Ev(0xD0, 127, 0));
    engine.CaptureController(Ev(0xB5, 11, 127));
    engine.CaptureController(Ev(0xB0, 3, 127));  // not a source
    EXPECT_FLOAT_EQ(engine.modulationSource[1], 1.0f);
    EXPECT_FLOAT_EQ(engine.modulationSource[6], 1.0f);
    EXPECT_FLOAT_EQ(engine.modulationSource[2] + engine.modulationSource[3] + engine.modulationSource[4] +
                        engine.modulationSource[5],
                    0.0f);
}

TEST_F(StrokeEngineTest, VelocityModulationFollowsTargetSignAndDetectorMode) {
    // Types count from 1 where sources count from 0: type 1 is the pitch bend held in
    // modulationSource[0]. Type 0 leaves the slot unused.
    engine.settings.modType[0] = 3;  // controller 1
    engine.CaptureController(Ev(0xB0, 1, 127));
    struct Case {
        float target;
        int mode;
        int velocity;
    };
    // Targets 1 and 2 are the same modulation with opposite signs, so a full controller takes 100
    // to 127 or down to 1, not 0. Detector mode 0 switches the modulation off. Target 3 belongs to
    // the tempo, and 1e30 does not fit an int, so both must leave the velocity at 100.
    for (const Case& c : {Case{2, StrokeEngine::kNoDetector, 1}, Case{1, StrokeEngine::kNoDetector, 127},
                          Case{1, 1, 127}, Case{1, 0, 100}, Case{0, StrokeEngine::kNoDetector, 100},
                          Case{3, StrokeEngine::kNoDetector, 100}, Case{1e30f, StrokeEngine::kNoDetector, 100}}) {
        engine.settings.modTarget[0] = c.target;
        engine.detectorMode = c.mode;
        EXPECT_EQ(engine.ModulatedVelocity(100), c.velocity) << c.target << " mode " << c.mode;
    }
}

TEST_F(StrokeEngineTest, BothControllersAddUpAndTempoDividesTheStep) {
    engine.settings.modType = {3, 6};  // controllers 1 and 7
    engine.settings.modTarget = {1, 1};
    engine.CaptureController(Ev(0xB0, 1, 127));
    engine.CaptureController(Ev(0xB0, 7, 127));
    // Two full controllers on one target give 2, so the sum is not clipped to 1.
    EXPECT_FLOAT_EQ(engine.GetModulation(1), 2.0f);
    // GetModulation is asked for the positive number of the pair, 3, and a slot set to 4 counts
    // there with a minus sign.
    engine.settings.modTarget = {4, 0};  // tempo, negative
    EXPECT_FLOAT_EQ(engine.GetModulation(3), -1.0f);
    EXPECT_FLOAT_EQ(engine.strokeStep, 0.0125f);
    // A modulation of -1 halves the tempo and so doubles the step. It is applied when the step is
    // read; strokeStep keeps the plain 0.0125.
    EXPECT_FLOAT_EQ(engine.ModulatedStep(), 0.025f);
}

TEST_F(StrokeEngineTest, SpeedKeyswitchesOverrideTheParameterUntilReleased) {
    struct Case {
        float speed;
        uint8_t key;
        float step;
    };
    // Steps follow 0.1 * (1 - speed)^3. Key 5 gives 0.1 * 0.8^3 = 0.0512 whatever the parameter
    // is, and key 9 gives 0.1 * 0.2^3 = 0.0008. Key 6 still depends on the parameter: 0.3 acts
    // like a speed of 0.4 and 0.7 like 0.5.
    for (const Case& c : {Case{0.5f, 5, 0.0512f}, Case{0.9f, 5, 0.0512f}, Case{0.3f, 9, 0.0008f},
                          Case{0.3f, 6, 0.0216f}, Case{0.7f, 6, 0.0125f}}) {
        engine.settings.strumSpeed = c.speed;
        engine.KeyswitchEvent(Ev(0x97, c.key, 100));
        EXPECT_NEAR(engine.strokeStep, c.step, 1e-6f) << c.speed << " key " << int(c.key);
        engine.KeyswitchEvent(Ev(0x87, c.key, 0));
        // With the key up, the step comes from the parameter again, for example 0.1 * 0.5^3 =
        // 0.0125 s.
        const float r = 1.0f - c.speed;
        EXPECT_NEAR(engine.strokeStep, 0.1f * r * r * r, 1e-6f);
    }
    // The loop has released key 5, so a nonzero entry could only come from this event.
    engine.KeyswitchEvent(Ev(0x90, 5, 100));  // not the keyswitch channel
    EXPECT_EQ(engine.keyswitches[5], 0);
}

TEST_F(StrokeEngineTest, StepFramesFollowVelocityWhenAsked) {
    // 0.0125 s at 44100 Hz is 551.25 frames, and the fraction is dropped.
    EXPECT_EQ(engine.StrokeStepSamples(0.0125f, 100), 551u);
    engine.settings.strumVeloMod = 1.0f;
    // Velocity 64 is neutral. 127 lies 63 steps above it and 0 lies 64 below, yet both reach a
    // full factor of two: 551.25 / 2 gives 275 and 551.25 * 2 gives 1102.
    EXPECT_EQ(engine.StrokeStepSamples(0.0125f, 64), 551u);
    EXPECT_EQ(engine.StrokeStepSamples(0.0125f, 127), 275u);  // loud: twice as fast
    EXPECT_EQ(engine.StrokeStepSamples(0.0125f, 0), 1102u);   // soft: half as fast
}

TEST_F(StrokeEngineTest, PicksKeepOneStrokeStepApart) {
    engine.strokeStep = 0.05f;
    // Frames passed to SchedulePick count from moduleTime in seconds, so frame 882 means 1.02 s.
    engine.moduleTime = 1.0;
    EXPECT_EQ(engine.SchedulePick(0), 0u);
    EXPECT_DOUBLE_EQ(engine.lastPickTime, 1.0);
    EXPECT_EQ(engine.SchedulePick(882), 882u + 1323u);  // 0.02 s late: waits 0.03 s more
    // The stored time is that of the delayed pick, not of the request at 1.02 s, so the next wait
    // is measured from when the string is really picked.
    EXPECT_NEAR(engine.lastPickTime, 1.05, 1e-7);
    const uint32_t later = 4851;  // 0.06 s after that
    EXPECT_EQ(engine.SchedulePick(later), later);
}

TEST_F(StrokeEngineTest, HitStringSendsAChangedFlagOnceBeforeTheHit) {
    // The first hit sends controller 40 although the flag is false, since no value has gone out
    // before; the common flag's controller 36 stays out until it turns true. Flags share the hit's
    // frame, so their place in the list is what puts them first.
    engine.HitString(7, 2, 90);
    EXPECT_EQ(Drain(out), (std::vector<Sent>{{7, 0xB6, 40, 0}, {7, 0xB6, 32, 90}}));
    engine.HitString(9, 2, 80);
    EXPECT_EQ(Drain(out), (std::vector<Sent>{{9, 0xB6, 32, 80}}));
    engine.pickFlag = true;
    engine.pickCommonFlag = true;
    engine.HitString(11, 2, 70);
    EXPECT_EQ(Drain(out), (std::vector<Sent>{{11, 0xB6, 40, 1}, {11, 0xB6, 36, 1}, {11, 0xB6, 32, 70}}));
}

TEST_F(StrokeEngineTest, ActiveSpanOfTheAlternateStroke) {
    struct Case {
        std::vector<int> strings;
        int alternate;
        int lowest, highest;
    };
    // Spans are string indexes. The alternate stroke leaves out the top of the span, so {0, 2, 3}
    // ends at 2, but a single string is kept. With no string in the chord the span falls back to
    // all six.
    for (const Case& c : {Case{{0, 2, 3}, 1, 0, 2}, Case{{3}, 1, 3, 3}, Case{{}, 1, 0, 5}, Case{{0, 2, 3}, 0, 0, 3},
                          Case{{}, 0, 0, 5}}) {
        // The engine lives through the whole loop, so the strings of the case before must be
        // cleared.
        engine.inChord.fill(false);
        for (int s : c.strings) engine.inChord[s] = true;
        const StringSpan span = engine.ActiveSpan(c.alternate);
        EXPECT_EQ(span.lowest, c.lowest);
        EXPECT_EQ(span.highest, c.highest);
    }
}

TEST_F(StrokeEngineTest, NewModulationTypeClearsBendPressureAndModWheel) {
    engine.CaptureController(Ev(0xE0, 0, 0));
    engine.CaptureController(Ev(0xD0, 90, 0));
    engine.CaptureController(Ev(0xB0, 1, 90));
    engine.CaptureController(Ev(0xB0, 2, 127));
    engine.ResetModulation(false);
    EXPECT_TRUE(Drain(out).empty());
    // The captured values are -1 and twice about 0.71. No selection of them adds up to 0, so the
    // sum shows that all three were cleared.
    EXPECT_EQ(engine.modulationSource[0] + engine.modulationSource[1] + engine.modulationSource[2], 0.0f);
    EXPECT_FLOAT_EQ(engine.modulationSource[3], 1.0f);
    engine.ResetModulation(true);
    // With true, the neutral values also go out on channel 7. Bend is centred by a high byte of
    // 0x40, not by 0.
    EXPECT_EQ(Drain(out), (std::vector<Sent>{{0, 0xD6, 0, 0}, {0, 0xE6, 0, 0x40}, {0, 0xB6, 1, 0}}));
}

TEST_F(StrokeEngineTest, DetectorInGuitarModeWithholdsTheModulationSources) {
    engine.settings.modType = {1, 0};  // pitch bend
    struct Case {
        MidiEvent e;
        int mode;
        bool passes;
    };
    // In mode 1 the mod wheel is held back although no slot names it, and the bend because a slot
    // reads it; pressure, which no slot reads, passes. In mode 0 or without a detector the mod
    // wheel passes.
    for (const Case& c : {Case{Ev(0xB3, 1, 9), 1, false}, Case{Ev(0xE0, 0, 9), 1, false}, Case{Ev(0xD0, 9, 0), 1, true},
                          Case{Ev(0xB0, 7, 9), 2, true}, Case{Ev(0xB0, 1, 9), 0, true},
                          Case{Ev(0xB0, 1, 9), StrokeEngine::kNoDetector, true}}) {
        engine.detectorMode = c.mode;
        EXPECT_EQ(engine.PassesThrough(c.e), c.passes) << std::hex << int(c.e.status) << " mode " << c.mode;
    }
}

}  // namespace

}  // namespace chords_test
