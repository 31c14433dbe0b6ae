// The multi-effect: its private graph of 25 preset effects, the macro knobs
// that move each effect around its preset, the selection, the bypass and the
// shared delay lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "modular/audio_thread.h"
#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/state_text.h"
#include "modular/zeroed_buffer.h"
#include "modules/effect_library/dsp/reverberator.h"
#include "modules/effect_library/dsp/sync_chorus.h"
#include "modules/effect_library/multi_effect.h"
#include "modules/effect_library/reverberator.h"
#include "modules/effect_library/velmora_xj3_multi_effect.h"
#include "modules/effect_library/zb_sync_chorus.h"
#include "modules/effects/dsp/tremolo.h"
#include "modules/effects/tremolo.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace effect_library_test {

using qvn::effect_library::MultiEffectImp;
using qvn::effect_library::MultiEffectModuleBase;
using qvn::effects::TremoloKernelOf;
using xj3test::Rig;

namespace {

constexpr int kEffect = 1, kSync = 2, kParam1 = 3, kOnOff = 65535;

MultiEffectModuleBase& Unit(const Rig& r) { return r.Object<MultiEffectModuleBase>(); }
MultiEffectImp& Imp(const Rig& r) { return *Unit(r).Imp(); }

// The effect's value of a parameter on the 0..127 scale.
float OldSchool(const Rig& r, int slot, int id) {
    return Imp(r).GetParameterValue(Imp(r).Effect(slot)->module_id, id);
}

// The body of a module's state text (voice copies too, which the state
// text itself leaves out).
std::string StateOf(t_module* m) {
    std::ostringstream out;
    if (m->save_state) m->save_state(m, out, "");
    return out.str();
}

// The value of a key in a module's state text (NaN when it is missing).
float Saved(t_module* m, const std::string& key) {
    std::istringstream in(StateOf(m));
    std::string k, v;
    while (in >> k >> v)
        if (k == key) return std::stof(v);
    return NAN;
}

// Tones of `hz` (left) and 1.5 `hz` (right).
void FillSine(const Rig& r, float left_amplitude, float right_amplitude, int chunk, double hz = 220.0) {
    for (int i = 0; i < xj3test::kChunk; ++i) {
        const double t = static_cast<double>(chunk * xj3test::kChunk + i) / 44100.0;
        r.In(1)[i] = left_amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * t));
        r.In(2)[i] = right_amplitude * static_cast<float>(std::sin(2.0 * M_PI * 1.5 * hz * t));
    }
}

// `chunks` more chunks of the tones in, the left output appended to `out`
// (`chunk` counts the chunks played so far).
void PlayTones(const Rig& r, int chunks, int& chunk, std::vector<float>& out, double hz = 220.0) {
    for (int k = 0; k < chunks; ++k, ++chunk) {
        FillSine(r, 0.5f, 0.4f, chunk, hz);
        r.Run();
        out.insert(out.end(), r.Out(1), r.Out(1) + xj3test::kChunk);
    }
}

TEST(MultiEffect, BuildsItsEffectsInOrderWithTheirPresets) {
    Rig r(create_multi_effect("44100 1024 fx"));
    MultiEffectImp& imp = Imp(r);
    // AudioIn 600, Clock 601, the five choruses from 602, the delays after them.
    EXPECT_EQ(imp.FindModule("AudioIn")->module_id, 600u);
    EXPECT_EQ(imp.Effect(0)->module_id, 602u);
    EXPECT_EQ(imp.Effect(7)->module_id, 609u);
    EXPECT_EQ(imp.Effect(8)->module_id, 610u);
    EXPECT_STREQ(imp.Effect(17)->instance_name, "AutoWah3");
    EXPECT_STREQ(imp.EffectCopy(8)->instance_name, "Phaser_2");
    EXPECT_EQ(imp.EffectCopy(13), nullptr);  // the tremolos are stereo
    EXPECT_EQ(module_polyphony(imp.Selector()), 2);

    // Auto Wah 2 and its right-channel voice both read their preset.
    for (t_module* voice : {imp.Effect(15), imp.EffectCopy(15)}) {
        EXPECT_FLOAT_EQ(Saved(voice, "cutoff"), 972.6f);
        EXPECT_EQ(Saved(voice, "filter_selector"), 5.0f);
    }
    EXPECT_EQ(Saved(imp.Effect(17), "filter_selector"), 6.0f);
    EXPECT_FLOAT_EQ(Saved(imp.Effect(24), "low_freq_cutoff"), 74.7162f);
    EXPECT_EQ(Saved(imp.FindModule("Clock"), "sync_on_off"), 1.0f);
    // The tab after the Chorus (Stereo) clock source does not disturb the reader.
    EXPECT_EQ(OldSchool(r, 1, 1), OldSchool(r, 0, 1));
    EXPECT_EQ(OldSchool(r, 1, 20), OldSchool(r, 0, 20));
    // The 3 Band Eq has no preset: its gains sit at their defaults (centres).
    EXPECT_EQ(imp.Centre(18, 0), OldSchool(r, 18, 1));
}

// The unit saves OnOff, Effect, Sync and the three macros; the instrument's
// unit, the same type with its switch fade and DC blocker as construction
// words, saves the same lines under the same type text, and without both
// words (or with one out of range) is not made.
TEST(MultiEffect, SavesItsSwitchesAndMacrosOnly) {
    const std::vector<std::string> keys = {"OnOff", "Effect", "Sync", "Param1", "Param2", "Param3"};
    for (const char* words : {"", "0.01 5 "}) {
        SCOPED_TRACE(words);
        Rig r(*words ? create_velmora_xj3_multi_effect(("44100 1024 " + std::string(words) + "fx").c_str())
                     : create_multi_effect("44100 1024 fx"));
        EXPECT_STREQ(r.dut->type_key, "multi_effect");
        EXPECT_STREQ(r.dut->instance_name, "fx");
        std::istringstream lines(StateOf(r.dut));
        std::vector<std::string> saved;
        for (std::string key, value; lines >> key >> value;) saved.push_back(key);
        EXPECT_EQ(saved, keys);
    }
    // A word missing is said to be missing, one given out of range to be out of range.
    for (const auto& [text, said] : std::vector<std::pair<const char*, const char*>>{
             {"44100 1024 fx", "the fade in seconds (a number, 0 .. 1) is missing"},
             {"44100 1024 0.01 fx", "the DC corner in Hz (a number, 0 .. 100) is missing"},
             {"44100 1024 0.01 200 fx", "the DC corner in Hz 200 is outside 0 .. 100"},
             {"44100 1024 2 5 fx", "the fade in seconds 2 is outside 0 .. 1"}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(create_velmora_xj3_multi_effect(text), nullptr) << text;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(std::string("ERROR create_velmora_xj3_multi_effect: ") + said + "\n", 0), 0u) << err;
    }
}

TEST(MultiEffect, MacrosMoveTheSelectedEffectAroundItsPreset) {
    Rig r(create_multi_effect("44100 1024 fx"));
    MultiEffectImp& imp = Imp(r);
    // Integer answers fix the centres on whole steps: the Digital Delay's
    // feedback 0.33 comes back as 42, 42/128; the Ping Pong's 0.390625 is 50.
    EXPECT_EQ(imp.Centre(6, 1), 42.0f);
    EXPECT_EQ(imp.Centre(5, 1), 50.0f);

    struct Case {
        int slot;
        int macro;
    };
    const Case cases[] = {{6, 1}, {5, 0}, {0, 0}, {8, 2}, {12, 0}, {15, 0}, {19, 1}, {23, 1}, {13, 2}, {18, 0}, {18, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " macro " << c.macro);
        const int id = imp.Ids(c.slot).macro[c.macro];
        r.Set(kParam1 + c.macro, 0.0f);
        r.Set(kEffect, static_cast<float>(c.slot));
        EXPECT_NEAR(OldSchool(r, c.slot, id), imp.Centre(c.slot, c.macro), 0.51f);
        r.Set(kParam1 + c.macro, -1.0f);
        EXPECT_NEAR(OldSchool(r, c.slot, id), 0.0f, 0.51f);
        r.Set(kParam1 + c.macro, 1.0f);
        EXPECT_NEAR(OldSchool(r, c.slot, id), 127.0f, 0.51f);
        r.Set(kParam1 + c.macro, 0.5f);
        const float c0 = imp.Centre(c.slot, c.macro);
        EXPECT_NEAR(OldSchool(r, c.slot, id), c0 + 0.5f * (127.0f - c0), 0.51f);
        r.Set(kParam1 + c.macro, 0.0f);
    }
    // Back at the centre the Digital Delay runs at 42/128, the Ping Pong
    // Delay at its preset.
    r.Set(kEffect, 6.0f);
    EXPECT_FLOAT_EQ(Saved(imp.Effect(6), "feedback"), 0.328125f);
    r.Set(kEffect, 5.0f);
    EXPECT_FLOAT_EQ(Saved(imp.Effect(5), "feedback"), 0.390625f);
}

TEST(MultiEffect, SelectingRoutesSyncsAndLabels) {
    Rig r(create_multi_effect("44100 1024 fx"));
    MultiEffectImp& imp = Imp(r);
    EXPECT_EQ(Unit(r).Label(0), "mix");  // slot 0 from the start
    r.Set(kSync, 8.0f);                  // "4"
    struct Case {
        int slot;
        int sync_id;  // 0: the effect takes no sync
        const char* labels[3];
    };
    const Case cases[] = {
        {15, 0, {"freq", "depth", "rate"}},     {8, 7, {"mix", "depth", "rate"}},
        {12, 0, {"pre", "tone", "post"}},       {6, 1, {"wet", "feedback", "time"}},
        {13, 10, {"unused", "depth", "rate"}},  {18, 0, {"low", "mid", "high"}},
        {24, 0, {"mix", "decay", "cutoff"}},    {21, 0, {"pre", "tone", "post"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        r.Set(kEffect, static_cast<float>(c.slot));
        EXPECT_EQ(Imp(r).GetParameterValue(imp.Selector()->module_id, 1), static_cast<float>(c.slot));
        EXPECT_EQ(imp.Ids(c.slot).sync, c.sync_id);
        if (c.sync_id) {
            EXPECT_EQ(OldSchool(r, c.slot, c.sync_id), 8.0f);
        }
        for (int k = 0; k < 3; ++k) EXPECT_EQ(Unit(r).Label(k), c.labels[k]);
    }
    // The distortion takes no sync: its voicing (id 4) is still the preset's.
    EXPECT_EQ(Saved(imp.Effect(12), "distortion_type"), 6.0f);
    // The labels are output only: the state text holds the six settings.
    const std::string state = StateOf(r.dut);
    for (const char* key : {"OnOff", "Effect", "Sync", "Param1", "Param2", "Param3"})
        EXPECT_NE(state.find(key), std::string::npos) << key;
    EXPECT_EQ(state.find("param"), std::string::npos) << state;
}

TEST(MultiEffect, EverySlotCarriesBothChannelsThroughItsEffect) {
    Rig r(create_multi_effect("44100 1024 fx"));
    MultiEffectImp& imp = Imp(r);
    for (int slot = 0; slot < qvn::effect_library::kMultiEffectSlots; ++slot) {
        SCOPED_TRACE(slot);
        r.Set(kEffect, static_cast<float>(slot));
        const bool dual_mono = imp.EffectCopy(slot) != nullptr;
        double left = 0.0, right = 0.0;
        for (int chunk = 0; chunk < 24; ++chunk) {
            // Left only: a two-voice effect keeps the right channel silent.
            FillSine(r, 0.3f, dual_mono ? 0.0f : 0.3f, chunk);
            r.Run();
            for (int i = 0; i < xj3test::kChunk; ++i) {
                ASSERT_TRUE(std::isfinite(r.Out(1)[i]) && std::isfinite(r.Out(2)[i]));
                if (chunk >= 12) {
                    left += r.Out(1)[i] * r.Out(1)[i];
                    right += r.Out(2)[i] * r.Out(2)[i];
                }
            }
        }
        EXPECT_GT(left, 1e-2);
        if (dual_mono) {
            EXPECT_LT(right, 1e-12);
        } else {
            EXPECT_GT(right, 1e-2);
        }
    }
    // The equaliser at its defaults passes the signal unchanged.
    r.Set(kEffect, 18.0f);
    for (int chunk = 0; chunk < 4; ++chunk) {
        FillSine(r, 0.3f, 0.0f, chunk);
        r.Run();
    }
    for (int i = 0; i < xj3test::kChunk; ++i) EXPECT_NEAR(r.Out(1)[i], r.In(1)[i], 1e-4f) << i;
}

TEST(MultiEffect, OffCopiesTheInputsExactly) {
    Rig r(create_multi_effect("44100 1024 fx"));
    r.Set(kEffect, 12.0f);  // the distortion would change every sample
    r.Set(kOnOff, 0.0f);
    FillSine(r, 0.5f, -0.25f, 0);
    r.Run();
    for (int i = 0; i < xj3test::kChunk; ++i) {
        ASSERT_EQ(r.Out(1)[i], r.In(1)[i]) << i;
        ASSERT_EQ(r.Out(2)[i], r.In(2)[i]) << i;
    }
}

TEST(MultiEffect, OnlyTheSelectedEffectRuns) {
    Rig r(create_multi_effect("44100 1024 fx"));
    const auto phase = [&r] { return TremoloKernelOf(Imp(r).Effect(13)).Clock().phase; };
    r.Set(kEffect, 13.0f);
    r.Run();
    const float running = phase();
    r.Run();
    EXPECT_NE(phase(), running);
    // Another effect selected, or the unit off: the tremolo stands still.
    r.Set(kEffect, 0.0f);
    const float left_at = phase();
    for (int i = 0; i < 4; ++i) r.Run();
    EXPECT_EQ(phase(), left_at);
    r.Set(kEffect, 13.0f);
    r.Set(kOnOff, 0.0f);
    const float off_at = phase();
    r.Run();
    EXPECT_EQ(phase(), off_at);
}

// The three delays share two lines: a newly selected delay starts from
// silence, whatever the one before it left there (here: more than a whole
// line's length of sound, so the new delay's first reads find it).
TEST(MultiEffect, ASwitchedInDelayStartsEmpty) {
    for (const int next : {6, 7}) {
        Rig r(create_multi_effect("44100 1024 fx"));
        r.Set(kEffect, 5.0f);
        const int line_chunks = Imp(r).DelayLength() / xj3test::kChunk;
        for (int chunk = 0; chunk < line_chunks + 8; ++chunk) {
            FillSine(r, 0.5f, 0.5f, chunk);
            r.Run();
        }
        r.Set(kEffect, static_cast<float>(next));
        r.Fill(1, 0.0f);
        r.Fill(2, 0.0f);
        float peak = 0.0f;
        for (int chunk = 0; chunk < 200; ++chunk) {
            r.Run();
            for (int i = 0; i < xj3test::kChunk; ++i) peak = std::max({peak, std::fabs(r.Out(1)[i]), std::fabs(r.Out(2)[i])});
        }
        EXPECT_LT(peak, 1e-6f) << next;
    }
}

// With a switch fade a change under sound does not jump: a new sync (whose
// delay clears its line) or a new effect waits for the output to reach the
// dry input, goes out there, and the effect's output comes back. Here the
// Digital Delay over a tone, its sync changed, then another effect chosen.
TEST(MultiEffect, ASwitchFadeChangesSyncAndEffectWithoutAJump) {
    for (const bool fade : {false, true}) {
        // The instrument's unit takes the fade as a word (no DC blocker here).
        Rig r(fade ? create_velmora_xj3_multi_effect("44100 1024 0.01 0 fx") : create_multi_effect("44100 1024 fx"));
        r.Set(kEffect, 6.0f);
        std::vector<float> out;
        int chunk = 0;
        PlayTones(r, 200, chunk, out);
        const size_t at = out.size();
        r.Set(kSync, 14.0f);
        PlayTones(r, 10, chunk, out);
        r.Set(kEffect, 1.0f);
        PlayTones(r, 10, chunk, out);
        double before = 0.0, after = 0.0;
        for (size_t i = at - 5000; i < at; ++i) before = std::max(before, std::fabs(double(out[i]) - out[i - 1]));
        for (size_t i = at; i < out.size(); ++i) after = std::max(after, std::fabs(double(out[i]) - out[i - 1]));
        if (fade) {
            EXPECT_LE(after, 1.2 * before);
        } else {
            EXPECT_GT(after, 1.5 * before) << "the immediate change jumps";
        }
    }
}

// Switched on under sound with a switch fade, a chorus, flanger or vibrato
// first runs unheard until its delay lines hold the sound, then fades in:
// its delayed copy never starts with a step (without the run-in it jumped as
// the copy reached the start of its line, +19 to +32 dB here). An 800 Hz tone,
// whose own second difference the fade's corners stay well under; the
// effect by its module index: 1 the stereo chorus, 3 the stereo flanger,
// 4 the vibrato.
TEST(MultiEffect, SwitchedOnUnderSoundItsDelayedCopyStartsWithoutAStep) {
    for (const float effect : {1.0f, 3.0f, 4.0f}) {
        SCOPED_TRACE(effect);
        Rig r(create_velmora_xj3_multi_effect("44100 1024 0.01 0 fx"));
        r.Set(kEffect, effect);
        r.Set(kOnOff, 0.0f);
        std::vector<float> out;
        int chunk = 0;
        PlayTones(r, 100, chunk, out, 800.0);
        const size_t at = out.size();
        r.Set(kOnOff, 1.0f);
        PlayTones(r, 50, chunk, out, 800.0);
        // Over the sound's own, before the switch and once the effect settled.
        EXPECT_LE(xj3test::clicks::ChangeSpikeDb(out, out, at, 44100.0), 6.0);
        // And it is heard once faded in: the output is no longer the input.
        std::vector<float> dry;
        int again = 100;
        Rig plain(create_multi_effect("44100 1024 fx"));
        plain.Set(kOnOff, 0.0f);
        PlayTones(plain, 50, again, dry, 800.0);
        double difference = 0.0;
        for (size_t i = 0; i < dry.size(); ++i) difference = std::max(difference, std::fabs(double(out[at + i]) - dry[i]));
        EXPECT_GT(difference, 0.01);
    }
}

// The distortion's asymmetric curve makes DC; the instrument's unit takes
// it off its output with its DC blocker (and switched off passes its input
// untouched).
TEST(MultiEffect, DcBlockTakesTheDistortionsDcOff) {
    for (const bool block : {false, true}) {
        Rig r(block ? create_velmora_xj3_multi_effect("44100 1024 0 5 fx") : create_multi_effect("44100 1024 fx"));
        r.Set(kEffect, 12.0f);
        std::vector<float> out;
        int chunk = 0;
        PlayTones(r, 200, chunk, out);
        const double dc = xj3test::clicks::DcDb(out, out.size() - 44100, 44100);
        if (block) {
            EXPECT_LT(dc, -60.0);
        } else {
            EXPECT_GT(dc, -40.0) << "the curve makes DC";
        }
    }
    Rig off(create_velmora_xj3_multi_effect("44100 1024 0 5 fx"));
    off.Set(kOnOff, 0.0f);
    off.Fill(1, 0.5f);
    off.Fill(2, 0.5f);
    off.Run();
    EXPECT_EQ(off.Out(1)[xj3test::kChunk - 1], 0.5f);
}

// Sync: the Digital Delay's echo time follows the chosen note length, in
// proportion to it ("1/8d" : "1/8" : "1/8t" = 3/4 : 1/2 : 1/6 of a beat; the
// shared table's "1/8t" is a third of "1/8", as stored presets expect).
TEST(MultiEffect, SyncSetsTheDelayToANoteLength) {
    const auto echo_at = [](int sync) {
        Rig r(create_multi_effect("44100 1024 fx"));
        r.Set(kSync, static_cast<float>(sync));
        r.Set(kEffect, 6.0f);
        r.Fill(1, 0.0f);
        r.Fill(2, 0.0f);
        for (int chunk = 0; chunk < 100; ++chunk) r.Run();  // the delay measures the clock
        r.In(1)[0] = 1.0f;
        std::vector<float> out;
        for (int chunk = 0; chunk < 60; ++chunk) {
            r.Run();
            r.In(1)[0] = 0.0f;
            out.insert(out.end(), r.Out(1), r.Out(1) + xj3test::kChunk);
        }
        // The loudest sample after the dry impulse is the first echo.
        const auto echo = std::max_element(out.begin() + 100, out.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        return static_cast<double>(echo - out.begin());
    };
    const double eighth = echo_at(23);
    EXPECT_GT(eighth, 1000.0);
    EXPECT_NEAR(echo_at(22) / eighth, 1.5, 0.01);
    EXPECT_NEAR(echo_at(24) / eighth, 1.0 / 3.0, 0.01);
}

TEST(MultiEffect, DelayLinesGrowWithTheRate) {
    using qvn::effect_library::MultiEffectDelayLength;
    const std::pair<int, int> table[] = {{22050, 1 << 20}, {24000, 1 << 20}, {24001, 1 << 21}, {48000, 2097152},
                                         {48001, 4194304}, {96000, 4194304}, {96001, 1 << 23}, {192000, 1 << 23}};
    for (const auto& [rate, length] : table) EXPECT_EQ(MultiEffectDelayLength(rate), length) << rate;
    for (const auto& [rate, length] : {std::pair{48000, 2097152}, std::pair{48001, 4194304}}) {
        Rig r(create_multi_effect((std::to_string(rate) + " 1024 fx").c_str()));
        EXPECT_EQ(Imp(r).DelayLength(), length) << rate;
    }
}

// The choruses' lines and the reverbs' rings take memory only once used.
// With the unit off none is resident, whatever is chosen. Chosen from the
// control side (a state load, a resume), an effect's buffers are resident
// before any block runs; chosen in a block (host automation), they are made
// resident at the control side's next tick, not by the block.
TEST(MultiEffect, AChosenEffectsBuffersAreResidentBeforeItsFirstBlock) {
    using qvn::effect_library::Reverberator;
    using qvn::effect_library::ReverberatorOf;
    using qvn::effect_library::SyncChorus;
    using qvn::effect_library::SyncChorusOf;
    Rig r(create_multi_effect("44100 1024 fx"));
    MultiEffectImp& imp = Imp(r);
    constexpr size_t kReverbBytes = 5 * Reverberator::kRingSize * sizeof(float);
    constexpr size_t kChorusBytes = 2 * SyncChorus::kLineSize * sizeof(float);
    const std::vector<int> lazy = {0, 1, 2, 3, 4, 22, 23, 24};
    // Per lazily paged slot, its resident bytes.
    const auto resident = [&] {
        std::vector<size_t> bytes;
        for (int slot : lazy)
            bytes.push_back(slot < 22 ? SyncChorusOf(imp.Effect(slot)).ResidentBytes()
                                      : ReverberatorOf(imp.Effect(slot)).ResidentBytes());
        return bytes;
    };
    const auto only = [&](int slot) {
        std::vector<size_t> bytes;
        for (int s : lazy) bytes.push_back(s != slot ? 0 : s < 22 ? kChorusBytes : kReverbBytes);
        return bytes;
    };

    r.Set(kOnOff, 0.0f);
    for (int slot : lazy) r.Set(kEffect, static_cast<float>(slot));
    r.Set(kEffect, 23.0f);
    EXPECT_EQ(resident(), only(-1));
    r.Set(kOnOff, 1.0f);
    EXPECT_EQ(resident(), only(23));
    {
        const qvn::AudioBlockScope block;
        r.Set(kEffect, 2.0f);
    }
    EXPECT_EQ(resident(), only(23));
    r.dut->notify(r.dut, kControlTickNotice, 0);
    std::vector<size_t> both = only(23);
    both[2] = kChorusBytes;
    EXPECT_EQ(resident(), both);
}

// Switched on in a block (host automation) under sound, the chosen chorus
// waits dry and unrun until the control side's tick has made its lines
// resident, then runs in and fades in; should no tick come, it goes on after
// a quarter of a second all the same.
TEST(MultiEffect, SwitchedOnInABlockItWaitsForItsLinesToBeResident) {
    using qvn::effect_library::SyncChorusOf;
    for (const bool tick : {true, false}) {
        SCOPED_TRACE(tick);
        Rig r(create_velmora_xj3_multi_effect("44100 1024 0.01 0 fx"));
        MultiEffectImp& imp = Imp(r);
        r.Set(kOnOff, 0.0f);
        r.Set(kEffect, 1.0f);
        std::vector<float> out;
        int chunk = 0;
        PlayTones(r, 20, chunk, out, 800.0);
        ASSERT_EQ(SyncChorusOf(imp.Effect(1)).ResidentBytes(), 0u);
        size_t at = out.size();
        {
            const qvn::AudioBlockScope block;
            r.Set(kOnOff, 1.0f);
            PlayTones(r, 10, chunk, out, 800.0);
        }
        EXPECT_EQ(SyncChorusOf(imp.Effect(1)).ResidentBytes(), 0u) << "the chorus ran before its lines were resident";
        std::vector<float> dry;
        int again = 0;
        Rig plain(create_multi_effect("44100 1024 fx"));
        plain.Set(kOnOff, 0.0f);
        PlayTones(plain, 30, again, dry, 800.0);
        for (size_t i = at; i < out.size(); ++i) ASSERT_EQ(out[i], dry[i]) << "heard at " << i;
        if (tick) r.dut->notify(r.dut, kControlTickNotice, 0);
        at = out.size();
        // The run-in and the fade (0.1 s), after the bounded wait without a tick.
        const int chunks = static_cast<int>((tick ? 0.1 : 0.4) * 44100.0 / xj3test::kChunk) + 1;
        PlayTones(r, chunks, chunk, out, 800.0);
        PlayTones(plain, chunks, again, dry, 800.0);
        double difference = 0.0;
        for (size_t i = at; i < out.size(); ++i) difference = std::max(difference, std::fabs(double(out[i]) - dry[i]));
        EXPECT_GT(difference, 0.01) << "the chorus is not heard";
    }
}

// A reverb or chorus record a graph uses on its own has its buffers resident
// when made, so its first blocks take no page faults; made for an owner that
// pages them in itself (as above), they take no memory.
TEST(MultiEffect, ReverbAndChorusRecordsMadeAloneAreResident) {
    using qvn::effect_library::Reverberator;
    using qvn::effect_library::ReverberatorOf;
    using qvn::effect_library::SyncChorus;
    using qvn::effect_library::SyncChorusOf;
    constexpr size_t kReverbBytes = 5 * Reverberator::kRingSize * sizeof(float);
    constexpr size_t kChorusBytes = 2 * SyncChorus::kLineSize * sizeof(float);
    for (const bool deferred : {false, true}) {
        std::optional<qvn::DeferResidency> scope;
        if (deferred) scope.emplace();
        Rig reverb(create_reverberator("44100 1024 hall"));
        Rig chorus(create_zb_sync_chorus("44100 1024 chorus"));
        scope.reset();
        EXPECT_EQ(ReverberatorOf(reverb.dut).ResidentBytes(), deferred ? 0 : kReverbBytes) << deferred;
        EXPECT_EQ(SyncChorusOf(chorus.dut).ResidentBytes(), deferred ? 0 : kChorusBytes) << deferred;
    }
}

}  // namespace

}  // namespace effect_library_test
