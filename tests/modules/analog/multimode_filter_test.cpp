/*
 * Runs one suite of measurements on both multimode filters, chosen by type key. FilterRig makes
 * the record, sets parameters by id and feeds blocks of 512 frames, either to measure gain at a
 * frequency or to compare output sample by sample. The kernel's own state, such as cutoff, Q,
 * vowel index and fade, is also read directly where sound alone would be a blunt measure. Order
 * matters in many tests, because parameters glide and the on/off switch fades unless a reset or a
 * family change makes them jump.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "filter_rig.h"
#include "modular/type_repository.h"
#include "modules/analog/hp3_multimode_filter.h"
#include "modules/analog/zr3_multimode_filter.h"
#include "parameters/parameter.h"

namespace analog_test {

using namespace qvn::analog;

namespace {

// Parameter ids of the records. DeclaresItsParameters ties them to their names, so a renumbered
// parameter fails there with its name shown.
constexpr int kCutoff = 2, kResonance = 3, kKbdCutoff = 4, kLfoCutoff = 6, kEnvCutoff = 8, kKbdQ = 10, kLfoQ = 12,
              kEnvQ = 14, kType = 16, kResp = 17, kOnOff = 65535;
// Added to a parameter's id, this gives the id of its auto modulator: cutoff is 2, so
// cutoff_auto_modulator is 2745.
constexpr int kCompanion = 2743;

// Gives null for an id the record does not have, which the test of declared parameters relies on
// for the ids that only ZR3 carries.
Parameter* FindParameter(t_module* m, int id) {
    t_param_link* link = module_find_parameter_by_id(m, id);
    return link ? link->param : nullptr;
}

// The value depends on the frame number alone, so two filters can be fed the same signal and a
// test can work out the dry sample again after the block has run.
float Noise(int64_t n) {
    // Deterministic broadband test input in [-1, 1).
    uint32_t h = static_cast<uint32_t>(n) * 2654435761u;
    // Only the low 16 bits are kept at the end, so the shifts fold the better mixed high bits down
    // into them.
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // Integers up to 65535 and the division by a power of two are exact in float, so dry samples
    // can be compared for equality.
    return static_cast<float>(h & 0xFFFFu) / 32768.0f - 1.0f;
}

// The test parameter is the type key of the filter under test.
class MultimodeFilter : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST(AnalogRegistration, WiresBothFiltersByKey) {
    CTypeRepository repo;
    for (const char* key : {"hp3_multimode_filter", "zr3_multimode_filter"})
        repo.GetCategory("Lua Synth Custom Modules")->CreateType(key);
    // The types have to be in the repository before the rows are wired to them; the count returned
    // matches the two created above.
    EXPECT_EQ(wire_module_type_rows(repo, analog_module_types()), 2);
    for (const char* key : {"hp3_multimode_filter", "zr3_multimode_filter"}) {
        CModuleType* type = repo.FindType(key);
        ASSERT_NE(type, nullptr) << key;
        // Goes through the type and not the factory, so it fails if the wiring left the type
        // without a way to create its record.
        t_module* m = type->Create("48000 1024 voice_filter");
        ASSERT_NE(m, nullptr) << key;
        EXPECT_STREQ(m->type_key, key);
        EXPECT_EQ(m->n_inputs, 7);
        EXPECT_EQ(m->n_outputs, 1);
        EXPECT_EQ(standard_module_of(m)->GetSampleRate(), 48000);
        module_free(m);
    }
}

TEST_P(MultimodeFilter, DeclaresItsParameters) {
    const bool zr3 = GetParam() == "zr3_multimode_filter";
    t_module* m = CreateFilter(GetParam());
    ASSERT_NE(m, nullptr);
    struct Row {
        int id;
        const char* name;
        float value;
        bool zr3_only;
    };
    // Seventeen rows hold for both filters and four for ZR3 only. kbd_cutoff and kbd_Q have no
    // auto modulator here, and the total checked below confirms that none is declared.
    const Row rows[] = {
        {kOnOff, "on_off", 1, false},
        {kCutoff, "cutoff", 1000, false},
        {kResonance, "resonance", 1, false},
        {kKbdCutoff, "kbd_cutoff", 0, false},
        {kLfoCutoff, "lfo_cutoff", 0, false},
        {kEnvCutoff, "env_cutoff", 0, false},
        {kKbdQ, "kbd_Q", 0, false},
        {kLfoQ, "lfo_Q", 0, false},
        {kEnvQ, "env_Q", 0, false},
        {kType, "type", 0, false},
        {kResp, "resp", 0, false},
        {kCutoff + kCompanion, "cutoff_auto_modulator", 0, false},
        {kResonance + kCompanion, "resonance_auto_modulator", 0, false},
        {kLfoCutoff + kCompanion, "lfo_cutoff_auto_modulator", 0, false},
        {kEnvCutoff + kCompanion, "env_cutoff_auto_modulator", 0, false},
        {kLfoQ + kCompanion, "lfo_Q_auto_modulator", 0, false},
        {kEnvQ + kCompanion, "env_Q_auto_modulator", 0, false},
        {18, "drive", 0, true},
        {26, "ladder_emphasis", 0, true},
        {19, "slave_mode", 0, true},
        {27, "slave_ratio", 0, true},
    };
    for (const Row& r : rows) {
        Parameter* p = FindParameter(m, r.id);
        if (r.zr3_only && !zr3) {
            // The ZR3 ids must be absent from HP3, not merely unused.
            EXPECT_EQ(p, nullptr) << r.name;
            continue;
        }
        ASSERT_NE(p, nullptr) << r.name;
        EXPECT_STREQ(p->GetName(), r.name);
        EXPECT_EQ(p->GetInternalValue(), r.value) << r.name;
    }
    EXPECT_EQ(m->params->count, zr3 ? 21u : 17u);
    // The kernel keeps the parameter's ramp: the glide lasts 50 sub-blocks.
    EXPECT_EQ(FindParameter(m, kCutoff)->GetSmoothVar(0)->length, 50);
    EXPECT_EQ(FindParameter(m, kCutoff + kCompanion)->GetSmoothVar(0)->length, 50);
    module_free(m);
}

TEST_P(MultimodeFilter, FamiliesPassAndStopWhereTheyShould) {
    struct Case {
        float type, resp, resonance;
        double f, lo, hi;
    };
    // Types 0 to 3 behave as low-pass, band-pass, notch and high-pass around the default 1000 Hz,
    // and all but the notch peak there. Ten times above the corner a two-pole low-pass is down to
    // about 1/100, the four-pole one to about 1/10000. The last row shows the band-pass
    // difference: four poles with resonance 2 peak at 2 * 2 = 4, where the four-pole low-pass
    // needs resonance 4 to reach 4.
    const Case cases[] = {
        {0, 0, 4, 1000, 3.96, 4.04},  {0, 0, 4, 0, 0.995, 1.005},    {0, 0, 4, 10000, 0, 0.012},
        {1, 0, 4, 1000, 3.96, 4.04},  {1, 0, 4, 100, 0.05, 0.12},    {1, 0, 4, 10000, 0.05, 0.12},
        {2, 0, 4, 1000, 0, 0.01},     {2, 0, 4, 100, 0.98, 1.005},   {3, 0, 4, 1000, 3.96, 4.04},
        {3, 0, 4, 100, 0, 0.012},     {3, 0, 4, 22050, 0.995, 1.005}, {0, 1, 4, 1000, 3.96, 4.04},
        {0, 1, 4, 10000, 0, 2e-4},    {3, 1, 4, 100, 0, 2e-4},       {1, 1, 2, 1000, 3.96, 4.04},
    };
    for (const Case& c : cases) {
        FilterRig f(GetParam());
        f.Set(kType, c.type);
        f.Set(kResp, c.resp);
        f.Set(kResonance, c.resonance);
        const double g = f.Gain(c.f);
        EXPECT_GE(g, c.lo) << "type " << c.type << " resp " << c.resp << " at " << c.f;
        EXPECT_LE(g, c.hi) << "type " << c.type << " resp " << c.resp << " at " << c.f;
    }
}

TEST_P(MultimodeFilter, ControlInputsMoveTheCutoffInOctaves) {
    struct Case {
        const char* what;
        int param;
        float amount;
        int input;
        float signal;
        float expected_hz;
    };
    // The cutoff is 1000 times two to the power of amount times signal: envelope amount 2 and
    // signal 1 give 4000. The half octave expects 1.41496 and not 1.41421, so the law is slightly
    // off between whole octaves, and the tolerance is tight enough to tell. Amount 1 with signal
    // -10 would fall to about 1 Hz and is held at 20. An auto modulator adds to its parameter:
    // cutoff moves by octaves, and the LFO depth becomes 0 - 1 = -1.
    const Case cases[] = {
        {"defaults", kCutoff, 1000, 0, 0, 1000},
        {"keyboard down an octave", kKbdCutoff, 1, 2, -1, 500},
        {"lfo up an octave", kLfoCutoff, 1, 3, 1, 2000},
        {"envelope up two octaves", kEnvCutoff, 2, 4, 1, 4000},
        {"lfo half an octave", kLfoCutoff, 0.5f, 3, 1, 1000 * 1.41496f},
        {"modulated cutoff", kCutoff + kCompanion, 1, 0, 0, 2000},
        {"modulated lfo depth", kLfoCutoff + kCompanion, -1, 3, 1, 500},
        {"held at 20 Hz", kEnvCutoff, 1, 4, -10, 20},
        {"cutoff 0", kCutoff, 0, 0, 0, 20},
    };
    for (const Case& c : cases) {
        FilterRig f(GetParam());
        f.Set(c.param, c.amount);
        // Input 0 in the table means that no control signal is connected.
        if (c.input) f.Control(c.input, c.signal);
        f.Silence(8);  // past the 50-sub-block glide
        EXPECT_NEAR(f.Filter().SvfCutoff(MultimodeFilterBase::kLowPass, false), c.expected_hz,
                    c.expected_hz * 1e-4)
            << c.what;
    }

    // The band-pass peak follows: an octave up by the LFO input puts gain Q at 2 kHz.
    FilterRig f(GetParam());
    // The band-pass is used because its peak marks the cutoff: gain 4 at 2000 Hz shows that it
    // moved, and less than 1 at 1000 Hz that it left the old place.
    f.Set(kType, 1);
    f.Set(kResonance, 4);
    f.Set(kLfoCutoff, 1);
    f.Control(3, 1.0f);
    EXPECT_NEAR(f.Gain(2000), 4.0, 0.04);
    EXPECT_LT(f.Gain(1000), 1.0);
}

TEST_P(MultimodeFilter, ResonanceSetsThePeakAndFollowsItsInputs) {
    struct Case {
        const char* what;
        float type, resp, resonance;
        int param;
        float amount;
        int input;
        float signal;
        double gain;
    };
    // Q follows its inputs in octaves as the cutoff does: amount 1 with signal 1 doubles it,
    // signal -1 halves it, and a modulator of 2 gives two to the power 2, so 4. In the four-pole
    // low-pass each of the two sections gets the root of 2, and their product is 2 again.
    const Case cases[] = {
        {"band-pass Q 0.7071", 1, 0, 0.70710677f, 0, 0, 0, 0, 0.7071},
        {"band-pass Q 20", 1, 0, 20, 0, 0, 0, 0, 20},
        {"lfo doubles Q", 1, 0, 1, kLfoQ, 1, 6, 1, 2},
        {"envelope doubles Q", 1, 0, 1, kEnvQ, 1, 7, 1, 2},
        {"keyboard halves Q", 1, 0, 1, kKbdQ, 1, 5, -1, 0.5},
        {"modulated resonance", 1, 0, 1, kResonance + kCompanion, 2, 0, 0, 4},
        {"four-pole low-pass Q 2: sections of root 2", 0, 1, 1, kLfoQ, 1, 6, 1, 2},
    };
    for (const Case& c : cases) {
        FilterRig f(GetParam());
        f.Set(kType, c.type);
        f.Set(kResp, c.resp);
        f.Set(kResonance, c.resonance);
        if (c.param) f.Set(c.param, c.amount);
        if (c.input) f.Control(c.input, c.signal);
        EXPECT_NEAR(f.Gain(1000), c.gain, c.gain * 0.01) << c.what;
        // Both families here peak at their "kQ".
        const auto family = static_cast<MultimodeFilterBase::Family>(static_cast<int>(c.type));
        EXPECT_NEAR(f.Filter().SvfQ(family, c.resp != 0), c.gain, c.gain * 1e-4) << c.what;
    }
}

TEST_P(MultimodeFilter, OnOffCrossfadesOver50Milliseconds) {
    FilterRig dut(GetParam());
    FilterRig twin(GetParam());  // stays on: the filtered signal
    // The blocks before the switch matter: a new filter has a snap of its fade pending, and a
    // switch made before any processing would act at once and not fade.
    for (int b = 0; b < 4; ++b) {
        dut.Block(Noise);
        twin.Block(Noise);
    }
    dut.Set(kOnOff, 0.0f);
    int64_t m = 0;  // frames since the switch
    for (int b = 0; b < 6; ++b) {
        // Taken before Block, which moves the frame count on.
        const int64_t start = dut.frame;
        const float* out = dut.Block(Noise);
        const float* wet = twin.Block(Noise);
        for (int j = 0; j < 512; ++j, ++m) {
            const float dry = Noise(start + j);
            if (m < 2205) {
                // The wet share falls in a straight line over 2205 frames, 50 ms at 44100 Hz: all
                // wet at frame 0, about half at 1102. The fade ends in the fifth of the six
                // blocks, so the steady state is covered too.
                const float share = 1.0f - static_cast<float>(m) / 2205.0f;
                ASSERT_NEAR(out[j], dry + (wet[j] - dry) * share, 1e-4f) << m;
            } else {
                ASSERT_EQ(out[j], dry) << m;  // off and steady: an exact copy
            }
        }
    }
    EXPECT_FALSE(dut.Filter().Fade().fading);

    // On again: the filter fades back in over the same length.
    dut.Set(kOnOff, 1.0f);
    dut.Block(Noise);
    EXPECT_TRUE(dut.Filter().Fade().fading);
    // One block into the fade, 512 of 2205 frames are done, a share of about 0.232.
    EXPECT_NEAR(dut.Filter().Fade().fade.current, 512.0f / 2205.0f, 1e-4f);
    // With these four, 2560 frames have passed since the switch, more than the 2205 of the fade.
    for (int b = 0; b < 4; ++b) dut.Block(Noise);
    EXPECT_FALSE(dut.Filter().Fade().fading);
    EXPECT_EQ(dut.Filter().Fade().fade.current, 1.0f);
}

TEST_P(MultimodeFilter, AfterResetTheSwitchActsAtOnce) {
    FilterRig f(GetParam());
    for (int b = 0; b < 4; ++b) f.Block(Noise);
    f.Set(kOnOff, 0.0f);
    // The reset comes after the parameter change but before the next block, so the first block
    // already has to be dry throughout.
    f.rig.dut->reset(f.rig.dut);
    const int64_t start = f.frame;
    const float* out = f.Block(Noise);
    for (int j = 0; j < 512; ++j) ASSERT_EQ(out[j], Noise(start + j)) << j;

    // The following switch crossfades again.
    f.Set(kOnOff, 1.0f);
    // The block above used up the snap that the reset left, so this change has to fade.
    f.Block(Noise);
    EXPECT_TRUE(f.Filter().Fade().fading);
}

TEST_P(MultimodeFilter, ChangingTheFamilyStartsFromSilence) {
    auto ring = [&](bool switch_family) {
        FilterRig f(GetParam());
        f.Set(kResonance, 20);
        for (int b = 0; b < 4; ++b) f.Block(Noise);
        // The round trip through the high-pass ends on the same settings as the other run, so only
        // the cleared state can make the two differ.
        if (switch_family) {
            f.Set(kType, 3);
            f.Block(Noise);
            f.Set(kType, 0);
        }
        // Silent input: what is heard is the stored energy alone, and cleared state with zero
        // input gives exact zeros.
        const float* out = f.Block([](int64_t) { return 0.0f; });
        float peak = 0.0f;
        for (int j = 0; j < 512; ++j) peak = std::max(peak, std::fabs(out[j]));
        return peak;
    };
    EXPECT_GT(ring(false), 1e-3f);  // a resonant low-pass rings on
    EXPECT_EQ(ring(true), 0.0f);    // its state was cleared by the family change
}

TEST_P(MultimodeFilter, FamilyChangeSnapsGlides) {
    FilterRig f(GetParam());
    f.Set(kCutoff, 4000);
    f.Set(kType, 3);
    // A cutoff change alone glides over 50 sub-blocks, and a 512-frame block at 44100 Hz holds
    // only 12. Reaching 4000 after so little silence takes the family change, which ends the glide
    // at once.
    f.Silence(1);
    EXPECT_NEAR(f.Filter().SvfCutoff(MultimodeFilterBase::kHighPass, false), 4000.0f, 0.01f);
}

TEST_P(MultimodeFilter, TypeAndRespAreTruncatedAndOutOfRangeMeansLowPass) {
    const bool zr3 = GetParam() == "zr3_multimode_filter";
    struct Case {
        float type, resp, same_type, same_resp;
    };
    // Each row pairs odd settings with plain ones that must sound the same. Type 2.9 is cut to 2,
    // while 7 and -1 fall back to 0. Resp 0.7 is cut to 0, but -3 stays nonzero and counts as four
    // poles. Type 6 exists on ZR3 and falls back to low-pass on HP3.
    const Case cases[] = {
        {7, 0, 0, 0}, {2.9f, 0, 2, 0}, {-1, 0, 0, 0}, {1, 0.7f, 1, 0}, {3, -3, 3, 1}, {6, 0, zr3 ? 6.0f : 0.0f, 0},
    };
    for (const Case& c : cases) {
        FilterRig a(GetParam());
        FilterRig b(GetParam());
        a.Set(kType, c.type);
        a.Set(kResp, c.resp);
        b.Set(kType, c.same_type);
        b.Set(kResp, c.same_resp);
        for (int k = 0; k < 3; ++k) {
            const float* x = a.Block(Noise);
            const float* y = b.Block(Noise);
            // Equal settings must give the same bits, so the noise blocks are compared without a
            // tolerance.
            ASSERT_EQ(std::vector<float>(x, x + 512), std::vector<float>(y, y + 512)) << c.type << " " << c.resp;
        }
    }
}

TEST_P(MultimodeFilter, VowelLawPicksScaleAndVowel) {
    struct Case {
        const char* what;
        float resp, cutoff, resonance, scale, index, q;
    };
    // In the vowel types the two main knobs change meaning: cutoff picks the formant scale, from
    // 135 at 30 Hz to 540 at 22000 Hz, and resonance picks the vowel, from 0 at 0.1 through 3.2 at
    // 1 to 9 at 120. Formant Q depends on resp alone, 20 or 45. Cutoff 0 does not stop at 135 but
    // drops to the floor of 20.
    const Case cases[] = {
        {"defaults", 0, 1000, 1, 280.5f, 3.2f, 20},
        {"four poles: formant Q 45", 1, 1000, 1, 280.5f, 3.2f, 45},
        {"resonance 0.1: vowel 0", 0, 1000, 0.1f, 280.5f, 0, 20},
        {"resonance 120: vowel 9", 0, 1000, 120, 280.5f, 9, 20},
        {"cutoff 30: an octave down", 0, 30, 1, 135, 3.2f, 20},
        {"cutoff 22000: an octave up", 0, 22000, 1, 540, 3.2f, 20},
        {"cutoff 0 sits on the floor", 0, 0, 1, 20, 3.2f, 20},
        {"resonance 0: vowel 0", 0, 1000, 0, 280.5f, 0, 20},
    };
    for (const Case& c : cases) {
        FilterRig f(GetParam());
        f.Set(kType, 4);
        f.Set(kResp, c.resp);
        f.Set(kCutoff, c.cutoff);
        f.Set(kResonance, c.resonance);
        // One step of silence is enough, because the move from the default type 0 to 4 is a family
        // change and the glides snap.
        f.Silence(1);
        const VowelKernel& v = f.Filter().Vowel();
        EXPECT_NEAR(v.Cutoff().current, c.scale, c.scale * 0.005f) << c.what;
        EXPECT_NEAR(v.VowelIndex().current, c.index, 1e-5f) << c.what;
        EXPECT_EQ(v.Q().current, c.q) << c.what;
    }

    // Type 5 adds the presence high-pass: 4.1 / sqrt 2 at its 3 kHz corner.
    FilterRig vowel(GetParam());
    FilterRig presence(GetParam());
    vowel.Set(kType, 4);
    presence.Set(kType, 5);
    // Dividing by the plain vowel filter cancels the formants, leaving the high-pass alone: a gain
    // of 4.1, less the root of 2 at the corner, about 2.9.
    EXPECT_NEAR(presence.Gain(3000) / vowel.Gain(3000), 4.1 / std::sqrt(2.0), 0.05);
}

TEST(MultimodeFilterSubBlocks, CutBlocksIntoMillisecondPieces) {
    struct Case {
        uint32_t frames;
        int rate;
        uint32_t count, length;
    };
    // A piece is about one millisecond: 512 frames at 44 per millisecond make 12. The length is
    // frames over count, rounded up, plus one, so 100 frames in 3 pieces give 34 + 1 = 35. At 500
    // Hz the pieces shrink to single frames. At 512000 Hz one piece would cover the block, but
    // three are expected, which keeps the length within kKernelFrames.
    const Case cases[] = {
        {512, 44100, 12, 44}, {100, 44100, 3, 35}, {512, 48000, 11, 48}, {1, 44100, 1, 2},
        {0, 44100, 0, 0},     {512, 500, 512, 2},  {512, 512000, 3, 172},
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so the row with zero frames proves that both results
        // are written.
        uint32_t count = 99;
        uint32_t length = 99;
        MultimodeFilterBase::SubBlocks(c.frames, c.rate, count, length);
        EXPECT_EQ(count, c.count) << c.frames << " at " << c.rate;
        EXPECT_EQ(length, c.length) << c.frames << " at " << c.rate;
        EXPECT_LE(length, kKernelFrames);
    }
}

TEST_P(MultimodeFilter, ConstructionLeavesNothingPending) {
    // Raw storage that is not cleared, so the flags read below have to be set by the constructor.
    // It is sized for ZR3, and HP3 must therefore stay no larger.
    alignas(std::max_align_t) unsigned char storage[sizeof(ZR3MultimodeFilter)];
    MultimodeFilterBase* f = GetParam() == "zr3_multimode_filter"
                                 ? static_cast<MultimodeFilterBase*>(new (storage) ZR3MultimodeFilter())
                                 : static_cast<MultimodeFilterBase*>(new (storage) HP3MultimodeFilter());
    EXPECT_FALSE(f->ClearPending());
    // The one thing that is meant to wait: the first block takes the on/off state as it stands and
    // does not fade into it.
    EXPECT_TRUE(f->SnapFadePending());
    EXPECT_FALSE(f->Fade().fading);
    EXPECT_EQ(f->Fade().fade.length, 0);
    // Placement new needs the destructor called by hand; the bytes themselves belong to the stack.
    f->~MultimodeFilterBase();
}

// Runs each TEST_P above twice, first with HP3 and then with ZR3.
INSTANTIATE_TEST_SUITE_P(Both, MultimodeFilter, ::testing::Values("hp3_multimode_filter", "zr3_multimode_filter"));

}  // namespace analog_test
