/*
 * Tests a plectrum model that answers a trigger rise with a short pulse. During contact its output
 * y approaches a target d by a fraction b per sample; once y passes 80 % of d it is released and
 * stays at zero until the trigger drops below 0.1. Stiffness sets b, strength sets d, and
 * modulation inputs alter both at the moment of the pluck. Further tests cover the message
 * mappings, the state text and the construction text.
 */
#include "modules/wave_guide/plectre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "modular/state_text.h"
#include "tests/support/module_rig.h"

namespace wave_guide_test {

namespace {

using namespace qvn::wave_guide;
using xj3test::Rig;

constexpr float kRate = 44100.0f;

// The field order is the one create_plectre parses: rate, block size, stiffness, strength, name.
// Stiffness and strength are internal values here, not the controller values that Send delivers.
t_module* MakePlectre(float stiffness = 8.0f, float strength = 1.0f) {
    std::ostringstream text;
    text << kRate << " 1024 " << stiffness << ' ' << strength << " pick";
    return create_plectre(text.str().c_str());
}

int32_t Send(t_module* m, int32_t id, float v) {
    param_message msg{};
    msg.kind = PARAM_OLD_SCHOOL_FLOAT;
    msg.param_id = id;
    msg.value.as_float = v;
    return m->set_parameter(m, &msg);
}

// Values are reported as integers even when they were set by a float message, so fractions are
// lost: 0.1 reads back as 0.
int32_t Get(t_module* m, int32_t id) {
    param_message msg{};
    EXPECT_EQ(m->get_parameter(m, id, &msg), 0) << id;
    EXPECT_EQ(msg.kind, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(msg.param_id, id);
    return msg.value.as_int;
}

// A run already under way at frame 0 counts as one, so a pluck carried over from the previous
// block would be noticed.
int NonZeroRuns(std::span<const float> out, int n) {
    int runs = 0;
    for (int i = 0; i < n; ++i)
        if (out[i] != 0.0f && (i == 0 || out[i - 1] == 0.0f)) ++runs;
    return runs;
}

TEST(Plectre, FirstSampleIsTheStiffnessFraction) {
    Rig r(MakePlectre(8.0f, 1.0f), 16);
    ASSERT_NE(r.dut, nullptr);
    std::fill(r.InFrames(1).begin(), r.InFrames(1).end(), 1.0f);
    r.Run(16);
    // b is about 0.00082. From rest with a target of 1, the first sample equals b itself.
    const float b = 8.0f * 4.5323615f / 44100.0f;
    EXPECT_FLOAT_EQ(r.OutFrames(1)[0], b);
    EXPECT_FLOAT_EQ(r.OutFrames(1)[1], b + (1.0f - b) * b);  // y moves toward 1 by the fraction b
}

TEST(Plectre, OnePluckPerRiseOfTheTrigger) {
    // Stiff enough that a pluck ends within a few samples.
    Rig r(MakePlectre(3000.0f, 1.0f), 400);
    // Both spans view the rig's own buffers: refilling trig sets the input of the next Run, and
    // out shows the latest block.
    std::span<float> trig = r.InFrames(1);
    const std::span<float> out = r.OutFrames(1);

    std::fill(trig.begin(), trig.end(), 1.0f);  // held high
    r.Run(400);
    EXPECT_EQ(NonZeroRuns(out, 400), 1);
    int last = 0;
    float peak = 0.0f;
    // With b about 0.308, y goes 0.308, 0.522, 0.669, 0.771, 0.842. The fifth value is the first
    // above 0.8, so contact ends there, far inside the limit of 20 samples.
    for (int i = 0; i < 400; ++i)
        if (out[i] != 0.0f) last = i, peak = std::max(peak, out[i]);
    EXPECT_GT(peak, 0.8f);  // released just after passing 80 % of the target
    EXPECT_LT(last, 20);

    // Exactly 0.1 neither ends the released phase nor starts a pluck.
    std::fill(trig.begin(), trig.end(), 0.1f);
    r.Run(400);
    EXPECT_EQ(NonZeroRuns(out, 400), 0);
    std::fill(trig.begin(), trig.end(), 1.0f);
    // Had the block at 0.1 re-armed the plectrum, this rise would pluck.
    r.Run(400);
    EXPECT_EQ(NonZeroRuns(out, 400), 0) << "0.1 did not end the released phase";

    // Below 0.1, then up again: the next pluck.
    std::fill(trig.begin(), trig.end(), 0.0f);
    // The trigger is low up to 100 and again from 200 to 300, so it re-arms twice and rises twice.
    // A level of 0.5 is enough to count as high.
    std::fill(trig.begin() + 100, trig.begin() + 200, 0.5f);
    std::fill(trig.begin() + 300, trig.end(), 0.5f);
    r.Run(400);
    EXPECT_EQ(NonZeroRuns(out, 400), 2);
    EXPECT_NE(out[100], 0.0f);
    EXPECT_NE(out[300], 0.0f);
}

TEST(Plectre, TriggerMessagePlucksAtTheNextBlockOnly) {
    Rig r(MakePlectre(3000.0f, 1.0f), 64);
    // The value carried by the message does not matter: even 0 requests a pluck.
    Send(r.dut, PLECTRE_TRIGGER, 0.0f);
    r.Run(64);
    EXPECT_GT(r.OutFrames(1)[0], 0.0f);
    EXPECT_EQ(r.InFrames(1)[0], 0.0f);  // the input buffer is not written
    r.Run(64);
    EXPECT_EQ(NonZeroRuns(r.OutFrames(1), 64), 0);
}

TEST(Plectre, StrengthAtOrBelowZeroSilences) {
    // A target at or below zero has to give exact zeros, although the trigger is high throughout.
    for (float strength : {0.0f, -1.0f}) {
        Rig r(MakePlectre(3000.0f, strength), 64);
        std::fill(r.InFrames(1).begin(), r.InFrames(1).end(), 1.0f);
        r.Run(64);
        EXPECT_EQ(NonZeroRuns(r.OutFrames(1), 64), 0) << strength;
    }
}

TEST(Plectre, ModulationIsReadAtThePluckStartOnly) {
    Rig r(MakePlectre(100.0f, 1.0f), 8);
    // By the exponential mapping, 64 gives mod1 = 1 and mod3 = 3. The strength input of 0.2 then
    // makes d = 0.2 * 5 * 3 + 1 = 4, and the stiffness input of 0.5 multiplies b by exp(0.5).
    Send(r.dut, PLECTRE_MOD1, 64.0f);
    Send(r.dut, PLECTRE_MOD3, 64.0f);
    const float mod1 = module_state_as<PlectreState>(r.dut)->mod1;
    const float mod3 = module_state_as<PlectreState>(r.dut)->mod3;
    std::fill(r.InFrames(1).begin(), r.InFrames(1).end(), 1.0f);
    r.InFrames(2)[0] = 0.5f;
    r.InFrames(4)[0] = 0.2f;
    for (int i = 1; i < 8; ++i) r.InFrames(2)[i] = r.InFrames(4)[i] = 100.0f;  // ignored during contact
    r.Run(8);
    const float b = 100.0f * 4.5323615f * std::exp(0.5f * mod1) / kRate;
    const float d = (0.2f * 5.0f * mod3 + 1.0f);
    EXPECT_FLOAT_EQ(r.OutFrames(1)[0], d * b);
    // The recursion y' = d * b - y * (b - 1) is the same as y + b * (d - y), here with y = d * b
    // from the first sample.
    EXPECT_FLOAT_EQ(r.OutFrames(1)[1], d * b - d * b * (b - 1.0f));

    // A parameter change during contact leaves the pluck as it is.
    Send(r.dut, PLECTRE_STIFFNESS, 127.0f);
    Send(r.dut, PLECTRE_STRENGTH, 0.0f);
    // Saved before the next Run, which continues from this value. After eight samples y is about
    // 0.51, well under 80 % of 4, so contact is still on and the new settings must not show yet.
    const float y = r.OutFrames(1)[7];
    r.Run(1);
    EXPECT_FLOAT_EQ(r.OutFrames(1)[0], d * b - y * (b - 1.0f));
}

TEST(Plectre, DegeneratePlucksEnd) {
    // A target of 0 (the strength modulation cancelling the strength) is never
    // passed from below, and an overflowing stiffness modulation turns the
    // recursion into infinities: neither may leave the plectrum stuck or
    // send non-finite samples.
    struct Case {
        const char* what;
        float stiffness_mod;
        float strength_mod;
    } cases[] = {{"zero target", 0.0f, -1.0f}, {"negative target", 0.0f, -2.0f}, {"overflow", 1e6f, 0.0f}};
    for (const Case& c : cases) {
        Rig r(MakePlectre(100.0f, 1.0f), 32);
        PlectreState& s = *module_state_as<PlectreState>(r.dut);
        // Written straight into the state, because the message mapping would not give factors that
        // cancel exactly.
        s.mod1 = 1.0f;
        s.mod3 = 0.2f;  // with -1 on input 4: d = (-1 x 5 x 0.2 + 1) x 1 = 0 exactly
        // Only four samples high: the trigger has to fall within the block so that the second run
        // begins with a fresh rise.
        std::fill(r.InFrames(1).begin(), r.InFrames(1).begin() + 4, 1.0f);
        // Frame 0 is enough, since modulation is taken at the pluck start. An input of 1e6 with
        // mod1 = 1 makes exp() overflow to infinity.
        r.InFrames(2)[0] = c.stiffness_mod;
        r.InFrames(4)[0] = c.strength_mod;
        r.Run(32);
        for (int i = 0; i < 32; ++i) ASSERT_TRUE(std::isfinite(r.OutFrames(1)[i])) << c.what << " at " << i;
        EXPECT_EQ(r.OutFrames(1)[31], 0.0f) << c.what;
        // The trigger fell at sample 4: a new rise plucks normally.
        std::fill(r.InFrames(1).begin(), r.InFrames(1).end(), 1.0f);
        // The modulation inputs are cleared so that the new pluck has a target of 1 and the
        // unmodulated b.
        std::fill(r.InFrames(2).begin(), r.InFrames(2).end(), 0.0f);
        std::fill(r.InFrames(4).begin(), r.InFrames(4).end(), 0.0f);
        r.Run(32);
        EXPECT_FLOAT_EQ(r.OutFrames(1)[0], 100.0f * 4.5323615f / kRate) << c.what;
    }
}

TEST(Plectre, ParameterMappings) {
    struct Case {
        int id;
        float v;
        float internal;  // NAN: not checked
        int get;
    } cases[] = {
        {PLECTRE_STIFFNESS, 0.0f, 1.0f, 0},
        {PLECTRE_STIFFNESS, 0.1f, 1.0f, 0},
        {PLECTRE_STIFFNESS, 13.0f, 16.0f, 13},
        {PLECTRE_STIFFNESS, 52.0f, 128.0f, 52},
        {PLECTRE_STIFFNESS, 127.0f, 8.0f * std::exp2(127.0f / 13.0f), 127},
        {PLECTRE_STRENGTH, 64.0f, 1.0f, 64},
        {PLECTRE_STRENGTH, 32.0f, 0.5f, 32},
        {PLECTRE_STRENGTH, 200.0f, 3.125f, 127},  // get limited to 0..127
        {PLECTRE_MOD1, 0.0f, 0.0f, 0},
        {PLECTRE_MOD1, 127.0f, (std::exp(127.0f * 0.02166084939f) - 1.0f) / 3.0f, 127},
        {PLECTRE_MOD2, 50.0f, (std::exp(50.0f * 0.02166084939f) - 1.0f) / 3.0f, 50},
        {PLECTRE_MOD3, 50.0f, std::exp(50.0f * 0.02166084939f) - 1.0f, 50},
    };
    // Each case gets a new module, so no setting leaks into the next. Stiffness is 8 * 2^(v/13),
    // so 13 gives 16 and 52 gives 128, except that 0 and 0.1 give 1. Strength is v/64. The
    // modulation depths grow exponentially from 0, with mod1 and mod2 a third of what mod3 would
    // be.
    for (const Case& c : cases) {
        Rig r(MakePlectre());
        EXPECT_EQ(Send(r.dut, c.id, c.v), 0);
        const PlectreState& s = *module_state_as<PlectreState>(r.dut);
        // Indexed by parameter id, so the order must follow the ids. Slots 0 and 3 are fillers
        // that no case reads.
        const float values[] = {0.0f, s.stiffness, s.strength, 0.0f, s.mod1, s.mod2, s.mod3};
        // The tolerance is absolute up to 1 and relative above, because the stiffness values reach
        // into the thousands.
        EXPECT_NEAR(values[c.id], c.internal, 1e-5f * std::max(1.0f, c.internal)) << c.id << " v " << c.v;
        EXPECT_EQ(Get(r.dut, c.id), c.get) << c.id << " v " << c.v;
    }

    Rig r(MakePlectre());
    param_message msg{};
    EXPECT_EQ(r.dut->get_parameter(r.dut, PLECTRE_TRIGGER, &msg), 1);
    EXPECT_EQ(r.dut->get_parameter(r.dut, 99, &msg), 1);
    // Integer messages convert; other kinds arrive as 0; an unknown id changes nothing.
    msg = {};
    msg.kind = PARAM_OLD_SCHOOL_INT;
    msg.param_id = PLECTRE_STRENGTH;
    msg.value.as_int = 32;
    r.dut->set_parameter(r.dut, &msg);
    EXPECT_EQ(module_state_as<PlectreState>(r.dut)->strength, 0.5f);
    msg.kind = PARAM_INTERNAL;
    msg.value.as_float = 1.5f;
    r.dut->set_parameter(r.dut, &msg);
    EXPECT_EQ(module_state_as<PlectreState>(r.dut)->strength, 0.0f);
    msg.kind = PARAM_STRING;
    msg.owns = 1;
    msg.value.as_ptr = new std::string("owned by the receiver");
    r.dut->set_parameter(r.dut, &msg);  // released (the sanitizer build checks)
    Send(r.dut, 99, 100.0f);
    // Strength is already 0 from the messages above, so the check shows that neither the unknown
    // id nor the NaN changed it. A NaN here would spread through the recursion into the output.
    Send(r.dut, PLECTRE_STRENGTH, NAN);
    EXPECT_EQ(module_state_as<PlectreState>(r.dut)->strength, 0.0f);
}

TEST(Plectre, StateTextRoundTripAndPosting) {
    Rig r(MakePlectre(500.0f, 1.5f));
    Send(r.dut, PLECTRE_MOD1, 10.0f);
    Send(r.dut, PLECTRE_MOD2, 20.0f);
    Send(r.dut, PLECTRE_MOD3, 30.0f);
    std::ostringstream out;
    EXPECT_EQ(r.dut->save_state(r.dut, out, "  "), 0);
    const PlectreState& s = *module_state_as<PlectreState>(r.dut);
    std::ostringstream expected;
    // The expected text has one more space than the indent passed in. The mod values go through
    // the same default stream formatting as the saved ones, so the strings can match exactly.
    expected << "   cutoff       500\n   strength     1.5\n   mod1         " << s.mod1 << "\n   mod2         " << s.mod2
             << "\n   mod3         " << s.mod3 << "\n";
    EXPECT_EQ(out.str(), expected.str());

    Rig copy(MakePlectre(8.0f, 1.0f));
    const xj3test::RecordingWriter& writer = copy.writer;
    copy.dut->module_id = 7;
    // save_state writes only the entries, so the closing brace that ends the block for the reader
    // is added by hand.
    std::istringstream unsaved(out.str() + "}\n");
    copy.dut->load_state(copy.dut, unsaved);
    EXPECT_TRUE(writer.messages.empty());  // not saved: nothing posted

    copy.dut->saved = 1;
    // Mixes an unknown key, keys out of their saved order, a stiffness below the floor and a word
    // in place of a number. Reading must get past all of them and still stop at the brace.
    std::istringstream in("  unknown_key 3 strength 0.25 cutoff 0 mod3 junk }  after");
    EXPECT_EQ(copy.dut->load_state(copy.dut, in), 0);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "after");  // the reader stops just behind the block
    // A reference to the live state, so the checks after the second load below see the new values.
    const PlectreState& c = *module_state_as<PlectreState>(copy.dut);
    EXPECT_EQ(c.strength, 0.25f);
    EXPECT_EQ(c.stiffness, 1.0f);  // below the catalog's floor of 1 it would never release
    EXPECT_EQ(c.mod3, 0.0f);       // a value that is no number reads as 0
    // Five posts although the text names only three known keys: loading announces the whole set of
    // readable parameters, not just those it read.
    ASSERT_EQ(writer.messages.size(), 5u);
    const int ids[] = {1, 2, 4, 5, 6};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(writer.messages[i].param_id, ids[i]);
        EXPECT_EQ(writer.messages[i].module_id, 7u);
    }
    // Posts carry controller units: the strength of 0.25 times 64 is 16.
    EXPECT_EQ(writer.messages[1].value.as_int, 16);

    std::istringstream round(out.str() + "}");
    copy.dut->load_state(copy.dut, round);
    EXPECT_EQ(c.stiffness, 500.0f);
    EXPECT_EQ(c.strength, 1.5f);
    // The text keeps six significant digits, so the mod values return only approximately, while
    // 500 and 1.5 survive exactly.
    EXPECT_NEAR(c.mod1, s.mod1, 1e-5f);
    EXPECT_NEAR(c.mod3, s.mod3, 1e-5f);
}

TEST(Plectre, RefusesMalformedConstructionTexts) {
    // In the second text the strength is missing, so the name stands where a number is expected.
    // The last two parse, but a rate of zero or less is refused.
    for (const char* text : {"", "44100 1024 500 pick", "44100 1024 x 1 pick", "0 1024 500 1 pick", "-1 1024 500 1 pick"})
        EXPECT_EQ(create_plectre(text), nullptr) << text;
    Rig r(create_plectre("48000 512 500 1 a_very_long_instance_name_that_goes_on_and_on_past_sixty_three_characters"));
    ASSERT_NE(r.dut, nullptr);
    // An overlong name is cut to 63 characters rather than refused.
    EXPECT_EQ(std::string(r.dut->instance_name).size(), 63u);
    EXPECT_STREQ(r.dut->type_key, "plectre");
    EXPECT_EQ(r.dut->n_inputs, 4);
    EXPECT_EQ(r.dut->n_outputs, 1);
    EXPECT_EQ(r.dut->tick, nullptr);  // block-wise only
    r.dut->set_sample_rate(r.dut, 22050);
    EXPECT_EQ(module_state_as<PlectreState>(r.dut)->sample_rate, 22050.0f);
}

}  // namespace

}  // namespace wave_guide_test
