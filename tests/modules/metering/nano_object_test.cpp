/*
 * Checks the object effect at three levels: the wrapper that cuts host calls into sub-blocks, the
 * audio graph it drives, and the module with knobs on top. The wrapper is first tested over a
 * probe graph that records each sub-block, so its cutting, parameter hand-over and reset pulses
 * can be checked without any sound. After that the real graph is run alone or under the wrapper,
 * and finally inside a rig that plays the module. Values travel in one direction: a knob sets a
 * stored wrapper value, a run hands it to the graph as a target, and the graph passes it on to its
 * blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "modules/metering/metering_factories.h"
#include "modules/metering/nano_dsp/nano_object.h"
#include "modules/metering/nano_dsp/vurazov_synth_wrapper.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace metering_test {

using namespace qvn::metering;
using xj3test::Rig;

namespace {

using Wrapper = VuraZOVSynthWrapper<NanoObject>;
using P = NanoObject::Index;

// A graph that records what the wrapper hands it: one entry per sub-block.
struct ProbeGraph {
    // Parameters 0 to 7 are the exported ones. The wrapper fills the rest itself: 8 tempo, 9
    // playing, 10 position, 11 reset pulse.
    static constexpr int kParameterCount = 12;
    static constexpr int kExportedParameterCount = 8;
    static constexpr int kOutputValueCount = 2;
    struct Call {
        uint32_t frames;
        float reset;
        const float* left;
        const float* right;
    };
    explicit ProbeGraph(float sample_rate) : rate(sample_rate) {}
    void Setup() {
        // The range is wide enough that no value used here is held at a bound, so a target shows
        // just what the wrapper wrote.
        for (NanoParameter& p : parameter) p.Setup("p", -1e9f, 1e9f, 0.0f);
        // Parameter 0 is the integer-kind one, which the wrapper stores one above the graph's
        // value.
        parameter[0].kind = NanoParameter::kFloor;
    }
    void Process(uint32_t n) {
        // The pointers are recorded as well as the frame count, so a test can prove that the graph
        // reads straight from the host's buffers.
        calls.push_back({n, parameter[11].target, input[0], input[1]});
        for (uint32_t i = 0; i < n; ++i) {
            output[0][i] = input[0][i];
            // Only the right side is negated, so swapped or duplicated channels would be noticed.
            output[1][i] = -input[1][i];
        }
    }
    void Reset() { ++resets; }

    float rate;
    const float* input[2] = {};
    float output[2][kNanoBlockFrames] = {};
    NanoParameter parameter[kParameterCount];
    NanoValue output_value[kOutputValueCount] = {{"a", 0.0f}, {"b", 0.0f}};
    std::vector<Call> calls;
    int resets = 0;
};

struct Buffers {
    explicit Buffers(size_t n) : in_l(n), in_r(n), out_l(n), out_r(n) {
        for (size_t i = 0; i < n; ++i) {
            // Sample values rise from 1 and differ between the sides, so a shifted, repeated or
            // dropped frame changes the result.
            in_l[i] = static_cast<float>(i + 1);
            in_r[i] = 0.5f * static_cast<float>(i + 1);
        }
    }
    // Members are initialised in the order of declaration, so the vectors must stay above the
    // pointer arrays that take their data. Resizing a vector or copying the struct would leave
    // those pointers aimed at old storage.
    std::vector<float> in_l, in_r, out_l, out_r;
    float* inputs[2] = {in_l.data(), in_r.data()};
    float* outputs[2] = {out_l.data(), out_r.data()};
};

// An object graph fed `in` on both sides, one millisecond at a time.
std::vector<float> Play(NanoObject& g, const std::vector<float>& in, uint32_t block = 48) {
    std::vector<float> out;
    // A tail shorter than one block is not played, so the result can be shorter than the input.
    for (size_t at = 0; at + block <= in.size(); at += block) {
        g.input[0] = g.input[1] = in.data() + at;
        g.Process(block);
        out.insert(out.end(), g.output[0], g.output[0] + block);
    }
    return out;
}

// A 20 ms burst at 200 Hz, then silence.
std::vector<float> Burst(size_t total, double rate) {
    std::vector<float> x = xj3test::Sine(200.0, 0.5, total, rate);
    // At 48 kHz the cut falls at sample 960, after four full periods of 240 samples, so the burst
    // ends at a zero crossing.
    for (size_t i = static_cast<size_t>(0.02 * rate); i < total; ++i) x[i] = 0.0f;
    return x;
}

}  // namespace

// ---- the wrapper over a probe graph ----------------------------------------------------

TEST(VuraZOVSynthWrapper, CutsCallsIntoSubBlocksAndPulsesTheTransportResetOnce) {
    VuraZOVSynthWrapper<ProbeGraph> w;
    ASSERT_TRUE(w.Initialize(44100.0f));
    Buffers b(512);
    MidiEventList midi;
    struct Step {
        uint8_t playing;
        double position;
        bool pulse;
    };
    // Start at 0, move on, jump back from 16 to 0, stop.
    const Step steps[] = {{1, 0.0, true}, {1, 16.0, false}, {1, 0.0, true}, {1, 0.5, false}, {0, 0.0, false}};
    for (const Step& s : steps) {
        // The probe collects calls until they are cleared, so each step has to start from an empty
        // list.
        w.GetGraph()->calls.clear();
        ASSERT_TRUE(w.Process(midi, nullptr, b.inputs, b.outputs, 512, 2, 2, TransportInfo{s.playing, s.position, 90.0}));
        const auto& calls = w.GetGraph()->calls;
        ASSERT_EQ(calls.size(), 12u);
        for (size_t k = 0; k < calls.size(); ++k) {
            EXPECT_EQ(calls[k].frames, k < 11 ? 43u : 39u);
            // Only the first sub-block sees the reset as 1. Leaving it raised for the rest would
            // make the pulse last the whole host call.
            EXPECT_EQ(calls[k].reset, s.pulse && k == 0 ? 1.0f : 0.0f) << s.position << " " << k;
            EXPECT_EQ(calls[k].left, b.in_l.data() + 43 * k);
            EXPECT_EQ(calls[k].right, b.in_r.data() + 43 * k);
        }
        EXPECT_EQ(w.GetGraph()->parameter[8].target, 90.0f);
        EXPECT_EQ(w.GetGraph()->parameter[9].target, s.playing);
        EXPECT_EQ(w.GetGraph()->parameter[10].target, static_cast<float>(s.position));
    }
    // The output was written in twelve pieces, so equality over all 512 samples shows that each
    // piece landed at its own offset.
    EXPECT_EQ(b.out_l, b.in_l);
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(b.out_r[i], -b.in_r[i]);

    // 64 frames at 48 kHz: two halves.
    ASSERT_TRUE(w.Initialize(48000.0f));
    ASSERT_TRUE(w.Run(b.inputs, b.outputs, 64, 2, nullptr));
    ASSERT_EQ(w.GetGraph()->calls.size(), 2u);
    EXPECT_EQ(w.GetGraph()->calls[1].frames, 32u);
}

TEST(VuraZOVSynthWrapper, InputChannelCountsStoredValuesAndMissingGraph) {
    VuraZOVSynthWrapper<ProbeGraph> w;
    Buffers b(96);
    EXPECT_FALSE(w.Run(b.inputs, b.outputs, 96, 2, nullptr));  // no graph yet
    EXPECT_EQ(w.GetOutputFloat(0), 0.0f);
    ASSERT_TRUE(w.Initialize(48000.0f));
    EXPECT_FALSE(w.Run(nullptr, b.outputs, 96, 2, nullptr));
    EXPECT_FALSE(w.Run(b.inputs, nullptr, 96, 2, nullptr));

    // No input: both sides read one silent buffer that does not move. One
    // input: it feeds both sides.
    ASSERT_TRUE(w.Run(b.inputs, b.outputs, 96, 0, nullptr));
    const auto& none = w.GetGraph()->calls;
    ASSERT_EQ(none.size(), 2u);
    // The same pointer in both sub-blocks means that the silent buffer is reused from its start,
    // so it only has to cover one sub-block and not the whole host call.
    EXPECT_EQ(none[0].left, none[1].left);
    EXPECT_EQ(none[0].left, none[0].right);
    EXPECT_EQ(none[0].left[47], 0.0f);
    w.GetGraph()->calls.clear();
    ASSERT_TRUE(w.Run(b.inputs, b.outputs, 96, 1, nullptr));
    EXPECT_EQ(w.GetGraph()->calls[1].left, b.in_l.data() + 48);
    EXPECT_EQ(w.GetGraph()->calls[1].right, b.in_l.data() + 48);

    // Indices beyond the twelve parameters and two output values read 0 and
    // take nothing; an integer-kind parameter is stored one above its value.
    w.SetParameter(12, 5.0f);
    EXPECT_EQ(w.GetParameter(12), 0.0f);
    EXPECT_EQ(w.GetOutputFloat(2), 0.0f);
    // Both get the same stored 3: the integer-kind parameter 0 reaches the graph as 2, the plain
    // parameter 1 as 3. Reading back through the wrapper gives the stored value in both cases.
    w.SetParameter(0, 3.0f);
    w.SetParameter(1, 3.0f);
    EXPECT_EQ(w.GetParameter(0), 3.0f);
    ASSERT_TRUE(w.Run(b.inputs, b.outputs, 0, 2, nullptr));  // no frames: values still taken
    EXPECT_EQ(w.GetGraph()->parameter[0].target, 2.0f);
    EXPECT_EQ(w.GetGraph()->parameter[1].target, 3.0f);
    EXPECT_EQ(w.SpecialRequest(kSpecialReset, nullptr, nullptr), 0);

    // The same rate asks for a soft reset; a new one builds a new graph that
    // keeps the stored values.
    ProbeGraph* before = w.GetGraph();
    w.SetSamplingRate(48000.0f);
    EXPECT_EQ(w.GetGraph(), before);
    EXPECT_EQ(before->resets, 1);
    // From here on the old pointer must not be used, because the wrapper has put another graph in
    // its place.
    w.SetSamplingRate(96000.0f);
    EXPECT_EQ(w.GetGraph()->rate, 96000.0f);
    EXPECT_EQ(w.GetGraph()->resets, 0);
    // No run has happened since the rate changed, so the stored values were handed over while the
    // new graph was being built.
    EXPECT_EQ(w.GetGraph()->parameter[1].target, 3.0f);
    EXPECT_EQ(w.GetParameter(1), 3.0f);

    w.Terminate();
    EXPECT_EQ(w.GetGraph(), nullptr);
    EXPECT_FALSE(w.Run(b.inputs, b.outputs, 96, 2, nullptr));
    w.SetSamplingRate(44100.0f);  // without a graph only the rate is kept
    EXPECT_EQ(w.GetGraph(), nullptr);
    EXPECT_EQ(w.SampleRate(), 44100.0f);
}

TEST(NanoObject, RmsMeterReadsTheLevelAndSettlesJustAboveZero) {
    const float rate = 48000.0f;
    NanoRmsMeter m(rate);
    m.kIntegrationTime.SetTarget(0.01f);
    const std::vector<float> sine = xj3test::Sine(1000.0, 0.5, 48000, rate);
    for (size_t at = 0; at < sine.size(); at += 48) {
        m.input = sine.data() + at;
        m.Process(48);
    }
    // One second of sine is a hundred integration times, so the average has settled at 0.5 / 1.414
    // = 0.354.
    EXPECT_NEAR(m.kAverageRMSOut.value, 0.5f / std::sqrt(2.0f), 0.01f);
    EXPECT_GE(m.kMaxRMSOut.value, m.kLastRMSOut.value);
    EXPECT_GE(m.kMaxRMSOut.value, m.kAverageRMSOut.value);
    // Silence leaves only the offset that keeps the recursion off denormals.
    m.input = kNanoSilence;
    for (int b = 0; b < 1000; ++b) m.Process(48);
    // This is the share of each new sample in the running square, 6.283 / 480 = 0.0131. The added
    // offset of 1e-22 balances the decay where the square is 1e-22 / 0.0131, and its root is about
    // 8.7e-11.
    const float l = 6.2831855f / (0.01f * rate);
    EXPECT_NEAR(m.kLastRMSOut.value, std::sqrt(1e-22f / l), 1e-12f);
    m.Reset();
    EXPECT_EQ(m.kLastRMSOut.value, 0.0f);
    EXPECT_EQ(m.square, 0.0f);
}

// ---- the object graph under its wrapper ------------------------------------------------

TEST(NanoObject, StoredValuesAfterInitializeAndTheTypeTheGraphTakes) {
    Wrapper w;
    ASSERT_TRUE(w.Initialize(48000.0f));
    const float first[12] = {1, 261.62558f, -1, 0.25f, 0, 0.005f, 0, 0, 120, 0, 1, 0};
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(w.GetParameter(i), first[i]) << i;
    EXPECT_EQ(w.GetParameterCount(), 12u);
    EXPECT_EQ(w.GetExportedParameterCount(), 8u);

    // Stored type → graph type → resonator type; a stored bypass of 0 means
    // -1, held at 0.
    struct Case {
        float stored;
        float graph_type;
        float resonator_type;
    };
    // The graph type is the stored value minus 1, floored and held within 0..2, and the resonator
    // type is twice that plus 1. So 3.9 gives 2.9, then 2, then 5, while 8 and -4 end at the two
    // bounds.
    const Case cases[] = {{1, 0, 1}, {2, 1, 3}, {3, 2, 5}, {3.9f, 2, 5}, {8, 2, 5}, {-4, 0, 1}};
    Buffers b(48);
    for (const Case& c : cases) {
        w.SetParameter(0, c.stored);
        // SetParameter only stores the value; it takes a run to bring it into the graph.
        ASSERT_TRUE(w.Run(b.inputs, b.outputs, 48, 2, nullptr));
        const NanoObject& g = *w.GetGraph();
        EXPECT_EQ(g.parameter[P::kVaskelType].current, c.graph_type) << c.stored;
        EXPECT_EQ(g.type_selector.kOutValue.value, c.resonator_type) << c.stored;
        EXPECT_EQ(g.side[0].resonator.kType.current, c.resonator_type) << c.stored;
        EXPECT_EQ(g.parameter[P::kVaskelBypass].current, 0.0f);
    }
}

TEST(NanoObject, PitchAndToneSetTheCutoffsAndTheResonatorPitch) {
    struct Case {
        float pitch, tone;
        float high_pass, low_pass, octave;
    };
    const float rate = 48000.0f;
    // The rows fit a high-pass at pitch * 2^(4 * tone - 1) and a low-pass at pitch * 2^(6 + 6 *
    // tone). For 1000 Hz and tone -1 that is 1000 / 32 = 31.25 and 1000. The resonator takes its
    // pitch in octaves, with 0 close to 261.6 Hz.
    const Case cases[] = {
        {261.62558f, 0.0f, 130.81279f, 16744.037f, std::log2(261.62558f * 0.003822f)},
        {261.62558f, 1.0f, 2093.0046f, rate * 0.5f, std::log2(261.62558f * 0.003822f)},  // held at its bound
        {1000.0f, -1.0f, 31.25f, 1000.0f, std::log2(3.822f)},
    };
    for (const Case& c : cases) {
        NanoObject g(rate);
        g.Setup();
        g.parameter[P::kVaskelPitch].SetTarget(c.pitch);
        g.parameter[P::kVaskelTone].SetTarget(c.tone);
        g.Process(48);
        // The high-pass is read on side 1 and the low-pass on side 0, so the pitch and tone must
        // reach both sides.
        EXPECT_NEAR(g.side[1].high_pass.kCutoff.current, c.high_pass, c.high_pass * 1e-3f) << c.pitch << " " << c.tone;
        EXPECT_NEAR(g.side[0].low_pass.kCutoff.current, c.low_pass, c.low_pass * 1e-3f) << c.pitch << " " << c.tone;
        EXPECT_NEAR(g.side[0].resonator.kPitch.current, c.octave, 1e-5f);
    }
}

TEST(NanoObject, FirstCallPushesEveryValueAndMixGlidesOneStepPerCall) {
    NanoObject g(44100.0f);
    g.Setup();
    g.Process(44);
    // Unchanged but fresh values reach their blocks (within the blocks' ranges).
    EXPECT_EQ(g.side[0].resonator.kExciX.current, 0.25f);
    EXPECT_EQ(g.side[1].resonator.kDecay0.current, 0.05f);
    EXPECT_EQ(g.side[0].matcher.kReleaseTime.current, 0.1f);
    EXPECT_EQ(g.side[1].resonator.kQuality.current, 64.0f);
    EXPECT_EQ(g.side[0].meter.kIntegrationTime.current, 0.1f);

    // A change of the mix alone glides the crossfade: -1 to 1 in 201 calls.
    const auto calls_to_reach = [&g](float mix) {
        g.parameter[P::kVaskelMix].SetTarget(mix);
        int calls = 0;
        float last = g.side[0].crossfade.kValue.current;
        // The loop ends on exact equality, so the glide has to land on the target itself and not
        // merely come near it. The cap keeps a glide that misses it from running on.
        while (g.side[0].crossfade.kValue.current != mix && calls < 1000) {
            g.Process(44);
            ++calls;
            // The bound is slightly above 0.01 to leave room for float rounding in the
            // subtraction.
            EXPECT_LE(std::fabs(g.side[0].crossfade.kValue.current - last), 0.0100001f);
            last = g.side[0].crossfade.kValue.current;
        }
        return calls;
    };
    // This first run only brings the crossfade to a known start, whatever its value was.
    calls_to_reach(-1.0f);
    // The distance of 2 needs at least 200 steps of 0.01, and the expected count is one above
    // that.
    EXPECT_EQ(calls_to_reach(1.0f), 201);
    EXPECT_EQ(g.parameter[P::kVaskelMix].current, 1.0f);  // the graph's own value jumps
}

TEST(NanoObject, BypassSendsTheInputAroundTheEffect) {
    const std::vector<float> in = xj3test::Sine(300.0, 0.3, 4800, 48000.0);
    NanoObject bypassed(48000.0f);
    bypassed.Setup();
    bypassed.parameter[P::kVaskelBypass].SetTarget(1.0f);
    const std::vector<float> out = Play(bypassed, in);
    // The match holds from the first sample, so a bypass that is set before the first call does
    // not fade in.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6f) << i;

    NanoObject active(48000.0f);
    active.Setup();
    Play(active, in);
    // The router's second output carries the path around the effect, and without bypass it must
    // stay empty.
    for (uint32_t i = 0; i < 48; ++i) ASSERT_EQ(active.side[0].router.output[1][i], 0.0f);
}

TEST(NanoObject, SoftResetSilencesTheRingAndTransportNeverChangesTheSound) {
    const std::vector<float> in = Burst(48000, 48000.0);
    Buffers b(48000);
    b.in_l = in;
    b.in_r = in;
    MidiEventList midi;
    Wrapper plain, with_transport;
    ASSERT_TRUE(plain.Initialize(48000.0f));
    ASSERT_TRUE(with_transport.Initialize(48000.0f));
    plain.SetParameter(P::kVaskelDecay, 2.0f);
    with_transport.SetParameter(P::kVaskelDecay, 2.0f);
    std::vector<float> other_l(48000), other_r(48000);
    float* other[2] = {other_l.data(), other_r.data()};
    for (size_t at = 0; at < 48000; at += 480) {
        float* in_at[2] = {b.in_l.data() + at, b.in_r.data() + at};
        float* out_at[2] = {b.out_l.data() + at, b.out_r.data() + at};
        float* other_at[2] = {other[0] + at, other[1] + at};
        ASSERT_TRUE(plain.Run(in_at, out_at, 480, 2, nullptr));
        // Playing toggles every 0.1 s and the position often jumps back: at sample 4800 it is 3600
        // and at 5280 it is 1960, both while playing. The transport thus gives plenty of occasions
        // for a reset pulse, and the outputs must still match exactly.
        const TransportInfo t{static_cast<uint8_t>((at / 4800) % 2), static_cast<double>((at * 7) % 5000), 77.0};
        ASSERT_TRUE(with_transport.Process(midi, nullptr, in_at, other_at, 480, 2, 2, t));
    }
    EXPECT_EQ(b.out_l, other_l);
    // The burst ended at 20 ms; the resonator still rings at 0.5 s.
    EXPECT_GT(xj3test::Rms(b.out_l, 24000, 4800), 1e-4);

    // Setting the rate it already has is the request for a soft reset, so the same graph goes on
    // with its ringing cleared.
    plain.SetSamplingRate(48000.0f);
    std::vector<float> silence(480, 0.0f), l(480), r(480);
    float* quiet[2] = {silence.data(), silence.data()};
    float* out[2] = {l.data(), r.data()};
    ASSERT_TRUE(plain.Run(quiet, out, 480, 2, nullptr));
    for (float v : l) ASSERT_LT(std::fabs(v), 1e-9f);
}

// ---- the "object" module -----------------------------------------------------------------

namespace {

t_module* NewObject() { return create_object("48000 512 obj"); }

}  // namespace

TEST(ObjectModule, FreshModuleSoundsWithTheValuesItsKnobsRead) {
    Rig fresh(NewObject());
    Object& o = fresh.Object<Object>();
    EXPECT_EQ(o.Param(Object::kDecay).value, 2.63438f);
    // The stored type is 1 because the wrapper keeps the integer-kind value one higher than the
    // graph does. Index 5 holds the knob's decay.
    const float* stored = o.Wrapper().StoredValues();
    const float expected[7] = {1, 261.62558f, -1, 0.25f, 0, 2.63438f, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(stored[i], expected[i]) << i;

    // The graph plays the knob's decay, not its own first value 0.005.
    Rig short_decay(NewObject());
    short_decay.Set(Object::kDecay, 0.005f);
    // Both rigs get the same 20 ms burst on both inputs: 0.0261799 radians per sample is 200 Hz at
    // 48 kHz.
    for (Rig* r : {&fresh, &short_decay}) r->input_fn[1] = r->input_fn[2] = [](int64_t f) {
        return f < 960 ? 0.5f * static_cast<float>(std::sin(f * 0.0261799)) : 0.0f;
    };
    fresh.Play(48000);
    short_decay.Play(48000);
    // The graph holds its values only after a run, so this check has to follow the playing.
    EXPECT_EQ(o.Wrapper().GetGraph()->parameter[P::kVaskelDecay].current, 2.63438f);
    // The tail is measured from 0.5 s on, long after the burst, where only the decay setting
    // separates the two modules.
    const double long_tail = xj3test::Rms(fresh.Played(1), 24000, 4800);
    const double short_tail = xj3test::Rms(short_decay.Played(1), 24000, 4800);
    EXPECT_GT(long_tail, 30.0 * short_tail);
}

TEST(ObjectModule, PlaysItsResonatorFromAGateAndKeepsRingingThroughAReset) {
    Rig rig(NewObject());
    const double rate = 48000.0;
    // A 10 ms gate on the left, nothing on the right.
    rig.input_fn[1] = [](int64_t f) { return f >= 4800 && f < 5280 ? 1.0f : 0.0f; };
    rig.Play(4800);
    // Silent inputs, resonator at rest: silent outputs.
    EXPECT_LT(xj3test::PeakOf(rig.Played(1)), 1e-6);
    EXPECT_LT(xj3test::PeakOf(rig.Played(2)), 1e-6);
    rig.Play(14400);
    const std::vector<float>& left = rig.Played(1);
    // Well after the gate fell the free bar rings at the pitch (261.6 Hz).
    EXPECT_GT(xj3test::Rms(left, 9600, 4800), 1e-3);
    // The search range stops at 400 Hz, which keeps out the bar's second mode at 2.756 times the
    // pitch, about 721 Hz.
    EXPECT_NEAR(xj3test::PeakFrequency(left, 9600, 4800, rate, 150.0, 400.0), 261.6, 3.0);
    // The right input had no gate, so silence here shows that the two sides do not leak into each
    // other.
    EXPECT_LT(xj3test::PeakOf(rig.Played(2)), 1e-6);

    // This window ends exactly where the reset happens, and the one compared with it starts there.
    const double before = xj3test::Rms(left, 14400, 4800);
    rig.dut->reset(rig.dut);
    rig.Play(4800);
    // The ringing only goes on decaying through the module's reset, in contrast to the wrapper's
    // soft reset, which silences it.
    EXPECT_GT(xj3test::Rms(rig.Played(1), 19200, 4800), 0.5 * before);
}

TEST(ObjectModule, TypeKnobSelectsBarMembraneAndPlate) {
    struct Case {
        float type;
        float resonator_type;
    };
    // The knob counts from 0 and the wrapper's stored value from 1. Knob values 3 and 5 lie past
    // the last type and stay on resonator type 5.
    const Case cases[] = {{0, 1}, {1, 3}, {2, 5}, {3, 5}, {5, 5}};
    for (const Case& c : cases) {
        Rig rig(NewObject());
        rig.Set(Object::kType, c.type);
        rig.Run(48);
        EXPECT_EQ(rig.Object<Object>().Wrapper().GetGraph()->side[0].resonator.kType.current, c.resonator_type)
            << c.type;
    }
    // Every knob value of "Material" passes unchanged into the graph.
    Rig rig(NewObject());
    // A negative fraction would show rounding, an offset or a bound at 0 on the way to the
    // resonator.
    rig.Set(Object::kMaterial, -2.5f);
    rig.Run(48);
    EXPECT_EQ(rig.Object<Object>().Wrapper().GetGraph()->side[0].resonator.kGamma.current, -2.5f);
}

}  // namespace metering_test
