#include "modules/wave_guide/plectre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "tests/modular/test_modules.h"
#include "modular/state_text.h"
#include "record_fixture.h"

namespace {

using namespace wave_guide;
using wave_guide_test::BoundRecord;

constexpr float kRate = 44100.0f;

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

int32_t Get(t_module* m, int32_t id) {
    param_message msg{};
    EXPECT_EQ(m->get_parameter(m, id, &msg), 0) << id;
    EXPECT_EQ(msg.kind, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(msg.param_id, id);
    return msg.value.as_int;
}

int NonZeroRuns(const std::vector<float>& out, int n) {
    int runs = 0;
    for (int i = 0; i < n; ++i)
        if (out[i] != 0.0f && (i == 0 || out[i - 1] == 0.0f)) ++runs;
    return runs;
}

TEST(Plectre, FirstSampleIsTheStiffnessFraction) {
    BoundRecord r(MakePlectre(8.0f, 1.0f), 16);
    ASSERT_NE(r.get(), nullptr);
    std::fill(r.input(1).begin(), r.input(1).end(), 1.0f);
    r.Process(16);
    const float b = 8.0f * 4.5323615f / 44100.0f;
    EXPECT_FLOAT_EQ(r.output(1)[0], b);
    EXPECT_FLOAT_EQ(r.output(1)[1], b + (1.0f - b) * b);  // y moves toward 1 by the fraction b
}

TEST(Plectre, OnePluckPerRiseOfTheTrigger) {
    // Stiff enough that a pluck ends within a few samples.
    BoundRecord r(MakePlectre(3000.0f, 1.0f), 400);
    std::vector<float>& trig = r.input(1);
    const std::vector<float>& out = r.output(1);

    std::fill(trig.begin(), trig.end(), 1.0f);  // held high
    r.Process(400);
    EXPECT_EQ(NonZeroRuns(out, 400), 1);
    int last = 0;
    float peak = 0.0f;
    for (int i = 0; i < 400; ++i)
        if (out[i] != 0.0f) last = i, peak = std::max(peak, out[i]);
    EXPECT_GT(peak, 0.8f);  // released just after passing 80 % of the target
    EXPECT_LT(last, 20);

    // Exactly 0.1 neither ends the released phase nor starts a pluck.
    std::fill(trig.begin(), trig.end(), 0.1f);
    r.Process(400);
    EXPECT_EQ(NonZeroRuns(out, 400), 0);
    std::fill(trig.begin(), trig.end(), 1.0f);
    r.Process(400);
    EXPECT_EQ(NonZeroRuns(out, 400), 0) << "0.1 did not end the released phase";

    // Below 0.1, then up again: the next pluck.
    std::fill(trig.begin(), trig.end(), 0.0f);
    std::fill(trig.begin() + 100, trig.begin() + 200, 0.5f);
    std::fill(trig.begin() + 300, trig.end(), 0.5f);
    r.Process(400);
    EXPECT_EQ(NonZeroRuns(out, 400), 2);
    EXPECT_NE(out[100], 0.0f);
    EXPECT_NE(out[300], 0.0f);
}

TEST(Plectre, TriggerMessagePlucksAtTheNextBlockOnly) {
    BoundRecord r(MakePlectre(3000.0f, 1.0f), 64);
    Send(r.get(), PLECTRE_TRIGGER, 0.0f);
    r.Process(64);
    EXPECT_GT(r.output(1)[0], 0.0f);
    EXPECT_EQ(r.input(1)[0], 0.0f);  // the input buffer is not written
    r.Process(64);
    EXPECT_EQ(NonZeroRuns(r.output(1), 64), 0);
}

TEST(Plectre, StrengthAtOrBelowZeroSilences) {
    for (float strength : {0.0f, -1.0f}) {
        BoundRecord r(MakePlectre(3000.0f, strength), 64);
        std::fill(r.input(1).begin(), r.input(1).end(), 1.0f);
        r.Process(64);
        EXPECT_EQ(NonZeroRuns(r.output(1), 64), 0) << strength;
    }
}

TEST(Plectre, ModulationIsReadAtThePluckStartOnly) {
    BoundRecord r(MakePlectre(100.0f, 1.0f), 8);
    Send(r.get(), PLECTRE_MOD1, 64.0f);
    Send(r.get(), PLECTRE_MOD3, 64.0f);
    const float mod1 = module_state_as<PlectreState>(r.get())->mod1;
    const float mod3 = module_state_as<PlectreState>(r.get())->mod3;
    std::fill(r.input(1).begin(), r.input(1).end(), 1.0f);
    r.input(2)[0] = 0.5f;
    r.input(4)[0] = 0.2f;
    for (int i = 1; i < 8; ++i) r.input(2)[i] = r.input(4)[i] = 100.0f;  // ignored during contact
    r.Process(8);
    const float b = 100.0f * 4.5323615f * std::exp(0.5f * mod1) / kRate;
    const float d = (0.2f * 5.0f * mod3 + 1.0f);
    EXPECT_FLOAT_EQ(r.output(1)[0], d * b);
    EXPECT_FLOAT_EQ(r.output(1)[1], d * b - d * b * (b - 1.0f));

    // A parameter change during contact leaves the pluck as it is.
    Send(r.get(), PLECTRE_STIFFNESS, 127.0f);
    Send(r.get(), PLECTRE_STRENGTH, 0.0f);
    const float y = r.output(1)[7];
    r.Process(1);
    EXPECT_FLOAT_EQ(r.output(1)[0], d * b - y * (b - 1.0f));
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
        BoundRecord r(MakePlectre(100.0f, 1.0f), 32);
        PlectreState& s = *module_state_as<PlectreState>(r.get());
        s.mod1 = 1.0f;
        s.mod3 = 0.2f;  // with -1 on input 4: d = (-1 x 5 x 0.2 + 1) x 1 = 0 exactly
        std::fill(r.input(1).begin(), r.input(1).begin() + 4, 1.0f);
        r.input(2)[0] = c.stiffness_mod;
        r.input(4)[0] = c.strength_mod;
        r.Process(32);
        for (int i = 0; i < 32; ++i) ASSERT_TRUE(std::isfinite(r.output(1)[i])) << c.what << " at " << i;
        EXPECT_EQ(r.output(1)[31], 0.0f) << c.what;
        // The trigger fell at sample 4: a new rise plucks normally.
        std::fill(r.input(1).begin(), r.input(1).end(), 1.0f);
        std::fill(r.input(2).begin(), r.input(2).end(), 0.0f);
        std::fill(r.input(4).begin(), r.input(4).end(), 0.0f);
        r.Process(32);
        EXPECT_FLOAT_EQ(r.output(1)[0], 100.0f * 4.5323615f / kRate) << c.what;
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
    for (const Case& c : cases) {
        BoundRecord r(MakePlectre());
        EXPECT_EQ(Send(r.get(), c.id, c.v), 0);
        const PlectreState& s = *module_state_as<PlectreState>(r.get());
        const float values[] = {0.0f, s.stiffness, s.strength, 0.0f, s.mod1, s.mod2, s.mod3};
        EXPECT_NEAR(values[c.id], c.internal, 1e-5f * std::max(1.0f, c.internal)) << c.id << " v " << c.v;
        EXPECT_EQ(Get(r.get(), c.id), c.get) << c.id << " v " << c.v;
    }

    BoundRecord r(MakePlectre());
    param_message msg{};
    EXPECT_EQ(r->get_parameter(r.get(), PLECTRE_TRIGGER, &msg), 1);
    EXPECT_EQ(r->get_parameter(r.get(), 99, &msg), 1);
    // Integer messages convert; other kinds arrive as 0; an unknown id changes nothing.
    msg = {};
    msg.kind = PARAM_OLD_SCHOOL_INT;
    msg.param_id = PLECTRE_STRENGTH;
    msg.value.as_int = 32;
    r->set_parameter(r.get(), &msg);
    EXPECT_EQ(module_state_as<PlectreState>(r.get())->strength, 0.5f);
    msg.kind = PARAM_INTERNAL;
    msg.value.as_float = 1.5f;
    r->set_parameter(r.get(), &msg);
    EXPECT_EQ(module_state_as<PlectreState>(r.get())->strength, 0.0f);
    msg.kind = PARAM_STRING;
    msg.owns = 1;
    msg.value.as_ptr = new std::string("owned by the receiver");
    r->set_parameter(r.get(), &msg);  // released (the sanitizer build checks)
    Send(r.get(), 99, 100.0f);
    Send(r.get(), PLECTRE_STRENGTH, NAN);
    EXPECT_EQ(module_state_as<PlectreState>(r.get())->strength, 0.0f);
}

TEST(Plectre, StateTextRoundTripAndPosting) {
    BoundRecord r(MakePlectre(500.0f, 1.5f));
    Send(r.get(), PLECTRE_MOD1, 10.0f);
    Send(r.get(), PLECTRE_MOD2, 20.0f);
    Send(r.get(), PLECTRE_MOD3, 30.0f);
    std::ostringstream out;
    EXPECT_EQ(r->save_state(r.get(), out, "  "), 0);
    const PlectreState& s = *module_state_as<PlectreState>(r.get());
    std::ostringstream expected;
    expected << "   cutoff       500\n   strength     1.5\n   mod1         " << s.mod1 << "\n   mod2         " << s.mod2
             << "\n   mod3         " << s.mod3 << "\n";
    EXPECT_EQ(out.str(), expected.str());

    test_modules::RecordingWriter writer;
    BoundRecord copy(MakePlectre(8.0f, 1.0f));
    copy->gui_writer = &writer;
    copy->module_id = 7;
    std::istringstream unsaved(out.str() + "}\n");
    copy->load_state(copy.get(), unsaved);
    EXPECT_TRUE(writer.messages.empty());  // not saved: nothing posted

    copy->saved = 1;
    std::istringstream in("  unknown_key 3 strength 0.25 cutoff 0 mod3 junk }  after");
    EXPECT_EQ(copy->load_state(copy.get(), in), 0);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "after");  // the reader stops just behind the block
    const PlectreState& c = *module_state_as<PlectreState>(copy.get());
    EXPECT_EQ(c.strength, 0.25f);
    EXPECT_EQ(c.stiffness, 1.0f);  // below the catalog's floor of 1 it would never release
    EXPECT_EQ(c.mod3, 0.0f);       // a value that is no number reads as 0
    ASSERT_EQ(writer.messages.size(), 5u);
    const int ids[] = {1, 2, 4, 5, 6};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(writer.messages[i].param_id, ids[i]);
        EXPECT_EQ(writer.messages[i].module_id, 7u);
    }
    EXPECT_EQ(writer.messages[1].value.as_int, 16);

    std::istringstream round(out.str() + "}");
    copy->load_state(copy.get(), round);
    EXPECT_EQ(c.stiffness, 500.0f);
    EXPECT_EQ(c.strength, 1.5f);
    EXPECT_NEAR(c.mod1, s.mod1, 1e-5f);
    EXPECT_NEAR(c.mod3, s.mod3, 1e-5f);
}

TEST(Plectre, RefusesMalformedConstructionTexts) {
    for (const char* text : {"", "44100 1024 500 pick", "44100 1024 x 1 pick", "0 1024 500 1 pick", "-1 1024 500 1 pick"})
        EXPECT_EQ(create_plectre(text), nullptr) << text;
    BoundRecord r(create_plectre("48000 512 500 1 a_very_long_instance_name_that_goes_on_and_on_past_sixty_three_characters"));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(std::string(r->instance_name).size(), 63u);
    EXPECT_STREQ(r->type_key, "plectre");
    EXPECT_EQ(r->n_inputs, 4);
    EXPECT_EQ(r->n_outputs, 1);
    EXPECT_EQ(r->tick, nullptr);  // block-wise only
    r->set_sample_rate(r.get(), 22050);
    EXPECT_EQ(module_state_as<PlectreState>(r.get())->sample_rate, 22050.0f);
}

}  // namespace
