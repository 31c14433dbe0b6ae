// "plektor_midi_to_cv": pitch with fret intonation, gates and pulses held to
// their frames, slide steps with fret clicks, the wheel modes, aftertouch,
// keyswitch overrides, the chord-box readout, and six guitar strings driven
// through its signal outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/midi_event.h"
#include "modular/type_repository.h"
#include "modules/module_families.h"
#include "modular/wires.h"
#include "modules/chords/plektor_midi_to_cv.h"
#include "modules/strings/guitar_string.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace chords_test {

using namespace qvn::chords;
using xj3test::Rig;

namespace {

using M = PlektorMidiToCvModule;

// Output port of signal k (1..7) of string s (0..5).
int Port(int s, int k) { return 7 * s + k; }

struct Cv {
    Cv() : rig(create_plektor_midi_to_cv("44100 1024 cv")) {}
    float At(int s, int k, int64_t frame) const { return rig.Played(Port(s, k))[static_cast<size_t>(frame)]; }
    // A pitch-wheel event on the control channel at `value` of its upward range (-1..1).
    void Wheel(int64_t offset, double value) {
        const int raw = 8192 + static_cast<int>(std::lround(value * (value >= 0 ? 8191.0 : 8192.0)));
        rig.Send(offset, 0xE6, raw & 127, raw >> 7);
    }
    Rig rig;
};

TEST(PlektorMidiToCv, NotesGivePitchWithIntonationVelocityAndADampedGate) {
    Cv c;
    ASSERT_NE(c.rig.dut, nullptr);
    c.rig.Send(100, 0x90, 67, 100);  // string 1, fret 3
    c.rig.Send(700, 0xB6, 38, 0);    // string 1 no longer damped
    c.rig.Send(900, 0x80, 67, 0);
    c.rig.Play(1024);
    EXPECT_EQ(c.At(0, 5, 99), 0.0f);
    EXPECT_FLOAT_EQ(c.At(0, 5, 100), 7.0f / 12.0f + 0.0016667f);
    EXPECT_FLOAT_EQ(c.At(0, 5, 1023), 7.0f / 12.0f + 0.0016667f);
    EXPECT_EQ(c.At(0, 7, 99), 0.0f);
    EXPECT_FLOAT_EQ(c.At(0, 7, 100), 100.0f / 127.0f);
    EXPECT_EQ(c.At(0, 2, 699), 0.0f);  // strings start damped
    EXPECT_EQ(c.At(0, 2, 700), 1.0f);
    EXPECT_EQ(c.At(0, 2, 899), 1.0f);
    EXPECT_EQ(c.At(0, 2, 900), 0.0f);
    EXPECT_EQ(c.At(0, 1, 500), 1.0f);  // enabled while the common flag is off

    // Open strings sit exactly on their note, whatever vibrato is asked for.
    Cv open;
    open.rig.Set(M::kVibratoDepth, 0.5f);
    open.rig.Send(0, 0xB6, 1, 127);  // full modulation wheel
    open.rig.Send(0, 0x90, 64, 100);
    open.rig.Send(0, 0x91, 62, 100);  // string 2, fret 3: vibrates
    open.rig.Play(8192);
    EXPECT_EQ(open.At(0, 5, 4000), 4.0f / 12.0f);
    double open_swing = 0.0, fretted_swing = 0.0;
    for (int64_t f = 1000; f < 8192; ++f) {
        open_swing = std::max(open_swing, std::fabs(double(open.At(0, 6, f))));
        fretted_swing = std::max(fretted_swing, std::fabs(double(open.At(1, 6, f))));
    }
    EXPECT_EQ(open_swing, 0.0);
    EXPECT_GT(fretted_swing, 0.01);
}

TEST(PlektorMidiToCv, PulsesLandOnTheirFrameOnly) {
    Cv c;
    c.rig.Send(10, 0xB6, 30, 90);   // string hit, string 1
    c.rig.Send(20, 0xB6, 45, 70);   // hammer-on, string 2
    c.rig.Send(30, 0xB6, 46, 0);    // value 0: no pulse, but the velocity
    c.rig.Play(1024);
    for (int64_t f = 0; f < 1024; ++f) {
        ASSERT_EQ(c.At(0, 3, f), f == 10 ? 1.0f : 0.0f) << f;
        ASSERT_EQ(c.At(1, 4, f), f == 20 ? 1.0f : 0.0f) << f;
        ASSERT_EQ(c.At(2, 4, f), 0.0f) << f;
    }
    EXPECT_FLOAT_EQ(c.At(0, 7, 10), 90.0f / 127.0f);
    EXPECT_FLOAT_EQ(c.At(2, 7, 30), 0.0f);
}

TEST(PlektorMidiToCv, SlideModeStepsWholeSemitonesWithAFretClick) {
    Cv c;
    c.rig.Set(M::kPitchWheelMode, 1);  // Slide
    c.rig.Set(M::kPitchBendRange, 2);
    c.rig.Send(0, 0x91, 62, 100);  // string 2, fret 3
    c.Wheel(100, 0.25);            // 2 x 0.25 = 0.5: below the step
    c.Wheel(300, 0.5);             // one semitone up
    c.Wheel(600, 0.0);             // back
    c.rig.Play(1024);
    const float base = 2.0f / 12.0f + 0.0016667f;
    EXPECT_FLOAT_EQ(c.At(1, 5, 299), base);
    EXPECT_FLOAT_EQ(c.At(1, 5, 300), 2.0f / 12.0f + 1.0f / 12.0f + 0.00083333f);  // fret 4
    EXPECT_FLOAT_EQ(c.At(1, 5, 600), base);
    std::vector<int64_t> clicks;
    for (int64_t f = 0; f < 1024; ++f)
        if (c.At(1, 4, f) == 1.0f) clicks.push_back(f);
    EXPECT_EQ(clicks, (std::vector<int64_t>{300, 600}));
    EXPECT_FLOAT_EQ(c.At(1, 7, 300), 8.0f / 127.0f);
    EXPECT_EQ(c.At(3, 4, 300), 0.0f);  // a free string does not click
    EXPECT_EQ(c.At(1, 6, 1000), 0.0f);  // the slide is no bend
}

TEST(PlektorMidiToCv, WheelModesChooseWhichStringsBend) {
    struct Case {
        int mode;
        int picked;  // controller 53 value
        std::vector<bool> bends;
    } cases[] = {
        {0, 0, {true, false, false, false, false, false}},  // Bend: the picked string
        {0, 9, {false, false, false, false, false, true}},  // a pick above 5 is string 6
        {2, 0, {true, true, true, true, true, true}},       // Tremolo Bar: all of them
    };
    for (const Case& k : cases) {
        Cv c;
        c.rig.Set(M::kPitchWheelMode, static_cast<float>(k.mode));
        c.rig.Send(0, 0xB6, 53, k.picked);
        c.Wheel(10, 1.0);
        c.rig.Play(2048);
        for (int s = 0; s < 6; ++s) {
            const float y = c.At(s, 6, 2000);
            // One semitone of range: 1/12 octave before shaping.
            EXPECT_EQ(y != 0.0f, k.bends[s]) << "mode " << k.mode << " string " << s;
            if (k.bends[s]) {
                EXPECT_NEAR(y, ShapeModulation(1.0f / 12.0f), 1e-6);
            }
        }
    }
}

TEST(PlektorMidiToCv, AftertouchAboveTheThresholdBendsThePickedString) {
    Cv c;
    c.rig.Set(M::kAfterTouchThreshold, 4);  // "64"
    c.rig.Send(0, 0xD6, 96, 0);
    c.rig.Play(2048);
    const float expected = (96.0f / 127.0f - 64.0f / 127.0f) / (1.0f - 64.0f / 127.0f) / 12.0f;
    EXPECT_NEAR(c.At(0, 6, 2000), ShapeModulation(expected), 1e-6);
    EXPECT_EQ(c.At(1, 6, 2000), 0.0f);

    // Trigger mode: crossing the threshold starts the envelope once.
    Cv t;
    t.rig.Set(M::kAfterTouchMode, 1);
    t.rig.Set(M::kAfterTouchThreshold, 4);
    t.rig.Send(0, 0xD6, 10, 0);
    t.rig.Send(100, 0xD6, 70, 0);
    t.rig.Play(44100 / 10);  // the attack
    const float peak = t.At(0, 6, 44100 / 10 - 1);
    EXPECT_GT(peak, ShapeModulation(0.8f / 12.0f));
    t.rig.Send(0, 0xD6, 90, 0);  // still above: no new start
    t.rig.Play(44100 * 35 / 100);
    EXPECT_LT(std::fabs(t.rig.Played(6).back()), 1e-4f);  // decayed to nothing
}

TEST(PlektorMidiToCv, KeyswitchesOverrideTheWheelAndTheVibrato) {
    Cv c;
    c.rig.Send(0, 0x97, 16, 100);  // the wheel bends every string by up to an octave
    c.Wheel(10, 0.5);
    c.rig.Play(2048);
    const float bend = 4096.0f / 8191.0f;
    for (int s = 0; s < 6; ++s) EXPECT_NEAR(c.At(s, 6, 2000), ShapeModulation(bend), 1e-6) << s;
    c.rig.Send(0, 0x87, 16, 0);  // released: back to bending the picked string by a semitone
    c.rig.Play(2048);
    EXPECT_NEAR(c.rig.Played(6).back(), ShapeModulation(bend / 12.0f), 1e-6);
    EXPECT_EQ(c.rig.Played(Port(1, 6)).back(), 0.0f);
}

TEST(PlektorMidiToCv, TheChordBoxShowsFretsFromTheLowestOne) {
    Cv c;
    c.rig.Send(0, 0x90, 69, 100);  // string 1, fret 5
    c.rig.Send(0, 0x91, 64, 100);  // string 2, fret 5
    c.rig.Send(0, 0x92, 62, 100);  // string 3, fret 7
    c.rig.Play(512);
    std::vector<float> shown(27, -1.0f);
    for (size_t i = 0; i < c.rig.writer.messages.size(); ++i) {
        const int id = c.rig.writer.messages[i].param_id;
        if (id >= 20 && id <= 26) shown[static_cast<size_t>(id)] = c.rig.writer.Value(i);
    }
    EXPECT_EQ(std::vector<float>(shown.begin() + 20, shown.end()),
              (std::vector<float>{1, 1, 3, -1, -1, -1, 5}));  // untouched strings keep their 5, unposted
}

TEST(PlektorMidiToCv, OutputsAreSignalPortsThatDriveGuitarStrings) {
    t_module* cv = create_plektor_midi_to_cv("44100 1024 cv");
    ASSERT_NE(cv, nullptr);
    EXPECT_TRUE(cv->inputs[0]->is_event);
    for (int i = 0; i < cv->n_outputs; ++i) ASSERT_FALSE(cv->outputs[i]->is_event) << i;

    // Six strings behind the module; a strum of hits 551 frames apart.
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    t_module* source = module_alloc(0);
    module_init(source, 0, 1);
    module_set_output_events(source, 1);
    module_add_child(root, source);
    module_add_child(root, cv);
    ASSERT_EQ(connect_ports(source, 1, cv, 1), 1);
    std::vector<t_module*> strings;
    t_module* sink = module_alloc(0);
    module_init(sink, 6, 0);
    for (int s = 0; s < 6; ++s) {
        t_module* g = create_guitar_string("44100 1024 0 gs");
        ASSERT_NE(g, nullptr);
        module_add_child(root, g);
        for (int k = 1; k <= 7; ++k) ASSERT_EQ(connect_ports(cv, Port(s, k), g, k), 1) << last_connection_message();
        strings.push_back(g);
    }
    module_add_child(root, sink);
    for (int s = 0; s < 6; ++s) connect_ports(strings[static_cast<size_t>(s)], 1, sink, s + 1);
    constexpr int32_t kFrames = 512;
    t_buffer_pool* pool = buffer_pool_new(kFrames);
    module_tree_bind_buffers(pool, root);

    MidiEventList* events = module_output_events(source, 1);
    static constexpr int kChord[6] = {64, 60, 55, 52, 48, 40};  // C major, open top string
    for (int s = 0; s < 6; ++s) events->Add(0, static_cast<uint8_t>(0x90 + s), kChord[s], 100);
    events->Add(0, 0xB6, 37, 0);  // lift the dampers
    for (int s = 0; s < 6; ++s) events->Add(static_cast<uint32_t>(200 + 551 * s), 0xB6, 35 - s, 100);  // low to high
    std::vector<std::vector<float>> sound(6);
    for (int block = 0; block < 20; ++block) {
        cv->process(cv, kFrames);
        for (int s = 0; s < 6; ++s) {
            t_module* g = strings[static_cast<size_t>(s)];
            g->process(g, kFrames);
            const float* out = module_output_buffer(g, 1);
            sound[static_cast<size_t>(s)].insert(sound[static_cast<size_t>(s)].end(), out, out + kFrames);
        }
        buffer_pool_advance_events(pool, kFrames);
    }
    std::vector<double> onsets;
    for (int s = 5; s >= 0; --s) {
        const double at = xj3test::OnsetSeconds(sound[static_cast<size_t>(s)], 0, 44100.0, 0.05) * 44100.0;
        onsets.push_back(at);
    }
    // The string's own pluck takes a few milliseconds to build; the hits' spacing is kept exactly.
    EXPECT_GE(onsets[0], 200.0);
    EXPECT_LT(onsets[0], 200.0 + 441.0);
    for (size_t i = 1; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i] - onsets[i - 1], 551.0, 2.0) << i;
    module_free(root);
    buffer_pool_free(pool);
}

TEST(PlektorMidiToCv, TheCatalogRowsOfTheFamilyAreBuiltByKey) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    register_module_families(repo);
    struct Case {
        const char* key;
        int32_t inputs, outputs;
    } cases[] = {{"plektor_midi_to_cv", 1, 42}, {"plektor_keyswitch", 1, 2}};
    for (const Case& c : cases) {
        QVNModuleTypeUse* type = repo.FindType(c.key);
        ASSERT_NE(type, nullptr) << c.key;
        EXPECT_TRUE(catalog_factory_available(*type)) << c.key;
        const std::string text = "44100 1024 " + default_construction_arguments(*type) + "m";
        t_module* m = type->Create(text.c_str());
        ASSERT_NE(m, nullptr) << c.key;
        EXPECT_EQ(m->n_inputs, c.inputs);
        EXPECT_EQ(m->n_outputs, c.outputs);
        EXPECT_EQ(static_cast<uint32_t>(m->n_outputs), type->GetOutputCount());
        module_free(m);
    }
}

}  // namespace

}  // namespace chords_test
