/*
 * Drives the guitar amplifier modules through their public message and block interface and checks
 * the sound and inner state that result. Messages set parameters by id, a render pushes samples
 * through the chain, and assertions then read either the output or the chain object. A module
 * starts out needing initialisation, and its first block settles it, so tests about glides render
 * once before sending messages. Comparisons between two modules demand bit-equal output, while
 * tests of tone and distortion measure single frequencies in the last window of a steady sine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modular/type_repository.h"
#include "modules/effects/effects_factories.h"
#include "modules/effects/guitar_amplifier.h"
#include "modules/effects/guitar_amplifier_zr3.h"
#include "modules/effects/velmora_xj3_guitar_amplifier_zr3.h"
#include "tests/modules/effects/amp_rig.h"
#include "tests/support/sound_measures.h"

namespace effects_test {

namespace {

using namespace qvn::effects;

using xj3test::ToneAmplitude;
using xj3test::Db;
using xj3test::Noise;
using xj3test::Sine;

constexpr double kRate = 44100.0;
// A window of 4410 samples holds a whole number of cycles of any multiple of 10 Hz, for example 44
// cycles of 440 Hz. The sines measured here are such multiples, so a harmonic does not leak into
// its neighbours. Keep new test frequencies on that grid.
constexpr size_t kWindow = 4410;  // 10 Hz bins
constexpr int kNormal = GuitarAmplifierZr3Module::kNormal;
constexpr int kBright = GuitarAmplifierZr3Module::kBright;
constexpr int kHot = GuitarAmplifierZr3Module::kHot;

// Zr3 decibel ids.
constexpr int kDrive1 = 2, kPunch1 = 3, kLevel1 = 4, kDrive2 = 5, kGrowl2 = 6, kLevel2 = 7, kEqLow = 8, kEqHigh = 9;
// Added to a decibel parameter's id, this gives the id of its companion, so Channel1Drive at 2 has
// its companion at 2745.
constexpr int kCompanion = 2743;

// The creation text holds the rate, the block size and the instance name, in that order.
t_module* NewZr3() { return create_guitar_amplifier_zr3("44100 1024 amp"); }

// Distortion of a steady sine: harmonics 2..8 against the fundamental, in dB.
double HarmonicsDb(const std::vector<float>& y, double hz) {
    // Measuring the last window leaves the start-up transient out. The signal must hold at least
    // kWindow samples, because the unsigned subtraction would otherwise wrap.
    const size_t first = y.size() - kWindow;
    double e = 0.0;
    // Harmonics are summed as power and the root taken at the end. For 440 Hz the loop reads 880
    // to 3520 Hz.
    for (int k = 2; k <= 8; ++k) {
        const double a = ToneAmplitude(y, first, kWindow, hz * k, kRate);
        e += a * a;
    }
    return Db(std::sqrt(e) / ToneAmplitude(y, first, kWindow, hz, kRate));
}

// Output level of a steady sine at hz, in dB re the input amplitude.
double SineGainDb(AmpRig& amp, double hz, double amplitude) {
    // Three windows are rendered, 13230 samples, and the first two give the filters time to
    // settle. Dividing by the input amplitude makes 0 dB mean unity gain.
    const std::vector<float> y = amp.Render(Sine(hz, amplitude, 3 * kWindow, kRate));
    return Db(ToneAmplitude(y, y.size() - kWindow, kWindow, hz, kRate) / amplitude);
}

TEST(GuitarAmplifierConstruction, RecordParametersAndFixedShapers) {
    struct Case {
        t_module* (*factory)(const char*);
        const char* key;
        int first_decibel_id;
        std::vector<std::string> channels;
    };
    // The plain amplifier has its bite switch at id 2, which moves its eight decibel parameters up
    // by one, to 3 to 10 instead of 2 to 9.
    const Case cases[] = {
        {create_guitar_amplifier_zr3, "guitar_amplifier_zr3", 2, {"Normal", "Bright", "Hot"}},
        {create_guitar_amplifier, "guitar_amplifier", 3, {"Channel 1", "Channel 2"}},
    };
    struct Decibel {
        const char* name;
        float min, max, default_value;
    };
    // The order is part of the check: the index is added to the first decibel id. Index 3,
    // Channel2Drive, is therefore id 5 in the zr3 class and id 6 in the other.
    const Decibel decibels[] = {{"Channel1Drive", -10, 30, 0}, {"Channel1Punch", -12, 12, -10},
                                {"Channel1Level", -20, 10, 0}, {"Channel2Drive", 0, 60, 20},
                                {"Channel2Growl", -12, 12, 0}, {"Channel2Level", -60, 0, 0},
                                {"EqLow", -18, 18, 0},         {"EqHigh", -18, 18, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        t_module* m = c.factory("44100 1024 amp_1");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->n_inputs, 1);
        EXPECT_EQ(m->n_outputs, 1);
        EXPECT_STREQ(m->type_key, c.key);
        EXPECT_STREQ(m->instance_name, "amp_1");
        // The cast is unchecked, so a factory added to the table must build a module derived from
        // this base.
        auto& amp = *static_cast<GuitarAmplifierModuleBase*>(standard_module_of(m));
        // No block has run yet, so the chain still has to be settled.
        EXPECT_TRUE(amp.NeedsInitialisation());

        t_param_link* on_off = module_find_parameter_by_id(m, 65535);
        ASSERT_NE(on_off, nullptr);
        EXPECT_STREQ(on_off->param->GetName(), "OnOff");
        EXPECT_EQ(on_off->param->GetInternalValue(), 1.0f);  // "On"
        EXPECT_EQ(amp.Channel().ValueNames(), c.channels);
        EXPECT_EQ(amp.Channel().Index(), 0);
        for (int i = 0; i < 8; ++i) {
            const Decibel& d = decibels[i];
            t_param_link* link = module_find_parameter_by_id(m, c.first_decibel_id + i);
            ASSERT_NE(link, nullptr) << d.name;
            EXPECT_STREQ(link->param->GetName(), d.name);
            EXPECT_EQ(link->param->GetInternalValue(), d.default_value) << d.name;
            EXPECT_EQ(link->param->GetDisplayKind(), 4) << d.name;
            // The companion is looked up by offset from the shifted id, so this also proves that
            // the two id ranges move together.
            t_param_link* companion = module_find_parameter_by_id(m, c.first_decibel_id + i + kCompanion);
            ASSERT_NE(companion, nullptr) << d.name;
            EXPECT_EQ(std::string(companion->param->GetName()), std::string(d.name) + "_auto_modulator");
        }
        // The ids of the other class stay free, save the bite switch.
        if (c.first_decibel_id == 2) {
            // Id 10 is one past the last zr3 decibel id, 2 + 7 = 9. In the other class it is
            // EqHigh, 3 + 7.
            EXPECT_EQ(module_find_parameter_by_id(m, 10), nullptr);
        } else {
            EXPECT_STREQ(module_find_parameter_by_id(m, 2)->param->GetName(), "Channel1Bite");
        }

        const GuitarAmplifierChain& chain = amp.Chain();
        for (const auto* s : {&chain.Shaper1(), &chain.Shaper2(), &chain.OutputShaper()}) {
            EXPECT_EQ(s->LowOrder(), 7);
            EXPECT_EQ(s->HighOrder(), 1);
        }
        EXPECT_EQ(chain.Shaper3().LowKnee(), -0.15f);
        EXPECT_EQ(chain.Shaper3().HighKnee(), 0.15f);
        EXPECT_EQ(chain.Shaper3().LowLimit(), -1.0f);
        EXPECT_EQ(chain.Shaper3().HighLimit(), 1.0f);
        // Defaults are in effect at once: 20 dB of channel-2 drive (100 in total with the fixed 10).
        EXPECT_NEAR(chain.Drive2().current, 10.0f, 0.01f);
        // No samples remaining means the default was set as a jump. With a glide pending, the
        // first block would start from another gain.
        EXPECT_EQ(chain.Drive2().remaining, 0);
        // The references amp and chain point into this module and must not be used after this
        // call.
        module_free(m);
    }
    // Two words: no name; a text without rate and block size: no module.
    t_module* unnamed = create_guitar_amplifier_zr3("44100 1024");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->instance_name, "");
    module_free(unnamed);
    EXPECT_EQ(create_guitar_amplifier_zr3("amp"), nullptr);
}

TEST(GuitarAmplifierConstruction, RegistrationWiresTheCatalogRowAndTheExtraType) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    // This type has to exist in the repository before the rows are wired, since it is the one
    // counted on top of the catalog rows below.
    repo.GetCategory("Lua Synth Custom Modules")->CreateType("guitar_amplifier_zr3");
    // Every catalog row of the family and the one extra type the repository lists.
    int catalog_rows = 0;
    // Rows with a null catalog factory name add nothing to the expected count.
    for (const ModuleTypeRow& row : effects_module_types()) catalog_rows += row.catalog_factory_name ? 1 : 0;
    EXPECT_EQ(wire_module_type_rows(repo, effects_module_types()), catalog_rows + 1);
    for (const char* key : {"guitar_amplifier", "guitar_amplifier_zr3"}) {
        CModuleType* type = repo.FindType(key);
        ASSERT_NE(type, nullptr) << key;
        EXPECT_TRUE(catalog_factory_available(*type)) << key;
        t_module* m = type->Create("44100 1024 amp");
        ASSERT_NE(m, nullptr) << key;
        // A null result means that no separate text is recorded for the key, and the module must
        // then carry the key itself.
        const char* recorded = catalog_recorded_type_text(key);
        EXPECT_STREQ(m->type_key, recorded ? recorded : key);
        module_free(m);
    }
}

TEST(GuitarAmplifier, SilenceStaysSilentFromTheFirstSampleOnEveryChannel) {
    // Channel 1 stays within 1e-6. Channel 2 amplifies the 1e-7 that primes
    // its coupling high-pass by 100 ahead of the last shapers, so a few 1e-5
    // show there, still over 90 dB down.
    const std::pair<int, double> cases[] = {{kNormal, 1e-6}, {kBright, 1e-6}, {kHot, 5e-5}};
    // The bound differs by channel, and a fresh module is built for each so that no state carries
    // over.
    for (const auto& [channel, bound] : cases) {
        AmpRig amp(NewZr3());
        amp.Set(1, static_cast<float>(channel));
        const std::vector<float> y = amp.Render(std::vector<float>(22050, 0.0f));
        EXPECT_LT(xj3test::PeakOf(y), bound) << channel;
        EXPECT_FALSE(amp.Amp().NeedsInitialisation());
    }
    // A block of no frames still settles the chain.
    AmpRig amp(NewZr3());
    // The first-block work must not depend on there being samples to process.
    amp.rig.Run(0);
    EXPECT_FALSE(amp.Amp().NeedsInitialisation());
}

TEST(GuitarAmplifier, OffPassesTheInputUnchangedAndSwitchingResets) {
    const std::vector<float> x = Noise(2048, 0.8f, 7);
    AmpRig amp(NewZr3());
    amp.Set(65535, 0.0f);
    // Exact equality is meant: off is a copy, with no gain or filter left in the path.
    EXPECT_EQ(amp.Render(x), x);
    EXPECT_FALSE(amp.Amp().NeedsInitialisation());  // the first block settled it even though off

    // Back on: the next block starts from the settled state, as a fresh module does.
    amp.Set(65535, 1.0f);
    // The reset is requested by the switch message itself and carried out by the next block.
    EXPECT_TRUE(amp.Amp().NeedsInitialisation());
    AmpRig fresh(NewZr3());
    EXPECT_EQ(amp.Render(x), fresh.Render(x));
    // Without this check the equality above would also hold for an amplifier that merely passed
    // its input through.
    EXPECT_NE(fresh.Render(x), x);
}

// With a switch fade (the instrument's amplifier, 20 ms) OnOff by message crossfades:
// switched off, the amplifier fades into the input without a step and then
// copies it exactly; switched on, the input fades into an amplifier that
// starts settled, which it then is alone.
TEST(GuitarAmplifier, ASwitchFadeCrossfadesOnOffWithoutAStep) {
    const std::vector<float> x = xj3test::Sine(220.0, 0.5, 4096, 44100.0);
    // Finds the largest jump between neighbouring samples in the range from up to, but not
    // including, to. It starts one later because each sample is compared with the one before it.
    auto largest_step = [](const std::vector<float>& y, size_t from, size_t to) {
        double m = 0.0;
        for (size_t i = from + 1; i < to; ++i) m = std::max(m, std::fabs(double(y[i]) - y[i - 1]));
        return m;
    };
    // The extra word before the name is the fade time in seconds: 0.02 at 44100 Hz is 882 samples,
    // the index used below.
    AmpRig amp(create_velmora_xj3_guitar_amplifier_zr3("44100 1024 0.02 amp"));
    amp.Set(kDrive1, 24.0f);
    const std::vector<float> on = amp.Render(x);
    amp.Set(65535, 0.0f);
    // Switching off must not ask for a reset here, because the fade still needs the running
    // amplifier's sound.
    EXPECT_FALSE(amp.Amp().NeedsInitialisation()) << "it plays on under the fade";
    const std::vector<float> off = amp.Render(x);
    // Joining the renders puts the switch at index 4096, so the step across the boundary is
    // measured too.
    std::vector<float> both(on);
    both.insert(both.end(), off.begin(), off.end());
    // The amplifier's own largest step, taken after its first 1000 samples, is the yardstick. The
    // fade, which ends at 4096 + 882, may exceed it by a fifth at most.
    EXPECT_LE(largest_step(both, 3000, 4096 + 882), 1.2 * largest_step(both, 1000, 4096));
    for (size_t i = 882; i < off.size(); ++i) ASSERT_EQ(off[i], x[i]) << i;

    amp.Set(65535, 1.0f);
    EXPECT_TRUE(amp.Amp().NeedsInitialisation()) << "switched on, it starts settled";
    const std::vector<float> back = amp.Render(x);
    // At the first sample the crossfade still stands at the input side, hence the closeness to x
    // and not to the amplifier.
    EXPECT_NEAR(back[0], x[0], 0.02f) << "from the input";
    AmpRig fresh(NewZr3());
    fresh.Set(kDrive1, 24.0f);
    const std::vector<float> settled = fresh.Render(x);
    // The amplifier hears x from its first sample even while it is being faded in. Its state
    // therefore matches the fresh module's at the same index, and the two agree exactly once the
    // fade is over.
    for (size_t i = 882; i < back.size(); ++i) ASSERT_EQ(back[i], settled[i]) << i;
}

TEST(GuitarAmplifier, ChannelChangeRestartsFromTheSettledState) {
    const std::vector<float> before = Noise(1500, 0.5f, 3);
    const std::vector<float> after = Noise(2048, 0.5f, 4);
    for (int target : {kNormal, kBright, kHot}) {
        AmpRig running(NewZr3());
        // The starting channel must differ from the target, or no change would happen: Hot is the
        // start for Normal and Bright, and Normal the start for Hot.
        running.Set(1, static_cast<float>(target == kHot ? kNormal : kHot));
        // This fills the filters with signal, so anything the change failed to clear would show in
        // the next render.
        running.Render(before);
        running.Set(1, static_cast<float>(target));
        AmpRig fresh(NewZr3());
        fresh.Set(1, static_cast<float>(target));
        EXPECT_EQ(running.Render(after), fresh.Render(after)) << target;
    }
}

TEST(GuitarAmplifier, Zr3ChannelsMatchTheCatalogAmplifier) {
    struct Case {
        int zr3_channel;
        int channel;
        int bite;
    };
    // Normal is channel 0 without bite and Bright is channel 0 with it. Hot is channel 1, where
    // the bite switch makes no difference, so both positions are tried. The last row shows that
    // the index 5, past the three channels, plays as Hot.
    const Case cases[] = {{kNormal, 0, 0}, {kBright, 0, 1}, {kHot, 1, 1}, {kHot, 1, 0}, {5, 1, 0}};
    const std::vector<float> x = Noise(3000, 0.6f, 11);
    const float settings[8] = {6, -3, -2, 30, 4, -6, 5, -4};
    for (const Case& c : cases) {
        AmpRig zr3(NewZr3());
        AmpRig amp(create_guitar_amplifier("44100 1024 amp"));
        zr3.Set(1, static_cast<float>(c.zr3_channel));
        amp.Set(1, static_cast<float>(c.channel));
        amp.Set(GuitarAmplifierModule::kBiteId, static_cast<float>(c.bite));
        for (int i = 0; i < 8; ++i) {
            // The same setting goes to neighbouring ids because of the bite switch: i = 3, a drive
            // of 30 dB, goes to 5 here and to 6 below.
            zr3.Set(2 + i, settings[i]);
            amp.Set(3 + i, settings[i]);
        }
        EXPECT_EQ(zr3.Render(x), amp.Render(x)) << c.zr3_channel;
    }
}

TEST(GuitarAmplifier, BiteSwitchChangesTheChainWithoutReset) {
    const std::vector<float> x = Sine(60.0, 0.05, 8820, kRate);
    AmpRig amp(create_guitar_amplifier("44100 1024 amp"));  // bite on by default
    const std::vector<float> with_bite = amp.Render(x);
    amp.Set(GuitarAmplifierModule::kBiteId, 0.0f);
    // Unlike a channel change, the switch leaves the filter state in place.
    EXPECT_FALSE(amp.Amp().NeedsInitialisation());
    const std::vector<float> without = amp.Render(x);
    // The bite filters cut 60 Hz well down.
    const size_t first = x.size() - kWindow;
    // A factor of 0.3 asks for a cut of at least about 10.5 dB.
    EXPECT_LT(ToneAmplitude(with_bite, first, kWindow, 60.0, kRate),
              0.3 * ToneAmplitude(without, first, kWindow, 60.0, kRate));
}

TEST(GuitarAmplifier, QuietSinePassesNearlyCleanLoudSineSaturates) {
    struct Case {
        const char* what;
        int channel;
        int drive_id;
        float drive;
        double amplitude;
        double max_harmonics_db;  // NAN: no bound
        double min_harmonics_db;
        double max_peak;
    };
    const Case cases[] = {
        {"quiet normal", kNormal, kDrive1, 0, 0.01, -40, NAN, 0.05},
        {"loud normal driven", kNormal, kDrive1, 30, 1.0, NAN, -15, 1.2},
        {"loud bright driven", kBright, kDrive1, 30, 1.0, NAN, -15, 1.2},
        {"hot full drive", kHot, kDrive2, 60, 1.0, NAN, -15, 1.2},
    };
    for (const Case& c : cases) {
        AmpRig amp(NewZr3());
        amp.Set(1, static_cast<float>(c.channel));
        amp.Set(c.drive_id, c.drive);
        const std::vector<float> y = amp.Render(Sine(440.0, c.amplitude, 3 * kWindow, kRate));
        const double h = HarmonicsDb(y, 440.0);
        // A comparison with NAN is false, so an absent bound has to be skipped or the expectation
        // would fail.
        if (!std::isnan(c.max_harmonics_db)) {
            EXPECT_LT(h, c.max_harmonics_db) << c.what;
        }
        if (!std::isnan(c.min_harmonics_db)) {
            EXPECT_GT(h, c.min_harmonics_db) << c.what;
        }
        EXPECT_LT(xj3test::PeakOf(y), c.max_peak) << c.what;
        // Guards against a chain that meets the peak limit by going silent: at least a tenth of
        // the input amplitude must survive at the fundamental.
        EXPECT_GT(ToneAmplitude(y, y.size() - kWindow, kWindow, 440.0, kRate), 0.1 * c.amplitude) << c.what;
    }
    // More drive, more harmonics (channel 2 with the level kept down).
    double previous = -1e9;
    // Each further 30 dB of drive must raise the harmonics by more than 3 dB. The input is only
    // 0.003, so 60 dB brings it to 3 before any other gain, and the steps run from mild to strong
    // shaping.
    for (float drive : {0.0f, 30.0f, 60.0f}) {
        AmpRig amp(NewZr3());
        amp.Set(1, static_cast<float>(kHot));
        amp.Set(kDrive2, drive);
        const double h = HarmonicsDb(amp.Render(Sine(440.0, 0.003, 3 * kWindow, kRate)), 440.0);
        EXPECT_GT(h, previous + 3.0) << drive;
        previous = h;
    }
}

TEST(GuitarAmplifier, ToneControlsShapeTheSpectrum) {
    // Level changes of quiet sines through channel 1 (nearly linear there),
    // each setting against the defaults.
    struct Case {
        const char* what;
        int channel;
        int id;
        float value;
        double hz;
        double min_db;
        double max_db;
    };
    // The bounds are changes from the defaults, not absolute gains. Punch defaults to -10 dB, so
    // setting it to 12 is a change of 22 dB, hence the range 18 to 22.5. The bright rows set
    // Level1 to its default of 0, so the channel alone makes the difference.
    const Case cases[] = {
        {"low eq lifts the bass", kNormal, kEqLow, 18, 40, 12, 18.5},
        {"low eq leaves the treble", kNormal, kEqLow, 18, 8000, -1, 1},
        {"low eq cuts the bass", kNormal, kEqLow, -18, 40, -18.5, -10},
        {"high eq lifts the treble", kNormal, kEqHigh, 18, 15000, 10, 18.5},
        {"high eq leaves the bass", kNormal, kEqHigh, 18, 60, -1, 1},
        {"punch boosts 700 Hz", kNormal, kPunch1, 12, 700, 18, 22.5},
        {"punch leaves the bass", kNormal, kPunch1, 12, 40, -0.5, 2},
        {"level 1 scales", kNormal, kLevel1, -20, 1000, -21, -15},
        {"bright thins the bass", kBright, kLevel1, 0, 60, -40, -8},
        {"bright lifts the treble", kBright, kLevel1, 0, 6000, 1.5, 4},
    };
    for (const Case& c : cases) {
        // The reference stays on the Normal channel with default settings, also for the rows that
        // tune Bright.
        AmpRig reference(NewZr3());
        AmpRig tuned(NewZr3());
        tuned.Set(1, static_cast<float>(c.channel));
        tuned.Set(c.id, c.value);
        const double change = SineGainDb(tuned, c.hz, 0.01) - SineGainDb(reference, c.hz, 0.01);
        EXPECT_GT(change, c.min_db) << c.what;
        EXPECT_LT(change, c.max_db) << c.what;
    }
}

TEST(GuitarAmplifier, ShelfGainsFollowTheirRules) {
    AmpRig amp(NewZr3());
    // A live view of the chain: the gains are read straight after each message, without rendering
    // a block.
    const GuitarAmplifierChain& chain = amp.Amp().Chain();
    amp.Set(kEqLow, 18);
    // 18 dB is a factor of 10^(18/20), about 7.94, still under the upper limit.
    EXPECT_NEAR(chain.EqLowGain(), 7.94f, 0.02f);
    // The message value stays at 18, so the sum is 1018 dB, and the gain stops at 10, which is 20
    // dB. The lower limit of 0.0001 is -80 dB.
    amp.Set(kEqLow + kCompanion, 1000);  // modulation cannot push it past 10 ...
    EXPECT_EQ(chain.EqLowGain(), 10.0f);
    amp.Set(kEqLow + kCompanion, -1000);  // ... nor below 0.0001
    EXPECT_EQ(chain.EqLowGain(), 0.0001f);
    // Growl cuts only the low shelf; the high shelf only ever lifts.
    amp.Set(kGrowl2, -12);
    // At -12 dB of growl the high shelf rests at unity, while 6 dB below gives 10^(6/20), about
    // 1.995.
    EXPECT_EQ(chain.GrowlHighGain(), 1.0f);
    amp.Set(kGrowl2, 6);
    EXPECT_NEAR(chain.GrowlHighGain(), 1.995f, 0.005f);
}

TEST(GuitarAmplifier, MessagesGlideStateLoadsJump) {
    AmpRig amp(NewZr3());
    // The first block uses up the initialisation, so the messages that follow meet a running
    // chain.
    amp.Render(std::vector<float>(64, 0.0f));
    const GuitarAmplifierChain& chain = amp.Amp().Chain();

    amp.Set(kDrive1, 10);  // by message: a 1 ms glide (44 samples at 44.1 kHz)
    // No frame has run since the message, so the gain is still the 1.0 of the 0 dB default, and 10
    // dB sets the target at 3.1623.
    EXPECT_EQ(chain.Drive1().current, 1.0f);
    EXPECT_NEAR(chain.Drive1().target, 3.1623f, 0.003f);
    EXPECT_EQ(chain.Drive1().remaining, 44);
    // 43 of the 44 samples leave the glide one short. The single frame after it must land on the
    // target exactly, with no rounding left over.
    amp.Render(std::vector<float>(43, 0.0f));
    EXPECT_LT(chain.Drive1().current, chain.Drive1().target);
    amp.Render(std::vector<float>(1, 0.0f));
    EXPECT_EQ(chain.Drive1().current, chain.Drive1().target);

    // The companion adds its decibels to the value.
    amp.Set(kDrive1 + kCompanion, -10);
    // 10 dB from the value and -10 dB from the companion add up to 0 dB, a gain of 1.
    EXPECT_NEAR(chain.Drive1().target, 1.0f, 0.002f);

    // From a state text: at once.
    std::istringstream state("Channel2Level -20\nChannel1Level 6\n}\n");
    amp.rig.dut->load_state(amp.rig.dut, state);
    EXPECT_NEAR(chain.Level2().current, 0.1f, 0.0005f);
    EXPECT_EQ(chain.Level2().remaining, 0);
    EXPECT_NEAR(chain.Level1().current, 1.995f, 0.003f);
    EXPECT_FALSE(amp.Amp().NeedsInitialisation());  // parameter values survive, no reset
}

TEST(GuitarAmplifier, ExtremeParametersAndInputsNeverGiveNonFiniteOutput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Input {
        const char* what;
        std::vector<float> x;
    };
    // 1e-40 lies below the smallest normal float, about 1.2e-38, so this input is made of
    // denormals.
    std::vector<float> alternating(2048), specials(2048), denormal(2048, 1e-40f);
    // Neighbouring samples differ by 6e38, more than a float can hold, so even a plain difference
    // inside a filter overflows to infinity.
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = (i & 1) ? 3e38f : -3e38f;
    for (size_t i = 0; i < specials.size(); ++i) specials[i] = (i % 3 == 0) ? nan : (i % 3 == 1 ? inf : -inf);
    const Input inputs[] = {{"huge", alternating}, {"nan and inf", specials}, {"denormal", denormal},
                            {"noise", Noise(2048, 1.0f, 5)}};
    // The values are finite, but a parameter and its companion both at 3e38 add up to infinity in
    // float, so the limits on the gains have to cope with that too.
    const float extremes[] = {1e6f, -1e6f, 3e38f, -3e38f};
    for (int channel : {kNormal, kBright, kHot}) {
        for (float extreme : extremes) {
            for (const Input& in : inputs) {
                AmpRig amp(NewZr3());
                amp.Set(1, static_cast<float>(channel));
                for (int id = kDrive1; id <= kEqHigh; ++id) {
                    amp.Set(id, extreme);
                    amp.Set(id + kCompanion, extreme);
                }
                const std::vector<float> y = amp.Render(in.x);
                bool finite = true;
                // The flag gathers over the whole render, so a failure is reported once per
                // combination and not for each sample.
                for (float v : y) finite &= std::isfinite(v);
                EXPECT_TRUE(finite) << in.what << " channel " << channel << " extreme " << extreme;
                // Back to ordinary settings and input: the chain still plays.
                for (int id = kDrive1; id <= kEqHigh; ++id) {
                    // The companions go back to zero as well, since a leftover 3e38 there would
                    // still be added to the value. Zero is not the default for all of them: Punch
                    // starts at -10 and Channel2Drive at 20.
                    amp.Set(id, 0);
                    amp.Set(id + kCompanion, 0);
                }
                const std::vector<float> z = amp.Render(Sine(440.0, 0.1, 8820, kRate));
                for (float v : z) finite &= std::isfinite(v);
                EXPECT_TRUE(finite) << in.what << " channel " << channel << " extreme " << extreme;
                // Finite output alone could be silence, so the sine must also come through. A
                // filter still holding a NaN from the first render would fail here or in the
                // finite check.
                EXPECT_GT(ToneAmplitude(z, z.size() - kWindow, kWindow, 440.0, kRate), 1e-3) << in.what;
            }
        }
    }
}

TEST(GuitarAmplifier, OversamplingKeepsAliasesBelowAHighSineDown) {
    // A loud 9 kHz sine: the shapers' harmonics at 36 and 45 kHz would fold to
    // 8.1 kHz and 900 Hz at the base rate; little may reach the band below
    // the sine. (Driven into hard clipping, harmonics past the oversampled
    // Nyquist frequency fold even at 4x, so the cases keep moderate drive.)
    struct Case {
        int channel;
        int drive_id;
        float drive;
        double max_db;
    };
    // Hot gets the looser bound, and its drive is set to 0, below the default of 20 dB.
    const Case cases[] = {{kNormal, kDrive1, 0, -60}, {kBright, kDrive1, 0, -60}, {kHot, kDrive2, 0, -48}};
    for (const Case& c : cases) {
        AmpRig amp(NewZr3());
        amp.Set(1, static_cast<float>(c.channel));
        amp.Set(c.drive_id, c.drive);
        const std::vector<float> y = amp.Render(Sine(9000.0, 0.5, 3 * kWindow, kRate));
        const size_t first = y.size() - kWindow;
        const double fundamental = ToneAmplitude(y, first, kWindow, 9000.0, kRate);
        // The levels below are taken relative to the fundamental, so it must be clearly present
        // before they mean anything.
        ASSERT_GT(fundamental, 0.05) << c.channel;
        // The in-band second harmonic shows the sine is being shaped at all.
        EXPECT_GT(ToneAmplitude(y, first, kWindow, 18000.0, kRate), 0.01 * fundamental) << c.channel;
        // The band stops at 8500 Hz to keep clear of the 9 kHz sine, yet covers both folded tones.
        // The third harmonic, 27 kHz, would fold to 17.1 kHz and is not counted. The root turns
        // energy into an amplitude that can be set against the fundamental.
        const double below = std::sqrt(xj3test::BandEnergy(y, first, kWindow, 100.0, 8500.0, 100.0, kRate));
        EXPECT_LT(Db(below / fundamental), c.max_db) << c.channel;
    }
}

}  // namespace

}  // namespace effects_test
