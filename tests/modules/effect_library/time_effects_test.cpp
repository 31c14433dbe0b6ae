// The library's time-based effects: reverberator, sync ping-pong delay, wah
// and the tempo-synced chorus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/dsp/ramped_biquad.h"
#include "modular/module.h"
#include "modules/effect_library/dsp/ping_pong_delay.h"
#include "modules/effect_library/dsp/reverberator.h"
#include "modules/effect_library/dsp/sync_chorus.h"
#include "modules/effect_library/dsp/wah.h"
#include "modules/effect_library/reverberator.h"
#include "modules/effect_library/sync_ping_pong_delay.h"
#include "modules/effect_library/wah.h"
#include "modules/effect_library/zb_sync_chorus.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"
#include "tests/support/record_state.h"

namespace effect_library_test {

using namespace qvn::effect_library;
using xj3test::Rig;

namespace {

// An old-school message (0..127 scale) as an interface control sends it.
void SetOld(const Rig& r, int id, int value) {
    param_message m{};
    m.kind = PARAM_OLD_SCHOOL_INT;
    m.param_id = id;
    m.value.as_int = value;
    module_dispatch_message(r.dut, &m);
}

// The message starts zeroed, so a refused query normally reads as 0. Callers that expect a refusal
// pass result, because the returned value cannot tell it from a real 0.
int32_t Get(const Rig& r, int id, int32_t* result = nullptr) {
    param_message out{};
    const int32_t res = r.dut->get_parameter(r.dut, id, &out);
    if (result) *result = res;
    return out.value.as_int;
}

std::string Save(t_module* m) { return xj3test::SaveBody(m); }

void Load(t_module* m, const std::string& body) { xj3test::LoadBody(m, body); }

// The seed fixes the sequence: two rigs filled with the same seed get identical input, while
// different seeds keep the two channels of one rig apart.
void FillNoise(const Rig& r, int input, uint32_t seed, int32_t frames = xj3test::kChunk) {
    const std::vector<float> noise = xj3test::Noise(static_cast<size_t>(frames), 1.0f, seed);
    std::copy(noise.begin(), noise.end(), r.In(input));
}

bool AllFinite(const float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// ---- reverberator ----

TEST(Reverberator, LineLengthsFollowRateAndRatio) {
    // The expected lengths are primes. From the first row to the second the ratio doubles, and a
    // line goes from 2579 to 5153 while the diffusers stay at 257. The third row scales by 48000 /
    // 44100: 2579 * 1.088 is about 2807, and the line has 2803.
    struct Case {
        const char* text;
        float ratio;  // sent as an internal value when not 1
        int32_t a, b, l[4], s[4];
    } cases[] = {
        {"44100 1024 r", 1.0f, 1327, 1867, {2579, 3061, 3643, 4337}, {257, 337, 631, 883}},
        {"44100 1024 r", 2.0f, 2647, 3733, {5153, 6131, 7283, 8669}, {257, 337, 631, 883}},
        {"48000 1024 r", 1.0f, 1439, 2029, {2803, 3331, 3967, 4703}, {277, 367, 683, 953}},
    };
    for (const Case& c : cases) {
        Rig r(create_reverberator(c.text));
        // Rows with ratio 1 send nothing, so they check the lengths a new module builds by itself.
        if (c.ratio != 1.0f) r.Set(11, c.ratio);
        const Reverberator& net = ReverberatorOf(r.dut);
        SCOPED_TRACE(std::string(c.text) + " ratio " + std::to_string(c.ratio));
        EXPECT_EQ(net.EarlyA(), c.a);
        EXPECT_EQ(net.EarlyB(), c.b);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(net.LineLength(i), c.l[i]);
            EXPECT_EQ(net.DiffuserLength(i), c.s[i]);
        }
    }
}

TEST(Reverberator, CreationDefaultsAndDryShare) {
    Rig r(create_reverberator("44100 1024 r"));
    EXPECT_FLOAT_EQ(ReverberatorSize(r.dut), 48.0f / 127.0f);
    EXPECT_FLOAT_EQ(ReverberatorRatio(r.dut), 1.0f);
    EXPECT_EQ(Get(r, 1), 1);    // zone of 48/127
    EXPECT_EQ(Get(r, 7), 1);    // running
    EXPECT_EQ(Get(r, 11), 54);  // ratio 1 on the 0..127 scale
    // The mix is an angle, here a quarter of pi: dry is 0.7071 and wet 0.25 * 0.7071 = 0.1768. The
    // extra quarter applies to the wet share alone.
    EXPECT_FLOAT_EQ(ReverberatorOf(r.dut).Dry(), std::cos(0.7853982f));
    EXPECT_FLOAT_EQ(ReverberatorOf(r.dut).Wet(), 0.25f * std::sin(0.7853982f));
    // One impulse per channel at different heights, so the first output samples must be 0.7071 and
    // 0.3536. A leak from one channel into the other would change them.
    r.In(1)[0] = 1.0f;
    r.In(2)[0] = 0.5f;
    r.Run();
    // Nothing has come round the network yet: only the dry share.
    EXPECT_FLOAT_EQ(r.Out(1)[0], std::cos(0.7853982f));
    EXPECT_FLOAT_EQ(r.Out(2)[0], 0.5f * std::cos(0.7853982f));
    // A tail follows.
    r.Fill(1, 0.0f);
    // Both inputs are silent from here on, so a peak in the rendered tail can come just from what
    // the network still holds.
    r.Fill(2, 0.0f);
    std::vector<float> tail = r.Render(8);
    EXPECT_GT(xj3test::PeakOf(tail), 1e-3);
    int32_t result = 0;
    Get(r, 9, &result);
    EXPECT_EQ(result, 1);  // not a message of the type
}

TEST(Reverberator, SizeZonesPickTheRatio) {
    Rig r(create_reverberator("44100 1024 r"));
    SetOld(r, 1, 2);
    EXPECT_FLOAT_EQ(ReverberatorRatio(r.dut), 1.5f);
    EXPECT_FALSE(ReverberatorOf(r.dut).Dirty());  // rebuilt from cleared lines
    // Running makes the network dirty again. Without this block the check after the repeated
    // message could not tell a skipped rebuild from a fresh one.
    r.Run();
    SetOld(r, 1, 2);
    EXPECT_TRUE(ReverberatorOf(r.dut).Dirty());  // same zone: nothing rebuilt
    SetOld(r, 1, 4);
    EXPECT_FLOAT_EQ(ReverberatorSize(r.dut), 144.0f / 127.0f);
    EXPECT_FLOAT_EQ(ReverberatorRatio(r.dut), 1.5f);
    Load(r.dut, "  size 0.25\n");
    EXPECT_EQ(Get(r, 1), 1);
    SetOld(r, 1, 0);  // 0.25 lies in zone 0 already
    EXPECT_FLOAT_EQ(ReverberatorRatio(r.dut), 1.5f);
    SetOld(r, 4, 0);  // reversed knob: internal maximum
    // The answer undoes the reversal of the knob, so the 0 that was sent comes back as 0 although
    // the value inside is at its maximum.
    EXPECT_EQ(Get(r, 4), 0);
}

TEST(Reverberator, OffFadesThenCopiesExactlyAndOnStartsCleared) {
    Rig r(create_reverberator("44100 1024 r"));
    FillNoise(r, 1, 1);
    FillNoise(r, 2, 2);
    // The network has to be full of sound before it is switched off, otherwise there would be
    // little wet share to fade and the next comparison would prove nothing.
    r.Render(20);
    SetOld(r, 7, 0);
    // The switch answers with its new position at once, while the sound still needs the whole fade
    // to follow.
    EXPECT_EQ(Get(r, 7), 0);
    // 0.1 s = 4410 samples of fading: the wet share still differs from the input.
    r.Run();
    EXPECT_NE(r.Out(1)[511], r.In(1)[511]);
    // With the block above this makes 9 * 512 = 4608 samples, more than the 4410 of the fade, so
    // the block after the loop lies wholly behind it and can be compared bit for bit.
    for (int b = 0; b < 8; ++b) r.Run();  // past 4410 samples
    r.Run();
    for (int32_t i = 0; i < xj3test::kChunk; ++i) {
        ASSERT_EQ(r.Out(1)[i], r.In(1)[i]);
        ASSERT_EQ(r.Out(2)[i], r.In(2)[i]);
    }
    // On again: a cleared network, the wet share rises from 0.
    SetOld(r, 7, 1);
    EXPECT_FALSE(ReverberatorOf(r.dut).Dirty());
    EXPECT_FLOAT_EQ(ReverberatorOf(r.dut).Wet(), 0.0f);
    EXPECT_FLOAT_EQ(ReverberatorOf(r.dut).Dry(), 1.0f);
}

TEST(Reverberator, StateRoundTripsAndBypassKeyRules) {
    Rig r(create_reverberator("44100 1024 r"));
    r.Set(2, 2.5f);
    r.Set(11, 1.25f);
    r.Set(6, 0.3f);
    const std::string saved = Save(r.dut);
    // The search includes the padding and the line end, so it pins the layout of the saved text as
    // well as the value.
    EXPECT_NE(saved.find("  decay            2.5\n"), std::string::npos) << saved;
    Rig copy(create_reverberator("44100 1024 c"));
    Load(copy.dut, saved);
    EXPECT_EQ(Save(copy.dut), saved);
    EXPECT_FLOAT_EQ(ReverberatorOf(copy.dut).Dry(), std::cos(0.3f));  // mix from state jumps

    // The key in the state has the opposite sense of message 7: bypass 1 reads back as not
    // running.
    Load(copy.dut, "  bypass 1\n");
    EXPECT_EQ(Get(copy, 7), 0);
    Load(copy.dut, "  decay 1\n");  // no "bypass": running
    EXPECT_EQ(Get(copy, 7), 1);
    // Leaves the network dirty, so that a rebuild caused by the empty body would show as a cleared
    // one.
    copy.Run();
    Load(copy.dut, "");  // empty body: nothing rebuilt
    EXPECT_TRUE(ReverberatorOf(copy.dut).Dirty());
}

// Any ratio or rate keeps every delay inside its ring; nothing turns NaN.
TEST(Reverberator, RatiosAndRatesKeepDelaysInsideTheRings) {
    // NaN has its own row because it fails every ordered comparison, so a limit built from
    // comparisons can let it through. The high rates ask for long lines: scaled from the 44100 Hz
    // table, 8669 samples at ratio 2 become about 393000 at 2000000 Hz.
    struct Case {
        const char* text;
        float ratio;
    } cases[] = {{"44100 1024 r", 0.0f},   {"44100 1024 r", -3.0f}, {"44100 1024 r", 50.0f},
                 {"400000 1024 r", 2.0f},  {"2000000 1024 r", 2.0f}, {"44100 1024 r", NAN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ratio " + std::to_string(c.ratio));
        Rig r(create_reverberator(c.text));
        param_message m{};
        m.kind = PARAM_INTERNAL;
        m.param_id = 11;
        m.value.as_float = c.ratio;
        module_dispatch_message(r.dut, &m);
        const Reverberator& net = ReverberatorOf(r.dut);
        // The early taps have a tighter bound than the lines, half the ring instead of the whole,
        // and the A tap may not lie behind the B tap.
        EXPECT_LT(net.EarlyB(), Reverberator::kRingSize / 2);
        EXPECT_LE(net.EarlyA(), net.EarlyB());
        for (int i = 0; i < 4; ++i) {
            EXPECT_LT(net.LineLength(i), Reverberator::kRingSize);
            EXPECT_GT(net.LineLength(i), 0);
        }
        FillNoise(r, 1, 3);
        FillNoise(r, 2, 4);
        for (int b = 0; b < 4; ++b) {
            r.Run();
            ASSERT_TRUE(AllFinite(r.Out(1), xj3test::kChunk));
            ASSERT_TRUE(AllFinite(r.Out(2), xj3test::kChunk));
        }
    }
}

// ---- sync ping-pong delay ----

TEST(SyncPingPongDelay, FreshInstanceTargetsTwoSecondsAndAnswers) {
    Rig r(create_sync_ping_pong_delay("44100 1024 d"));
    EXPECT_FLOAT_EQ(PingPongDelayOf(r.dut).TargetDelay(), 88200.0f);
    EXPECT_EQ(Get(r, 1), 14);
    EXPECT_EQ(Get(r, 8), 1);
    // Answers round to the nearest step of 0..127: 0.33 gives 41.91 and so 42, 0.5 gives 63.5 and
    // so 64, and a third gives 42.33 and so 42.
    EXPECT_EQ(Get(r, 6), 42);  // 0.33
    EXPECT_EQ(Get(r, 3), 64);  // angle 0.5
    EXPECT_EQ(Get(r, 7), 42);  // wet 0.5 of 1.5
    int32_t result = 0;
    Get(r, 2, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(module_get_version(r.dut), 2);
}

TEST(SyncPingPongDelay, StoredDelayReadsInSecondsOrSamples) {
    // Small numbers count as seconds and large ones as samples, and the result is held between
    // 0.05 and 3 seconds. So 22050 is 0.5 s, 5 is cut to 3 s, and 441 samples, which would be 0.01
    // s, are raised to 0.05 s.
    struct Case {
        const char* value;
        float seconds;
    } cases[] = {{"22050", 0.5f}, {"0.5", 0.5f}, {"5", 3.0f}, {"441", 0.05f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Rig r(create_sync_ping_pong_delay("44100 1024 d"));
        Load(r.dut, std::string("  delay ") + c.value + "\n");
        EXPECT_EQ(Get(r, 8), 0);  // no "sync" key: sync off
        EXPECT_NEAR(PingPongDelayOf(r.dut).TargetDelay(), c.seconds * 44100.0f, 1.0f);
    }
}

TEST(SyncPingPongDelay, EchoesCrossChannelsWithFeedbackHeldBelowOne) {
    Rig r(create_sync_ping_pong_delay("44100 1024 d"));
    SetOld(r, 8, 0);  // free: 0.5 s
    r.Set(6, 1.0f);   // held at 127/128 in process
    r.Set(9, 0.0f);
    r.Set(10, 1.0f);
    // A single impulse on one side makes every later peak an echo whose place and channel are
    // known.
    r.In(2)[0] = 1.0f;
    std::vector<float> left, right;
    for (int b = 0; b < 180; ++b) {
        r.Run();
        left.insert(left.end(), r.Out(1), r.Out(1) + xj3test::kChunk);
        right.insert(right.end(), r.Out(2), r.Out(2) + xj3test::kChunk);
        // The rig keeps its input between runs, so without this each block would send another
        // impulse.
        r.In(2)[0] = 0.0f;
    }
    // Echoes fall at multiples of 22050 samples and change sides each time: left, right at 44100,
    // left at 66150. Each hop costs one factor of 127/128 = 0.9921875, so the third is about
    // 0.9844 of the first.
    const float first = left[22050];
    EXPECT_NEAR(first, 0.8525207f, 1e-5f);
    EXPECT_NEAR(right[22050], 0.0f, 1e-6f);
    EXPECT_NEAR(right[44100] / first, 0.9921875f, 1e-5f);
    EXPECT_NEAR(left[66150] / right[44100], 0.9921875f, 1e-5f);
}

TEST(SyncPingPongDelay, StateRoundTrips) {
    Rig r(create_sync_ping_pong_delay("44100 1024 d"));
    SetOld(r, 1, 5);
    SetOld(r, 4, 60);
    SetOld(r, 3, 0);
    r.Set(6, 0.6f);
    SetOld(r, 7, 100);
    const std::string saved = Save(r.dut);
    Rig copy(create_sync_ping_pong_delay("44100 1024 c"));
    Load(copy.dut, saved);
    EXPECT_EQ(Save(copy.dut), saved);
    for (int id : {1, 3, 4, 5, 6, 8, 9, 10, 65535}) EXPECT_EQ(Get(copy, id), Get(r, id)) << id;
    // The answer is a share worked out from the levels, such as 0.5 of 1.5, so a level rounded in
    // the text can tip it over to the neighbouring step.
    EXPECT_NEAR(Get(copy, 7), Get(r, 7), 1);  // the levels are saved to six digits
}

TEST(SyncPingPongDelay, SharedLinesComeByDirectCallAndStayTheCallersOwn) {
    std::vector<float> left(1024, 0.0f), right(1024, 0.0f);
    // Each refused call spoils one argument: a null line, a length of 1000 where 1024 is accepted
    // below, and a rate of 0.
    EXPECT_EQ(create_sync_ping_pong_delay_shared(44100.0f, nullptr, right.data(), 1024, "x"), nullptr);
    EXPECT_EQ(create_sync_ping_pong_delay_shared(44100.0f, left.data(), right.data(), 1000, "x"), nullptr);
    EXPECT_EQ(create_sync_ping_pong_delay_shared(0.0f, left.data(), right.data(), 1024, "x"), nullptr);

    // Held by pointer so that this instance can be destroyed in the middle of the test, while b
    // and the lines live on.
    auto a = std::make_unique<Rig>(create_sync_ping_pong_delay_shared(44100.0f, left.data(), right.data(), 1024, "a"));
    Rig b(create_sync_ping_pong_delay_shared(44100.0f, left.data(), right.data(), 1024, "b"));
    ASSERT_NE(a->dut, nullptr);
    ASSERT_NE(b.dut, nullptr);
    // The default 2 s target does not fit 1024 samples: held inside the lines.
    EXPECT_LE(PingPongDelayOf(a->dut).TargetDelay(), 1021.0f);
    // Input 1 belongs to the clock, so the audio goes to inputs 2 and 3.
    FillNoise(*a, 2, 5);
    FillNoise(*a, 3, 6);
    for (int k = 0; k < 4; ++k) {
        a->Run();
        ASSERT_TRUE(AllFinite(a->Out(1), xj3test::kChunk));
        EXPECT_LE(PingPongDelayOf(a->dut).CurrentDelay(), 1021.0f);
    }
    const double written = xj3test::PeakOf(left);
    EXPECT_GT(written, 0.0);
    b.dut->reset(b.dut);  // b never wrote: the lines stay
    EXPECT_EQ(xj3test::PeakOf(left), written);
    // This instance did write, so its reset clears the shared lines, which b would notice as well.
    a->dut->reset(a->dut);
    EXPECT_EQ(xj3test::PeakOf(left), 0.0);
    a.reset();  // destroying an instance leaves the lines to their owner
    // The vector must still be usable now. Had the instance freed the line, this would touch freed
    // memory and the vector would later free it a second time.
    left[3] = 1.0f;
    EXPECT_EQ(left[3], 1.0f);
}

TEST(SyncPingPongDelay, ClockPulsesSetTheSyncedDelay) {
    Rig r(create_sync_ping_pong_delay("44100 1024 d"));
    SetOld(r, 1, 20);  // "1/4": one beat
    // 24 pulses per beat at 120 bpm: an edge every 918.75 samples. The first
    // measurement counts from construction; the second spans 60 intervals.
    std::vector<float> clock(116000, 0.0f);
    // 120 bpm with 24 pulses per beat is 48 pulses a second, and 44100 / 48 = 918.75. The cast
    // drops the fraction, and the last edge falls at 124 * 918.75 = 113925, inside the 226 full
    // blocks that are played.
    for (int e = 0; e < 125; ++e) clock[static_cast<size_t>(e * 918.75)] = 1.0f;
    for (size_t at = 0; at + xj3test::kChunk <= clock.size(); at += xj3test::kChunk) {
        std::copy(clock.begin() + at, clock.begin() + at + xj3test::kChunk, r.In(1));
        r.Run();
    }
    // 60 intervals of 918.75 samples make 55125. Edges sit on whole samples, hence the tolerance
    // of one.
    EXPECT_NEAR(PingPongDelayOf(r.dut).Period(), 55125, 1);
    EXPECT_NEAR(PingPongDelayOf(r.dut).TargetDelay(), 55125.0f, 1.0f);
}

// ---- wah ----

TEST(Wah, ClassicSelectorAt976HzIsQ5AndUnityGain) {
    Rig r(create_wah("44100 1024 w"));
    r.Set(3, 0.0f);  // depth 0: a static filter at the cutoff
    // One sample is enough, because the first design happens on the very first one.
    r.Run(1);
    const t_ramped_biquad& f = WahOf(r.dut).Filter();
    t_ramped_biquad ref{};
    ramped_biquad_init(ref, 30);
    ramped_biquad_set_bandpass(ref, 6.2831855f * 976.0f / 44100.0f, 0.0f, 5.0f, 0.0f);
    // Targets are compared, not current values, since the coefficients move towards a new design
    // gradually.
    EXPECT_NEAR(f.b0.target, ref.b0.target, 1e-6f);
    EXPECT_NEAR(f.a1.target, ref.a1.target, 1e-6f);
    EXPECT_NEAR(f.a2.target, ref.a2.target, 1e-6f);
    EXPECT_NEAR(f.gain.target, 1.0f, 1e-4f);
}

TEST(Wah, FadesInOver50msAndRedesignsEvery401Samples) {
    Rig r(create_wah("44100 1024 w"));
    const Wah& wah = WahOf(r.dut);
    EXPECT_TRUE(wah.Fade().fading);
    EXPECT_EQ(wah.Fade().fade.length, 2205);
    std::vector<int> designs;
    // NaN differs from every number, so the design at sample 0 is recorded without a special case.
    float last = NAN;
    for (int i = 0; i < 2205; ++i) {
        r.Run(1);
        // A redesign is seen through a changed target. This works as long as the sweep moves the
        // filter between two designs, which is why the depth is left at its default here.
        if (wah.Filter().b0.target != last) designs.push_back(i);
        last = wah.Filter().b0.target;
        // Index 2203 is sample number 2204 of 2205, so the fade must still be going; the next pass
        // ends it.
        if (i == 2203) {
            EXPECT_TRUE(wah.Fade().fading);
        }
    }
    EXPECT_FALSE(wah.Fade().fading);
    EXPECT_FLOAT_EQ(wah.Fade().fade.current, 1.0f);
    ASSERT_GE(designs.size(), 3u);
    EXPECT_EQ(designs[0], 0);
    EXPECT_EQ(designs[1], 401);
    EXPECT_EQ(designs[2], 802);

    // Off fades out; then the input passes unchanged.
    SetOld(r, 65535, 0);
    FillNoise(r, 3, 7);
    // Six blocks are 3072 samples. The fade of 2205 ends in the fifth, so the sixth, which is
    // compared, is a pure copy.
    for (int b = 0; b < 6; ++b) r.Run();
    for (int32_t i = 0; i < xj3test::kChunk; ++i) ASSERT_EQ(r.Out(1)[i], r.In(3)[i]);
}

TEST(Wah, SyncIndexSwitchesTheClock) {
    Rig r(create_wah("44100 1024 w"));
    SetOld(r, 4, 0);
    EXPECT_FALSE(WahOf(r.dut).Clock().clock.external);
    SetOld(r, 4, 8);
    EXPECT_TRUE(WahOf(r.dut).Clock().clock.external);
    EXPECT_FLOAT_EQ(WahOf(r.dut).Clock().clock.length_bars, 4.0f);
    // Going back to 0 must undo the external clock, not just leave it as the last index set it.
    SetOld(r, 4, 0);
    EXPECT_FALSE(WahOf(r.dut).Clock().clock.external);
}

// ---- tempo-synced chorus ----

TEST(ZbSyncChorus, ConstructionDefaults) {
    Rig r(create_zb_sync_chorus("44100 1024 c"));
    const SyncChorus& k = SyncChorusOf(r.dut);
    EXPECT_EQ(Get(r, 1), 1);    // steps 7 selects pulses
    EXPECT_EQ(Get(r, 2), 119);  // coarse 120
    EXPECT_EQ(Get(r, 3), 0);
    EXPECT_EQ(Get(r, 4), 7);
    EXPECT_EQ(Get(r, 19), 0);
    EXPECT_EQ(k.CyclePulses(), 1440);
    // 1764 samples are 0.04 s at 44100 Hz.
    EXPECT_EQ(k.DelaySamples(), 1764);
    // This gives 45.9375 samples for half a clock pulse, so a beat of 22050 samples holds 240
    // pulses and the 1440 pulses above last six beats.
    EXPECT_FLOAT_EQ(k.HalfPeriod(), 44100.0f * 30.0f / (240.0f * 120.0f));
    int32_t result = 0;
    Get(r, 5, &result);
    EXPECT_EQ(result, 1);
    const std::string saved = Save(r.dut);
    // The state keeps the tempo itself, 120, and not the 119 that the query answers.
    EXPECT_NE(saved.find("  tempo_coarse_param   120\n"), std::string::npos) << saved;
}

TEST(ZbSyncChorus, StepsClampAndModeFiveRunsAsOneButSavesFive) {
    Rig r(create_zb_sync_chorus("44100 1024 c"));
    SetOld(r, 4, 30);
    EXPECT_EQ(Get(r, 4), 24);
    SetOld(r, 4, 0);
    EXPECT_EQ(Get(r, 1), 0);
    EXPECT_EQ(SyncChorusOf(r.dut).CyclePulses(), 144);

    Rig one(create_zb_sync_chorus("44100 1024 a"));
    Rig five(create_zb_sync_chorus("44100 1024 b"));
    for (Rig* x : {&one, &five}) {
        SetOld(*x, 4, 0);
        SetOld(*x, 17, 100);
        SetOld(*x, 20, 90);
        // Both rigs get the same seeds and settings, so the mode is the one thing that differs and
        // the outputs can be compared exactly.
        FillNoise(*x, 2, 8);
        FillNoise(*x, 3, 9);
    }
    SetOld(one, 19, 1);
    SetOld(five, 19, 5);
    for (int b = 0; b < 10; ++b) {
        one.Run();
        five.Run();
        for (int32_t i = 0; i < xj3test::kChunk; ++i) {
            ASSERT_EQ(one.Out(1)[i], five.Out(1)[i]);
            ASSERT_EQ(one.Out(2)[i], five.Out(2)[i]);
        }
    }
    EXPECT_NE(Save(five.dut).find("  mode                 5\n"), std::string::npos);
    // The stored number stays 5 for queries and for the state, even though the sound is that of
    // mode 1.
    EXPECT_EQ(Get(five, 19), 5);
}

TEST(ZbSyncChorus, FreeLfoCycleLasts36OverTempoSeconds) {
    Rig r(create_zb_sync_chorus("44100 1024 c"));
    SetOld(r, 4, 0);  // free running on the internal clock at 120
    const SyncChorus& k = SyncChorusOf(r.dut);
    std::vector<int> starts;
    float last = k.Phase();
    for (int i = 0; i < 44100; ++i) {
        r.Run(1);
        // A drop of more than half a cycle marks a restart, and the small step from one sample to
        // the next does not count.
        if (k.Phase() < last - 0.5f) starts.push_back(i);
        last = k.Phase();
    }
    ASSERT_GE(starts.size(), 2u);
    // With steps at 0 a cycle has 144 pulses: 144 * 2 * 45.9375 = 13230 samples, or 36 / 120 s.
    // The one second rendered holds three whole cycles, enough for two restarts.
    EXPECT_NEAR(starts[1] - starts[0], 13230, 2);  // 0.3 s
}

// A tempo of 0 or below stops the internal clock; nothing turns NaN and a
// long delay at a high rate stays inside the lines.
TEST(ZbSyncChorus, ZeroOrNegativeTempoAndHighRatesStaySound) {
    // A tempo of 0 would put a zero under the half-period formula, and a negative one would turn
    // its sign. The last row asks for 0.15 * 400000 = 60000 samples of delay.
    struct Case {
        const char* text;
        const char* state;
    } cases[] = {{"44100 1024 c", "  tempo_coarse_param 0\n  tempo_fine_param 0\n  steps_param 0\n"},
                 {"44100 1024 c", "  tempo_coarse_param -5\n  steps_param 0\n"},
                 {"400000 1024 c", "  delay 0.15\n  steps_param 0\n  depth 0.05\n  mix 1\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + c.state);
        Rig r(create_zb_sync_chorus(c.text));
        Load(r.dut, c.state);
        const SyncChorus& k = SyncChorusOf(r.dut);
        EXPECT_LE(k.DelaySamples(), SyncChorus::kMaxDelaySamples);
        FillNoise(r, 2, 10);
        FillNoise(r, 3, 11);
        for (int b = 0; b < 20; ++b) {
            r.Run();
            ASSERT_TRUE(AllFinite(r.Out(1), xj3test::kChunk));
            ASSERT_TRUE(AllFinite(r.Out(2), xj3test::kChunk));
        }
        // The phase is checked as well, because a broken clock need not reach the output within
        // these 20 blocks.
        EXPECT_TRUE(std::isfinite(k.Phase()));
    }
}

}  // namespace

}  // namespace effect_library_test
