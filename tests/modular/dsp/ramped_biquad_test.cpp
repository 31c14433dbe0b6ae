/*
 * Tests a biquad whose coefficients glide to new targets sample by sample. Designers set the
 * targets, step or a tick moves the current values along, and snap ends the glides at once; the
 * signal history is kept apart from the coefficients. Shapes are checked through the frequency
 * response of the current coefficients. Block runs are checked against the per-sample tick on twin
 * records, which must get the same designs and samples in the same order to stay comparable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "modular/dsp/ramped_biquad.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kPi = 3.14159265358979323846;

// |H| at w (radians per sample) of the coefficients the record currently holds.
double magnitude(const t_ramped_biquad& rb, double w) {
    // std::polar(1, -w) is z^-1 on the unit circle. The gain coefficient is left out, so a planted
    // gain does not alter the measured shape.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const std::complex<double> num = double(rb.b0.current) + double(rb.b1.current) * z1 + double(rb.b2.current) * z2;
    // The a terms are added here, so the recursion subtracts them: a one-pole low-pass with
    // coefficient 0.25 has a1 = -0.75.
    const std::complex<double> den = double(rb.a0.current) + double(rb.a1.current) * z1 + double(rb.a2.current) * z2;
    return std::abs(num / den);
}

std::vector<float> targets(const t_ramped_biquad& rb) {
    // Targets rather than current values let two designs be compared without running their glides.
    // b0 comes first, which the glide test relies on when it reads goal[0].
    return {rb.b0.target, rb.b1.target, rb.b2.target, rb.a0.target, rb.a1.target, rb.a2.target, rb.gain.target};
}

t_ramped_biquad fresh(int32_t length) {
    t_ramped_biquad rb;
    ramped_biquad_init(rb, length);
    return rb;
}

using Designer = std::function<void(t_ramped_biquad&)>;

}  // namespace

// Each designer's response at a few frequencies, taking effect at once with a
// ramp length of 0; whether it sets the gain coefficient or leaves it alone;
// whether it is a first-order design.
TEST(RampedBiquad, DesignersGiveTheirShapes) {
    struct Point {
        // w is in radians per sample, gain is a linear factor.
        double w, gain;
    };
    struct Case {
        std::string name;
        Designer design;
        std::vector<Point> points;
        bool sets_gain;
        bool first_order;
    };
    const double nyq = kPi;
    // The band-passes peak at a gain equal to Q. The second and fourth arguments shift frequency
    // and Q in octaves: 0.15 * 2^1 = 0.3 and 2 * 2^1 = 4. Shelves pass their corner at the square
    // root of the full gain, here 2 for 4. The one-pole low-pass has gain 0.1 / (1 + 0.9) at
    // Nyquist.
    const std::vector<Case> cases = {
        {"bandpass", [](auto& r) { ramped_biquad_set_bandpass(r, 0.3f, 0.0f, 4.0f, 0.0f); },
         {{0.3, 4.0}, {0.0, 0.0}, {nyq, 0.0}}, true, false},
        {"bandpass, octave shifted", [](auto& r) { ramped_biquad_set_bandpass(r, 0.15f, 1.0f, 2.0f, 1.0f); },
         {{0.3, 4.0}}, true, false},
        {"lowpass", [](auto& r) { ramped_biquad_set_lowpass(r, 0.3f, 0.0f, 0.7071f, 0.0f); },
         {{0.0, 1.0}, {0.3, 0.7071}, {nyq, 0.0}}, true, false},
        {"highpass", [](auto& r) { ramped_biquad_set_highpass(r, 0.3f, 0.0f, 2.0f, 0.0f); },
         {{0.0, 0.0}, {0.3, 2.0}, {nyq, 1.0}}, true, false},
        {"notch", [](auto& r) { ramped_biquad_set_notch(r, 0.7f, 0.0f, 1.0f, 0.0f); },
         {{0.7, 0.0}, {0.0, 1.0}, {nyq, 1.0}}, true, false},
        {"simple bandpass", [](auto& r) { ramped_biquad_set_simple_bandpass(r, 0.01f, 0.0f, 2.0f, 0.0f); },
         {{0.01, 2.0}, {0.0, 0.0}}, true, false},
        {"peak", [](auto& r) { ramped_biquad_set_peak(r, 0.5f, 3.0f, 2.0f); },
         {{0.5, 3.0}, {0.0, 1.0}, {nyq, 1.0}}, true, false},
        {"peak, cut", [](auto& r) { ramped_biquad_set_peak(r, 0.5f, 0.25f, 2.0f); }, {{0.5, 0.25}}, true, false},
        {"peak_q boost", [](auto& r) { ramped_biquad_set_peak_q(r, 0.5f, 4.0f, 1.0f); },
         {{0.5, 4.0}, {0.0, 1.0}, {nyq, 1.0}}, true, false},
        {"peak_q cut", [](auto& r) { ramped_biquad_set_peak_q(r, 0.5f, 0.25f, 1.0f); }, {{0.5, 0.25}}, true, false},
        {"low shelf", [](auto& r) { ramped_biquad_set_low_shelf(r, 0.2f, 4.0f, 0.7071f); },
         {{0.0, 4.0}, {0.1, 3.60886}, {0.2, 2.0}, {0.3, 1.3018}, {nyq, 1.0}}, false, false},
        {"low shelf, resonant", [](auto& r) { ramped_biquad_set_low_shelf(r, 0.2f, 4.0f, 2.0f); },
         {{0.1, 5.8198}, {0.3, 0.59465}}, false, false},
        {"high shelf", [](auto& r) { ramped_biquad_set_high_shelf(r, 0.2f, 4.0f, 0.7071f); },
         {{0.0, 1.0}, {0.1, 1.10838}, {0.2, 2.0}, {0.3, 3.07266}, {nyq, 4.0}}, false, false},
        {"first-order low shelf", [](auto& r) { ramped_biquad_set_shelf(r, 0.2f, 4.0f); },
         {{0.0, 4.0}, {0.2, 2.0}, {nyq, 1.0}}, false, true},
        {"first-order high shelf", [](auto& r) { ramped_biquad_set_shelf2(r, 0.2f, 4.0f); },
         {{0.0, 1.0}, {0.2, 2.0}, {nyq, 4.0}}, false, true},
        {"one-pole lowpass", [](auto& r) { ramped_biquad_set_one_pole_lowpass(r, 0.1f); },
         {{0.0, 1.0}, {nyq, 0.1 / 1.9}}, true, true},
        {"one-pole highpass", [](auto& r) { ramped_biquad_set_one_pole_highpass(r, 0.1f); },
         {{0.0, 0.0}, {nyq, 1.0}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_ramped_biquad rb = fresh(0);
        // The coefficients were set up with length 0, so designs take effect at once. Changing the
        // record's length afterwards makes the two distinguishable: a 9 found in b2 or a2 below
        // can only have come from the record.
        rb.ramp_length = 9;
        // Planted values reveal what a design writes: gain stays 7 if it is left alone, and b2 and
        // a2 must be cleared by a first-order design.
        rb.gain.Jump(7.0f);
        rb.b2.Jump(0.5f);
        rb.a2.Jump(0.25f);
        c.design(rb);
        for (const Point& p : c.points) {
            // The simple band-pass only comes near its nominal gain and gets more room. The bound
            // grows with gains above 1: at gain 4, 2e-3 allows an error of 0.008.
            const double tolerance = c.name == "simple bandpass" ? 0.02 : 2e-3;
            EXPECT_NEAR(magnitude(rb, p.w), p.gain, tolerance * std::max(1.0, p.gain)) << "at w = " << p.w;
        }
        EXPECT_EQ(rb.gain.current, c.sets_gain ? 1.0f : 7.0f);
        for (const t_smooth_var* r : {&rb.b0, &rb.b1, &rb.b2, &rb.a0, &rb.a1, &rb.a2, &rb.gain})
            EXPECT_EQ(r->remaining, 0);
        if (c.first_order) {
            // The second-order terms rest at 0 at once and take the record's length.
            for (const t_smooth_var* r : {&rb.b2, &rb.a2}) {
                EXPECT_EQ(r->current, 0.0f);
                EXPECT_EQ(r->target, 0.0f);
                EXPECT_EQ(r->length, 9);
            }
        }
    }
}

TEST(RampedBiquad, FrequencyAndQLimits) {
    // The frequency limits are 0.9 pi and 0.0006 pi radians per sample.
    const float max_w = 2.8274333f, min_w = 0.0018849557f;
    struct Modulated {
        const char* name;
        void (*design)(t_ramped_biquad&, float, float, float, float);
    } designers[] = {{"bandpass", ramped_biquad_set_bandpass},
                     {"lowpass", ramped_biquad_set_lowpass},
                     {"highpass", ramped_biquad_set_highpass},
                     {"notch", ramped_biquad_set_notch},
                     {"simple bandpass", ramped_biquad_set_simple_bandpass}};
    // Limits apply after the octave shift: 0.5 * 2^3 = 4 is cut to max_w, 0.4 * 2^-10 = 0.0004 is
    // raised to min_w, and a Q of 60 * 2^2 = 240 becomes 100. A NaN frequency counts as the lower
    // limit.
    struct Same {
        float w, wo, q, qo;      // these arguments ...
        float rw, rwo, rq, rqo;  // ... design what these do
    } same[] = {
        {3.0f, 0.0f, 2.0f, 0.0f, max_w, 0.0f, 2.0f, 0.0f},
        {0.5f, 3.0f, 2.0f, 0.0f, max_w, 0.0f, 2.0f, 0.0f},
        {0.3f, kInf, 2.0f, 0.0f, max_w, 0.0f, 2.0f, 0.0f},
        {1e-5f, 0.0f, 2.0f, 0.0f, min_w, 0.0f, 2.0f, 0.0f},
        {0.4f, -10.0f, 2.0f, 0.0f, min_w, 0.0f, 2.0f, 0.0f},
        {kNaN, 0.0f, 2.0f, 0.0f, min_w, 0.0f, 2.0f, 0.0f},
        {0.3f, 0.0f, 150.0f, 0.0f, 0.3f, 0.0f, 100.0f, 0.0f},
        {0.3f, 0.0f, 50.0f, 1.0f, 0.3f, 0.0f, 100.0f, 0.0f},   // exactly 100: not limited, same value
        {0.3f, 0.0f, 100.5f, 0.0f, 0.3f, 0.0f, 100.0f, 0.0f},
        {0.3f, 0.0f, 60.0f, 2.0f, 0.3f, 0.0f, 100.0f, 0.0f},
    };
    for (const Modulated& d : designers) {
        for (const Same& s : same) {
            SCOPED_TRACE(std::string(d.name) + " w=" + std::to_string(s.w) + " wo=" + std::to_string(s.wo) +
                         " q=" + std::to_string(s.q) + " qo=" + std::to_string(s.qo));
            t_ramped_biquad a = fresh(0), b = fresh(0);
            d.design(a, s.w, s.wo, s.q, s.qo);
            d.design(b, s.rw, s.rwo, s.rq, s.rqo);
            // Exact equality shows that a limited argument gives the very design of the limit, not
            // one close to it.
            EXPECT_EQ(targets(a), targets(b));
        }
        // The limits must not reach inside the range.
        const Same inside[] = {{2.8f, 0.0f, 2.0f, 0.0f, max_w, 0.0f, 2.0f, 0.0f},
                               {0.002f, 0.0f, 2.0f, 0.0f, min_w, 0.0f, 2.0f, 0.0f},
                               {0.3f, 0.0f, 99.0f, 0.0f, 0.3f, 0.0f, 100.0f, 0.0f}};
        // These arguments lie just within a limit, such as 2.8 below 2.827, and must give a design
        // of their own.
        for (const Same& s : inside) {
            t_ramped_biquad a = fresh(0), b = fresh(0);
            d.design(a, s.w, s.wo, s.q, s.qo);
            d.design(b, s.rw, s.rwo, s.rq, s.rqo);
            EXPECT_NE(targets(a), targets(b)) << d.name << " w=" << s.w << " q=" << s.q;
        }
    }
}

TEST(RampedBiquad, GlideEndsBitExactOnTargetAndRestartsFromPresentValue) {
    t_ramped_biquad rb = fresh(16);
    ramped_biquad_set_lowpass(rb, 0.37f, 0.0f, 0.9f, 0.0f);
    const std::vector<float> goal = targets(rb);
    // One step short of the length the glide must still be under way. Adding sixteen rounded
    // increments need not hit the target, so the equality below needs the last step to land on it
    // exactly.
    for (int i = 0; i < 15; ++i) ramped_biquad_step(rb);
    EXPECT_NE(rb.b0.current, goal[0]);
    ramped_biquad_step(rb);
    const std::vector<float> now = {rb.b0.current, rb.b1.current, rb.b2.current, rb.a0.current,
                                    rb.a1.current, rb.a2.current, rb.gain.current};
    EXPECT_EQ(now, goal);
    EXPECT_EQ(rb.b0.remaining, 0);

    // A new design in mid-glide starts from where the coefficient stands, over the full length.
    ramped_biquad_set_lowpass(rb, 1.2f, 0.0f, 0.9f, 0.0f);
    for (int i = 0; i < 5; ++i) ramped_biquad_step(rb);
    // Taken before the next design, as the start its new increment is computed from. The restart
    // gets 16 samples again, not the 11 that were left.
    const float mid = rb.b1.current;
    ramped_biquad_set_lowpass(rb, 0.5f, 0.0f, 0.9f, 0.0f);
    EXPECT_EQ(rb.b1.remaining, 16);
    EXPECT_FLOAT_EQ(rb.b1.step, (rb.b1.target - mid) / 16.0f);

    // Asking for the value a coefficient stands at ends its glide there.
    t_ramped_biquad op = fresh(4);
    ramped_biquad_set_one_pole_lowpass(op, 1.0f);  // b0 glides 0 -> 1
    // Two steps of 1/4 bring b0 to exactly 0.5, so the next design asks for the value it already
    // has. If the old glide were not ended, b0 would run on toward 1.
    ramped_biquad_step(op);
    ramped_biquad_step(op);
    ASSERT_EQ(op.b0.current, 0.5f);
    ramped_biquad_set_one_pole_lowpass(op, 0.5f);
    EXPECT_EQ(op.b0.remaining, 0);
    EXPECT_EQ(op.b0.current, 0.5f);
    EXPECT_EQ(op.a1.remaining, 4);  // a1 now heads for -0.5

    // Snap moves a1 to its target without waiting for the four remaining steps.
    ramped_biquad_snap(op);
    EXPECT_EQ(op.a1.current, -0.5f);
    EXPECT_EQ(op.a1.remaining, 0);
}

TEST(RampedBiquad, NonFiniteDesignsLeaveTheRecordUnchanged) {
    // Each entry has an argument that makes some coefficient non-finite, such as a division by a Q
    // of 0. A NaN frequency is listed for the peak but not for the low-pass, where it is limited
    // instead of refused.
    const std::vector<std::pair<const char*, Designer>> bad = {
        {"lowpass Q 0", [](auto& r) { ramped_biquad_set_lowpass(r, 0.3f, 0.0f, 0.0f, 0.0f); }},
        {"bandpass Q NaN", [](auto& r) { ramped_biquad_set_bandpass(r, 0.3f, 0.0f, kNaN, 0.0f); }},
        {"simple bandpass Q 0", [](auto& r) { ramped_biquad_set_simple_bandpass(r, 0.3f, 0.0f, 0.0f, 0.0f); }},
        {"peak w NaN", [](auto& r) { ramped_biquad_set_peak(r, kNaN, 2.0f, 1.0f); }},
        {"peak k inf", [](auto& r) { ramped_biquad_set_peak(r, 0.3f, kInf, 1.0f); }},
        {"peak_q g 0", [](auto& r) { ramped_biquad_set_peak_q(r, 0.3f, 0.0f, 1.0f); }},
        {"low shelf g negative", [](auto& r) { ramped_biquad_set_low_shelf(r, 0.3f, -1.0f, 1.0f); }},
        {"high shelf Q 0", [](auto& r) { ramped_biquad_set_high_shelf(r, 0.3f, 2.0f, 0.0f); }},
        {"shelf g 0", [](auto& r) { ramped_biquad_set_shelf(r, 0.3f, 0.0f); }},
        {"shelf2 g NaN", [](auto& r) { ramped_biquad_set_shelf2(r, 0.3f, kNaN); }},
        {"one-pole lowpass inf", [](auto& r) { ramped_biquad_set_one_pole_lowpass(r, kInf); }},
        {"one-pole highpass NaN", [](auto& r) { ramped_biquad_set_one_pole_highpass(r, kNaN); }},
    };
    for (const auto& [name, design] : bad) {
        SCOPED_TRACE(name);
        t_ramped_biquad rb = fresh(8);
        ramped_biquad_set_peak_q(rb, 0.4f, 2.0f, 1.0f);
        // Three of eight steps leave the record in mid-glide, so a refused design that touched a
        // current value, target, increment or count would show.
        for (int i = 0; i < 3; ++i) ramped_biquad_step(rb);
        t_ramped_biquad before = rb;
        design(rb);
        // Comparing bytes covers the whole record, so a design that stored some coefficients
        // before refusing would be caught.
        EXPECT_EQ(std::memcmp(&before, &rb, sizeof rb), 0);
    }
}

TEST(RampedBiquad, TickRecoversFromNonFiniteInput) {
    t_ramped_biquad rb = fresh(0);
    ramped_biquad_set_lowpass(rb, 0.2f, 0.0f, 0.7071f, 0.0f);
    t_biquad_history h, clean;
    t_ramped_biquad rb_clean = rb;
    // Fills the history first; otherwise a reset that does nothing would go unnoticed in the
    // comparison with the clean filter.
    for (int i = 0; i < 50; ++i) ramped_biquad_tick(rb, h, 0.3f);
    // A non-finite sample gives 0 and clears the history. Left in the feedback, a NaN would spoil
    // the later outputs.
    EXPECT_EQ(ramped_biquad_tick(rb, h, kNaN), 0.0f);
    EXPECT_EQ(ramped_biquad_tick(rb, h, kInf), 0.0f);
    // From a cleared history the filter runs exactly as a fresh one.
    for (int i = 0; i < 2000; ++i) {
        const float x = (i % 7) * 0.1f;
        ASSERT_EQ(ramped_biquad_tick(rb, h, x), ramped_biquad_tick(rb_clean, clean, x)) << i;
    }
    // A low-pass settles on a constant input.
    float y = 0.0f;
    for (int i = 0; i < 2000; ++i) y = ramped_biquad_tick(rb, h, 1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-4f);
}

TEST(RampedBiquad, FirstOrderTickIsTheOnePoleRecursion) {
    t_ramped_biquad rb = fresh(0);
    ramped_biquad_set_one_pole_lowpass(rb, 0.25f);
    t_biquad_history h;
    double y1 = 0.0;
    for (int i = 0; i < 40; ++i) {
        const float x = (i % 5 == 0) ? 1.0f : -0.5f;
        const float y = ramped_biquad_tick_first_order(rb, h, x);
        // The same recursion in double: 0.25 of the input plus 0.75 of the last output.
        y1 = 0.25 * x + 0.75 * y1;
        ASSERT_NEAR(y, y1, 1e-5) << i;
    }
    EXPECT_EQ(ramped_biquad_tick_first_order(rb, h, kNaN), 0.0f);
    // The history is cleared along with the output, so the next sample starts from rest.
    EXPECT_EQ(h.y1, 0.0f);
}

// The block run gives what the per-sample tick gives, bit for bit: blocks at
// rest, a glide that starts after a resting block and ends inside a block,
// a non-finite input in a resting block, and in-place buffers.
TEST(RampedBiquad, FirstOrderBlockRunIsTheTickPerSample) {
    t_ramped_biquad run = fresh(100), tick = fresh(100);
    for (t_ramped_biquad* rb : {&run, &tick}) {
        // Snapping after the design starts both twins at rest; otherwise the first blocks would
        // already be part of a 100-sample glide.
        ramped_biquad_set_one_pole_highpass(*rb, 0.01f);
        ramped_biquad_snap(*rb);
    }
    t_biquad_history hr, ht;
    // The 100-sample glide takes the 64 samples of block 2 and 36 of block 3, so block 3 holds
    // both moving and resting coefficients.
    const int kBlocks[] = {64, 37, 64, 64, 5, 64};  // the glide starts with block 2, ends in block 3
    int n = 0;
    for (int b = 0; b < 6; ++b) {
        SCOPED_TRACE(b);
        if (b == 2)
            for (t_ramped_biquad* rb : {&run, &tick}) ramped_biquad_set_one_pole_highpass(*rb, 0.2f);
        float in[64], out[64];
        // n runs on across the blocks, so the signal continues instead of starting over.
        for (int i = 0; i < kBlocks[b]; ++i, ++n) in[i] = std::sin(0.37f * n) + (n % 3 == 0 ? 0.25f : -0.5f);
        if (b == 4) in[2] = kNaN;
        float* dst = b == 5 ? in : out;  // the last block in place
        float expected[64];
        // The tick must go first: in the last block the run overwrites the input that the tick
        // reads.
        for (int i = 0; i < kBlocks[b]; ++i) expected[i] = ramped_biquad_tick_first_order(tick, ht, in[i]);
        ramped_biquad_run_first_order(run, hr, in, dst, static_cast<uint32_t>(kBlocks[b]));
        // Comparing bits also tells -0 from 0, which == would treat as equal.
        for (int i = 0; i < kBlocks[b]; ++i) ASSERT_EQ(std::memcmp(&dst[i], &expected[i], sizeof(float)), 0) << i;
        EXPECT_EQ(hr.x1, ht.x1);
        EXPECT_EQ(hr.y1, ht.y1);
        EXPECT_EQ(run.a1.current, tick.a1.current);
    }
    EXPECT_FALSE(run.a1.IsRamping());
}

// The two-sided run gives on each side what that side's per-sample tick
// gives, bit for bit, histories included: sides with their own corners at
// rest, a NaN on the left and an infinity on the right in resting blocks
// (only that side starts afresh), a glide on one side, in-place buffers
// (with a NaN: a block run again from its start needs its input).
TEST(RampedBiquad, FirstOrderPairRunIsTheTickPerSampleOnEachSide) {
    // Index 0 is left and 1 is right. Each side has a record and a history of its own, for the run
    // as well as for the tick.
    t_ramped_biquad run[2] = {fresh(100), fresh(100)}, tick[2] = {fresh(100), fresh(100)};
    for (int c = 0; c < 2; ++c) {
        for (t_ramped_biquad* rb : {&run[c], &tick[c]}) {
            // Different corners on the two sides expose coefficients that are mixed up between
            // them.
            ramped_biquad_set_one_pole_highpass(*rb, c == 0 ? 0.01f : 0.003f);
            ramped_biquad_snap(*rb);
        }
    }
    t_biquad_history hr[2], ht[2];
    // Blocks 0 to 3 run at rest. The glide on the right begins with block 4 and ends 36 samples
    // into block 5, while the left stays at rest. The one-frame block tests the smallest size.
    const int kBlocks[] = {32, 32, 7, 32, 64, 64, 32, 1, 32};
    int n = 0;
    for (int b = 0; b < 9; ++b) {
        SCOPED_TRACE(b);
        if (b == 4)  // the right side glides over the next 100 samples
            for (t_ramped_biquad* rb : {&run[1], &tick[1]}) ramped_biquad_set_one_pole_highpass(*rb, 0.05f);
        float in[2][64], out[2][64], expected[2][64];
        for (int i = 0; i < kBlocks[b]; ++i, ++n) {
            in[0][i] = std::sin(0.37f * n) + (n % 3 == 0 ? 0.25f : -0.5f);
            in[1][i] = 0.5f * std::cos(0.11f * n) - 0.125f;
        }
        // The bad samples fall in the middle, on the last frame and on the first frame of a block,
        // and once on both sides of the same block at different places. The other side's output
        // and history must not notice.
        if (b == 1) in[0][5] = kNaN;
        if (b == 2) in[1][6] = kInf;  // the block's last frame
        if (b == 3) in[1][0] = kNaN, in[0][31] = -kInf;
        if (b == 6) in[0][3] = kNaN;
        const bool in_place = b == 6;
        // Both sides are computed before the run, which writes over the inputs in block 6.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlocks[b]; ++i)
                expected[c][i] = ramped_biquad_tick_first_order(tick[c], ht[c], in[c][i]);
        const float* src[2] = {in[0], in[1]};
        float* dst[2] = {in_place ? in[0] : out[0], in_place ? in[1] : out[1]};
        ramped_biquad_run_first_order_pair(run, hr, src, dst, static_cast<uint32_t>(kBlocks[b]));
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < kBlocks[b]; ++i)
                ASSERT_EQ(std::memcmp(&dst[c][i], &expected[c][i], sizeof(float)), 0) << c << " " << i;
            // The whole history must match, since a difference here may reach the output only in a
            // later block.
            ASSERT_EQ(std::memcmp(&hr[c], &ht[c], sizeof hr[c]), 0) << c;
        }
    }
}

// Constant inputs (silence, a DC level, -0, a NaN) held long enough for the
// history to settle, then a change in the last frame of a block, at several
// block sizes: the block run still gives the per-sample tick, bit for bit.
TEST(RampedBiquad, FirstOrderBlockRunOnConstantInputIsTheTickPerSample) {
    struct Case {
        float level;
        int frames;
    };
    // 0 and -0 are separate cases because they are equal as numbers but differ in bits.
    const Case kCases[] = {{0.0f, 32}, {0.0f, 1}, {0.0f, 7}, {0.25f, 64}, {-0.0f, 32}, {kNaN, 16}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.level << " x " << c.frames);
        t_ramped_biquad run = fresh(100), tick = fresh(100);
        for (t_ramped_biquad* rb : {&run, &tick}) {
            // 2 pi * 5 / 44100 is about 0.0007, a time constant near 1400 samples. With blocks of
            // 32 frames, the 999 blocks before the first change give about 32000 samples to
            // settle.
            ramped_biquad_set_one_pole_highpass(*rb, 6.2831855f * 5.0f / 44100.0f);
            ramped_biquad_snap(*rb);
        }
        t_biquad_history hr, ht;
        float in[64], out[64], expected[64];
        for (int b = 0; b < 4000; ++b) {
            for (int i = 0; i < c.frames; ++i) in[i] = c.level;
            // A change in the last frame would be missed by a run that judged the block constant
            // from its first frames.
            if (b % 1000 == 999) in[c.frames - 1] = 0.5f;  // a step at the block's end
            for (int i = 0; i < c.frames; ++i) expected[i] = ramped_biquad_tick_first_order(tick, ht, in[i]);
            ramped_biquad_run_first_order(run, hr, in, out, static_cast<uint32_t>(c.frames));
            // Only the frames of this case are compared; the rest of both buffers is never
            // written.
            ASSERT_EQ(std::memcmp(out, expected, sizeof(float) * static_cast<size_t>(c.frames)), 0) << b;
            ASSERT_EQ(std::memcmp(&hr, &ht, sizeof hr), 0) << b;
        }
    }
}
