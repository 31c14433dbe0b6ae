// The string machine: its state text with the historic exciter keys, its
// messages, and the string it plays with each exciter, the damper and the
// finger termination.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modules/strings/dsp/string_machine_loop.h"
#include "modules/strings/string_machine.h"
#include "parameters/parameter.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace strings_test {

namespace {

using qvn::strings::StringMachineExciterOf;
using qvn::strings::StringMachineLoopOf;
using namespace xj3test;
namespace sm = qvn::strings;

constexpr double kRate = 44100.0;

t_module* NewMachine() { return create_string_machine("44100 1024 sm"); }

std::string LineOf(const std::string& body, const std::string& key) {
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string k;
        words >> k;
        if (k == key) return line;
    }
    return "";
}

std::string ValueOf(const std::string& body, const std::string& key) {
    std::istringstream words(LineOf(body, key));
    std::string k, v;
    words >> k >> v;
    return v;
}

TEST(StringMachineState, AFreshModuleWritesItsDefaultsUnderTheHistoricKeys) {
    Rig rig(NewMachine());
    ASSERT_NE(rig.dut, nullptr);
    const std::string body = SaveBody(rig.dut);
    EXPECT_EQ(body.substr(0, body.find('\n')), "   string_decay_up          1");
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 69);
    struct Expect {
        const char* key;
        const char* value;
    };
    for (const Expect& e : {Expect{"exxcitator_type", "1"}, Expect{"excitator_on", "1"}, Expect{"damper_on", "0"},
                            Expect{"damper_gated", "1"}, Expect{"termination_on", "0"}, Expect{"pickup_on", "0"},
                            Expect{"damper_position", "0.77"}, Expect{"string_decay_kbd", "0.1"},
                            Expect{"fx_kbd_inv", "1"}, Expect{"damper_velocity_kbd_inv", "1"}})
        EXPECT_EQ(ValueOf(body, e.key), e.value) << e.key;
    // 26 columns before the value, 33 for the longest keys.
    EXPECT_EQ(LineOf(body, "damper_stiffness_kbd_inv").find_last_of(' '), 2u + 25u);
    EXPECT_EQ(LineOf(body, "excitator_position_kbd_inv").find_last_of(' '), 2u + 32u);
    EXPECT_EQ(LineOf(body, "excitator_position").find_last_of(' '), 2u + 25u);
}

TEST(StringMachineState, TheOlderExciterKeyHasItsOwnNumberingAndResetsNewerSettings) {
    struct Case {
        const char* body;
        int32_t exciter;
        float damper_abs;
    };
    const Case cases[] = {
        {"excitator_type 2", sm::kPlectrum, 0},
        {"exxcitator_type 2", sm::kPressedHammer, 0},
        {"exxcitator_type 0", sm::kBow, 0},
        {"excitator_type 7", sm::kForce, 0},
        {"exxcitator_type -1", sm::kForce, 0},
        {"excitator_type 1 damper_position_abs 1", sm::kHammer, 1},
        {"damper_position_abs 1 excitator_type 1", sm::kHammer, 0},
    };
    for (const Case& c : cases) {
        Rig rig(NewMachine());
        rig.Deliver(92, 100, PARAM_OLD_SCHOOL_INT);  // a newer amount the older key resets
        LoadBody(rig.dut, c.body);
        EXPECT_EQ(StringMachineExciterOf(rig.dut), c.exciter) << c.body;
        EXPECT_EQ(rig.Get(101), c.damper_abs) << c.body;
        const bool older = std::string(c.body).find("excitator_type") != std::string::npos;
        EXPECT_EQ(module_find_parameter_by_id(rig.dut, 92)->param->GetInternalValue() == 0.0f, older) << c.body;
    }
    // Unknown keys and words that are no numbers are harmless.
    Rig rig(NewMachine());
    LoadBody(rig.dut, "nonsense 3 string_cutoff abc fx_kbd_inv -2.5");
    EXPECT_EQ(module_find_parameter_by_id(rig.dut, 5)->param->GetInternalValue(), 0.0f);
    EXPECT_EQ(ValueOf(SaveBody(rig.dut), "fx_kbd_inv"), "-2.5");
}

TEST(StringMachineMessages, ExciterSelectionRoutingAndInversions) {
    Rig rig(NewMachine());
    rig.Deliver(10, 0, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(StringMachineExciterOf(rig.dut), sm::kBow);
    ASSERT_EQ(rig.writer.messages.size(), 4u);
    const int posted[] = {13, 14, 15, 1024};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(rig.writer.messages[k].param_id, posted[k]);
    EXPECT_EQ(rig.Get(1024), 0.0f);

    // 13..15 reach the current exciter's parameters (bow: force, vc, velocity).
    struct Route {
        int message_value, id13, id14, id15;
    };
    for (const Route& r : {Route{0, 56, 58, 57}, Route{1, 16, 17, 18}, Route{2, 16, 17, 18}, Route{3, 49, 50, 48}}) {
        rig.Deliver(10, static_cast<float>(r.message_value), PARAM_OLD_SCHOOL_INT);
        const int ids[] = {r.id13, r.id14, r.id15};
        for (int k = 0; k < 3; ++k) {
            rig.Deliver(13 + k, 40.0f + static_cast<float>(k), PARAM_OLD_SCHOOL_INT);
            EXPECT_EQ(module_find_parameter_by_id(rig.dut, ids[k])->param->GetOldSchoolIntValue(), 40 + k);
            EXPECT_EQ(rig.Get(13 + k), 40.0f + static_cast<float>(k));
        }
    }
    rig.Deliver(10, 4, PARAM_OLD_SCHOOL_INT);  // the force input has none
    EXPECT_EQ(StringMachineExciterOf(rig.dut), sm::kForce);
    rig.Deliver(13, 90, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(module_find_parameter_by_id(rig.dut, 49)->param->GetOldSchoolIntValue(), 40);

    // An inversion message of 1 inverts; anything else, 2 included, does not.
    for (float v : {1.0f, 2.0f, 0.0f}) {
        rig.Deliver(93, v, PARAM_OLD_SCHOOL_INT);
        EXPECT_EQ(rig.Get(93), v == 1.0f ? 1.0f : 0.0f) << v;
    }
    // Old-school floats lose their fraction, except where the record's default
    // callback takes the message.
    rig.Deliver(5, 63.9f, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(module_find_parameter_by_id(rig.dut, 5)->param->GetOldSchoolValue(), 63.0f);
    rig.Deliver(16, 63.9f, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_FLOAT_EQ(module_find_parameter_by_id(rig.dut, 16)->param->GetOldSchoolValue(), 63.9f);
}

TEST(StringMachineMessages, InharmonicityReachesTheAllpassWithOrWithoutItsModulator) {
    Rig rig(NewMachine());
    rig.Set(8 + 2743, 1.0f);  // the auto-modulator
    rig.Deliver(8, 4.0f, PARAM_INTERNAL);
    EXPECT_NEAR(StringMachineLoopOf(rig.dut).Allpass(), (1.0 - 5.0) / (1.0 + 5.0), 1e-6);
    rig.Deliver(8, 64, PARAM_OLD_SCHOOL_INT);
    const double x = module_find_parameter_by_id(rig.dut, 8)->param->GetInternalValue() + 2.0;
    EXPECT_NEAR(StringMachineLoopOf(rig.dut).Allpass(), (1.0 - x) / (1.0 + x), 1e-6);
}

// A note on the string machine: gate from `on` to `off`, pitch `pitch` on
// both pitch inputs, velocity `velocity`.
struct Note {
    Note() : rig(NewMachine()) {}
    void Play(double pitch, int64_t on, int64_t off, int64_t total, float velocity = 0.8f) {
        rig.input_fn[1] = [on, off](int64_t f) { return f >= on && f < off ? 1.0f : 0.0f; };
        rig.input_fn[2] = [velocity](int64_t) { return velocity; };
        rig.input_fn[3] = [pitch](int64_t) { return static_cast<float>(pitch); };
        rig.input_fn[4] = [pitch](int64_t) { return static_cast<float>(pitch); };
        rig.Play(total);
    }
    const std::vector<float>& Out() const { return rig.Played(1); }
    Rig rig;
};

TEST(StringMachineSound, SilentUntilTheFirstNoteOn) {
    Note n;
    n.Play(0.0, 20000, 40000, 20000);
    EXPECT_LT(PeakOf(n.Out()), 1e-12);
    EXPECT_EQ(StringMachineLoopOf(n.rig.dut).LoopGain(), 0.0);
}

TEST(StringMachineSound, OutputIsTwiceTheHighPassedFilterEnd) {
    Note n;
    n.rig.Fill(2, 0.0f);
    for (int o : {2, 3}) n.rig.Fill(o, 0.0f);
    n.rig.Out(2)[0] = n.rig.Out(3)[0] = 7.0f;  // never written
    std::vector<double> x;
    std::vector<float> y;
    for (int i = 0; i < 3000; ++i) {
        n.rig.In(1)[0] = i >= 10 && i < 2000 ? 1.0f : 0.0f;
        n.rig.In(2)[0] = 0.8f;
        n.rig.Run(1);
        x.push_back(StringMachineLoopOf(n.rig.dut).FilterEnd());
        y.push_back(n.rig.Out()[0]);
    }
    const double w = 62.8 / kRate;
    double xp = 0, yp = 0, peak = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double ref = ((1 - w) * yp + x[i] - xp) / (1 + w);
        xp = x[i];
        yp = ref;
        EXPECT_NEAR(y[i], 2.0 * ref, 1e-6 + 1e-5 * std::fabs(ref)) << i;
        peak = std::max(peak, std::fabs(ref));
    }
    EXPECT_GT(peak, 1e-3);
    EXPECT_EQ(n.rig.Out(2)[0], 7.0f);
    EXPECT_EQ(n.rig.Out(3)[0], 7.0f);
}

TEST(StringMachineSound, EveryExciterSoundsTheNotesPitch) {
    struct Case {
        const char* name;
        int message_value;
        double pitch;
    };
    for (const Case& c : {Case{"bow", 0, 0.5}, Case{"hammer", 1, 0.0}, Case{"pressed hammer", 2, 0.25},
                          Case{"plectrum", 3, -0.5}}) {
        SCOPED_TRACE(c.name);
        Note n;
        n.rig.Deliver(10, static_cast<float>(c.message_value), PARAM_OLD_SCHOOL_INT);
        n.rig.Set(1, 10.0f);   // a slow decay
        n.rig.Set(56, 0.5f);   // a bow force that grips a string at rest
        n.Play(c.pitch, 100, 8000, 30000);  // heard as it rings after the release
        const double hz = 261.62 * std::pow(2.0, c.pitch);
        EXPECT_GT(Rms(n.Out(), 10000, 16384), 1e-4);
        EXPECT_NEAR(FundamentalHz(n.Out(), 10000, 16384, kRate), hz, hz * 0.02);
    }
}

TEST(StringMachineSound, TheDamperAndTheFingerDampTheString) {
    // Level 0.7 s into a held hammer note, relative to its start (dB).
    auto fall = [](int damper_on, int termination_on) {
        Note n;
        n.rig.Set(1, 10.0f);  // a slow decay of the free string
        n.rig.Deliver(44, static_cast<float>(damper_on), PARAM_OLD_SCHOOL_INT);
        n.rig.Deliver(45, 0, PARAM_OLD_SCHOOL_INT);  // ungated: the damper rests on the string
        n.rig.Deliver(63, static_cast<float>(termination_on), PARAM_OLD_SCHOOL_INT);
        n.rig.Set(69, 1e6f);  // a finger and an anvil that give a little
        n.rig.Set(80, 1e6f);
        n.Play(0.0, 100, 40000, 40000);
        EXPECT_GT(Rms(n.Out(), 200, 2000), 1e-4);
        return RmsDb(n.Out(), 30000, 8000) - RmsDb(n.Out(), 200, 2000);
    };
    const double free_string = fall(0, 0);
    EXPECT_LT(free_string, -10.0);
    EXPECT_LT(fall(1, 0), free_string - 15.0);
    EXPECT_LT(fall(0, 1), free_string - 6.0);
}

TEST(StringMachineSound, ANoteOnKeepsTheRingingStringUnlessASettingReshapedIt) {
    // A first note rings on; a second note with the exciter off either plays
    // on that string or, after a damper setting changed, on a fresh one.
    for (bool reshaped : {false, true}) {
        Note n;
        n.rig.Set(1, 10.0f);
        n.Play(0.0, 100, 2000, 4000);
        n.rig.Deliver(11, 0, PARAM_OLD_SCHOOL_INT);
        if (reshaped) n.rig.Deliver(36, 70, PARAM_OLD_SCHOOL_INT);  // damper velocity
        n.rig.input_fn[1] = [](int64_t f) { return f >= 5000 ? 1.0f : 0.0f; };
        n.rig.Play(6000);
        if (reshaped) {
            EXPECT_LT(PeakOf(n.Out(), 6000), 1e-9);
        } else {
            EXPECT_GT(Rms(n.Out(), 6000, 2000), 1e-4);
        }
    }
}

TEST(StringMachineSound, TheForceInputDrivesTheStringWithoutAGate) {
    Note n;
    n.rig.Deliver(10, 4, PARAM_OLD_SCHOOL_INT);
    n.rig.Set(1, 10.0f);
    n.Play(0.0, 100, 200, 1000, 0.0f);  // a note-on sets the loop's gain and length
    n.rig.input_fn[2] = [](int64_t f) { return f == 3000 ? 1.0f : 0.0f; };
    n.rig.Play(4000);
    EXPECT_LT(PeakOf(n.Out(), 1000, 3000), 1e-9);
    EXPECT_GT(PeakOf(n.Out(), 3000, 5000), 1e-3);
}

TEST(StringMachineSound, AGrowingStringFromTheStateTextNeverReachesTheOutputAsInfinity) {
    Note n;
    LoadBody(n.rig.dut, "string_decay_up -0.1");  // a loop gain well above 1
    n.Play(0.0, 100, 50000, 50000);
    for (float x : n.Out()) ASSERT_TRUE(std::isfinite(x));
}

}  // namespace

}  // namespace strings_test
