// The in-tune voice allocator and the in-tune polyphonic keyboard.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modular/param_message.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/in_tune_voice_allocator.h"
#include "tests/modules/analog/midi_rig.h"
#include "tests/support/record_state.h"

namespace analog_test {

namespace {

using qvn::analog::ITVoiceAllocator;

constexpr float kThird = 0.011408333f;
constexpr float kFifth = 0.0016291667f;
constexpr int kFloat = PARAM_OLD_SCHOOL_FLOAT;

std::vector<float> Offsets(ITVoiceAllocator& a) {
    std::vector<float> out(static_cast<size_t>(a.VoiceCount()));
    a.BuildTuningChains(out.data());
    return out;
}

// ---- allocator ----------------------------------------------------------------------------

TEST(InTuneVoiceAllocator, MajorTriadTiesThirdAndFifthToJustIntervals) {
    ITVoiceAllocator a(4);
    EXPECT_EQ(a.NoteOn(60), 0);
    EXPECT_EQ(a.NoteOn(64), 1);
    EXPECT_EQ(a.NoteOn(67), 2);
    std::vector<float> o = Offsets(a);
    // 60 pairs with 67 (a fifth), 64 with 60 (a third); 67 would close a loop and heads the chain.
    EXPECT_TRUE(a.Entry(2).root);
    EXPECT_EQ(a.Entry(0).reference, 2);
    EXPECT_EQ(a.Entry(1).reference, 0);
    EXPECT_FLOAT_EQ(o[2], 0.0f);
    EXPECT_FLOAT_EQ(o[0], -kFifth);
    EXPECT_FLOAT_EQ(o[1], -kFifth - kThird);
    EXPECT_FLOAT_EQ(o[3], 0.0f);  // an unused voice carries the shift alone
    a.lowest_tempered = true;
    o = Offsets(a);
    EXPECT_EQ(a.lowest_voice, 0);
    EXPECT_FLOAT_EQ(o[0], 0.0f);
    EXPECT_FLOAT_EQ(o[1], -kThird);
    EXPECT_FLOAT_EQ(o[2], kFifth);
    EXPECT_FLOAT_EQ(o[3], kFifth);
}

TEST(InTuneVoiceAllocator, PairsAndSingleNotes) {
    struct Case {
        std::vector<int> keys;
        std::vector<float> offsets;
    };
    const Case cases[] = {
        {{60}, {0.0f}},                       // no partner: a root
        {{60, 61}, {0.0f, 0.0f}},             // a semitone pairs, without correction
        {{30, 79}, {0.0f, 0.0f}},             // 49 semitones: never paired
        {{48, 72}, {0.0f, 0.0f}},             // octaves stay equal
        {{60, 65}, {kFifth, 0.0f}},           // a just fourth is narrower
        {{60, 80}, {-kThird, 0.0f}},          // a minor sixth plus an octave: 8:5
        {{50, 60, 62}, {0.0f, -0.0032583333f, 0.0f}},  // 62 heads: 50 an octave below, 60 a whole tone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.front());
        ITVoiceAllocator a(static_cast<int>(c.keys.size()));
        for (int k : c.keys) a.NoteOn(k);
        const std::vector<float> o = Offsets(a);
        for (size_t i = 0; i < c.keys.size(); ++i) EXPECT_NEAR(o[i], c.offsets[i], 1e-8f) << c.keys[i];
    }
}

TEST(InTuneVoiceAllocator, ReleasedNotesLeaveTheChainsButAllNotesOffDoesNot) {
    ITVoiceAllocator a(3);
    a.NoteOn(60);
    a.NoteOn(67);
    a.AllNotesOff();
    EXPECT_FALSE(a.IsKeyActive(60));
    EXPECT_FLOAT_EQ(Offsets(a)[0], -kFifth);  // still held until its own note-off
    EXPECT_EQ(a.NoteOff(67), 1);
    EXPECT_EQ(a.NoteOff(61), -1);
    EXPECT_FLOAT_EQ(Offsets(a)[0], 0.0f);
    a.NoteOff(60);
    a.lowest_tempered = true;
    a.lowest_voice = 2;
    EXPECT_FLOAT_EQ(Offsets(a)[1], 0.0f);
    EXPECT_EQ(a.lowest_voice, 0);
}

// ---- keyboard -------------------------------------------------------------------------------

int Gate(int v) { return 3 * v + 1; }
int Pitch(int v) { return 3 * v + 2; }

t_module* InTune(int voices = 4) {
    return create_itpolyvkey(("44100 1024 1 0 " + std::to_string(voices) + " it").c_str());
}

TEST(ItPolyvkey, WithTuningOffNotesSoundEqualTempered) {
    MidiRig r(InTune());
    r.rig.Deliver(12, 127, kFloat);  // a start error only applies with tuning on
    r.Note(0, 67, 100);
    r.Note(0, 64, 100);
    r.Play(2048);
    EXPECT_EQ(r.Out(Pitch(0)).back(), 7.0f / 12.0f);
    EXPECT_EQ(r.Out(Pitch(1)).back(), 4.0f / 12.0f);
    EXPECT_EQ(r.Out(Pitch(0))[20], 7.0f / 12.0f);
}

TEST(ItPolyvkey, HeldNotesGlideToJustIntervalsAndBackWhenTuningStops) {
    MidiRig r(InTune());
    r.rig.Deliver(13, 127, kFloat);  // tuning on
    r.rig.Deliver(11, 0, kFloat);    // 1 ms: a 44-sample glide
    r.Note(0, 60, 100);
    r.Note(1000, 64, 100);
    r.Note(2000, 67, 100);
    r.Play(3000);
    const auto& p0 = r.Out(Pitch(0));
    EXPECT_FLOAT_EQ(p0[999], 0.0f);
    EXPECT_FLOAT_EQ(p0[1999], kThird);  // 60 under the root 64 of their pair
    EXPECT_GT(p0[2021], -kFifth);       // gliding to its new partner 67 ...
    EXPECT_LT(p0[2021], kThird);
    EXPECT_FLOAT_EQ(p0[2043], -kFifth);  // ... over 44 samples
    EXPECT_FLOAT_EQ(r.Out(Pitch(1)).back(), 4.0f / 12.0f - kFifth - kThird);
    EXPECT_FLOAT_EQ(r.Out(Pitch(2))[2000], 7.0f / 12.0f);  // with no start error: on its tuned pitch at once
    // The lowest note kept tempered, at half depth: a depth change retunes at once.
    r.rig.Deliver(20, 1, kFloat);
    r.rig.Deliver(10, 63.5f, kFloat);
    r.Play(512);
    EXPECT_FLOAT_EQ(r.Out(Pitch(0)).back(), 0.0f);
    EXPECT_FLOAT_EQ(r.Out(Pitch(1)).back(), 4.0f / 12.0f - 0.5f * kThird);
    EXPECT_FLOAT_EQ(r.Out(Pitch(2)).back(), 7.0f / 12.0f + 0.5f * kFifth);
    // Released voices keep their pitch; tuning off brings the held ones back.
    r.Off(r.rig.now, 64);
    r.Play(512);
    r.rig.Deliver(13, 0, kFloat);
    r.Play(512);
    EXPECT_FLOAT_EQ(r.Out(Pitch(1)).back(), 4.0f / 12.0f - 0.5f * kThird);
    EXPECT_FLOAT_EQ(r.Out(Pitch(2)).back(), 7.0f / 12.0f);
}

TEST(ItPolyvkey, ANewNoteStartsWithinTheTuningErrorAndGlidesOntoItsPitch) {
    MidiRig r(InTune(8));
    r.rig.Deliver(13, 127, kFloat);
    r.rig.Deliver(12, 127, kFloat);  // 200 cents
    r.rig.Deliver(11, 0, kFloat);
    for (int v = 0; v < 8; ++v) r.Note(100 * v, 24 + 12 * v, 100);  // octaves: no correction
    r.Play(1024);
    float largest = 0.0f;
    for (int v = 0; v < 8; ++v) {
        const float tuned = static_cast<float>(12 * v - 36) / 12.0f;
        const float start = r.Out(Pitch(v))[100 * v];
        EXPECT_LE(std::fabs(start - tuned), 200.0f / 1200.0f + 1e-6f) << v;
        largest = std::max(largest, std::fabs(start - tuned));
        EXPECT_FLOAT_EQ(r.Out(Pitch(v))[100 * v + 44], tuned) << v;
    }
    EXPECT_GT(largest, 20.0f / 1200.0f);
}

TEST(ItPolyvkey, LowestMutedSilencesTheLowestVoiceAndVibratoWaitsForTheGate) {
    MidiRig r(InTune(2));
    r.rig.Deliver(21, 1, kFloat);   // lowest muted, tempered off: voice 0
    r.rig.Deliver(30, 1, kFloat);   // vibrato on, no delay
    r.rig.Deliver(31, 127, kFloat);
    r.Note(0, 72, 100);
    r.Note(100, 48, 100);
    r.Play(512);
    EXPECT_EQ(r.Out(Gate(0))[400], 0.0f);
    EXPECT_EQ(r.Out(Gate(1))[400], 1.0f);
    const auto& p1 = r.Out(Pitch(1));
    for (int j = 100; j < 116; ++j) EXPECT_EQ(p1[j], -1.0f) << j;
    EXPECT_NE(p1[116], -1.0f);
    EXPECT_LT(std::fabs(p1[116] + 1.0f), 0.01f);  // the wave starts at its zero
}

TEST(ItPolyvkey, SwitchingVibratoOrMutingReachesNotesAlreadyHeld) {
    MidiRig r(InTune(2));
    r.Note(0, 60, 100);
    r.Play(1024);  // voice 0 steady: its outputs are written once
    r.rig.Deliver(31, 127, kFloat);
    r.rig.Deliver(30, 1, kFloat);
    r.Play(1024);
    const auto& p0 = r.Out(Pitch(0));
    EXPECT_EQ(p0[1023], 0.0f);
    EXPECT_GT(*std::max_element(p0.begin() + 1024, p0.end()), 0.001f);
    r.rig.Deliver(21, 1, kFloat);
    r.Play(512);
    EXPECT_EQ(r.Out(Gate(0)).back(), 0.0f);
}

TEST(ItPolyvkey, DecibelParametersReachTheirEndsAndTheStateTextKeepsThem) {
    MidiRig r(InTune());
    r.rig.Deliver(31, 127, kFloat);
    r.rig.Deliver(33, 127, kFloat);
    r.rig.Deliver(11, 0, kFloat);
    r.rig.Deliver(13, 1, kFloat);
    const std::string body = xj3test::SaveBody(r.dut());
    EXPECT_NE(body.find("   vibrato_depth     1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("   vibrato_error     1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("   tuning_on_off     1\n"), std::string::npos) << body;
    EXPECT_EQ(body.rfind("   lowest_tempered   0\n", 0), 0u) << body;
    EXPECT_EQ(r.rig.Get(31), 127);
    EXPECT_EQ(r.rig.Get(11), 0);
    EXPECT_EQ(r.rig.Get(12), 0);  // 0 cents lies below the scale
    r.dut()->saved = 1;
    xj3test::LoadBody(r.dut(), "tuning_on_off 0 vibrato_speed 20 velocity_curve 0.5 lowest_muted 7");
    EXPECT_EQ(r.rig.Get(13), 0);
    EXPECT_EQ(r.rig.Get(32), 127);
    EXPECT_EQ(r.rig.Get(40), 32);
    EXPECT_EQ(r.rig.Get(21), 1);
    EXPECT_TRUE(r.rig.writer.Posted(34));
}

// The chunk's event list holds a tuning update per note event, each with an
// offset per voice: far too much for an audio thread's stack.
void* PlayFullBlock(void* rig) {
    static_cast<MidiRig*>(rig)->Play(512);
    return nullptr;
}

TEST(ItPolyvkey, AFullBlockOfNotesRunsOnASmallStack) {
    MidiRig r(InTune(64));
    r.rig.Deliver(13, 127, kFloat);
    for (int i = 0; i < 512; ++i) {
        r.Note(i, 20 + i % 80, 100);
        r.Off(i, 20 + (i + 40) % 80);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, PlayFullBlock, &r), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(r.Out(Pitch(0)).size(), 512u);
    for (int v = 0; v < 64; ++v) EXPECT_TRUE(std::isfinite(r.Out(Pitch(v)).back())) << v;
}

}  // namespace

}  // namespace analog_test
