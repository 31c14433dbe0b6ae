// "felmark_modulation_hub": gate and pitches from the synth's MIDI. Its own
// test binary: the hub is built on the keyboard family's MIDI input base,
// so it links the whole engine.
#include <gtest/gtest.h>

#include "modular/midi_event.h"
#include "modules/electric_piano/felmark_modulation_hub.h"
#include "modules/electric_piano/mallet_helpers.h"
#include "tests/support/module_rig.h"

namespace electric_piano_test {

namespace {

using xj3test::Rig;

enum { kGateSource = 1, kTuneSource, kBendRange, kFixedPitch, kTranspose, kFineTranspose, kDetune };

// Owns both the module under test and the MIDI input it reads; the destructor frees the input.
// Gate and pitches are read from the latest block run, at a frame within it.
struct Hub {
    Hub() : rig(create_felmark_modulation_hub("48000 1024 hub")), midi(midi_input_new()) {}
    ~Hub() { midi_input_free(midi); }
    // One block: the events go in through attach kind 0, inputs are 0.
    void Block(std::initializer_list<MidiEvent> events, int frames = 64) {
        // The list is emptied first, or the events of the block before would be played a second
        // time. The input has to be attached before the run that is to see its events.
        midi->events.Clear();
        for (const MidiEvent& e : events) midi->events.AddEvent(e);
        rig.dut->attach(rig.dut, ATTACH_MIDI_INPUT, reinterpret_cast<intptr_t>(midi), intptr_t{0});
        rig.Fill(1, 0.0f, frames);
        rig.Fill(2, 0.0f, frames);
        rig.Run(frames);
    }
    float Gate(int i = 0) const { return rig.Out(1)[i]; }
    float Pitch1(int i = 0) const { return rig.Out(2)[i]; }
    float Pitch2(int i = 0) const { return rig.Out(3)[i]; }
    Rig rig;
    t_midi_input* midi;
};

// The status bytes used here are for the first MIDI channel: 0x90 note on, 0x80 note off, 0xB0
// controller (64 is the sustain pedal), 0xE0 pitch bend. The frame is the event's offset within
// its block.
MidiEvent Ev(uint32_t frame, uint8_t status, uint8_t d1, uint8_t d2) { return MidiEvent{frame, status, d1, d2, 0, 0.0f}; }
MidiEvent On(int key, uint32_t frame = 0) { return Ev(frame, 0x90, static_cast<uint8_t>(key), 100); }
MidiEvent Off(int key, uint32_t frame = 0) { return Ev(frame, 0x80, static_cast<uint8_t>(key), 64); }
MidiEvent Pedal(bool down) { return Ev(0, 0xB0, 64, down ? 127 : 0); }

// No MIDI input is attached here: the gate is 1 without a key, and the two inputs come out as the
// two pitches.
TEST(FelmarkModulationHub, DefaultsGiveAGateAndTheFixedPitch) {
    Hub hub;
    hub.rig.Fill(1, 0.25f, 64);
    hub.rig.Fill(2, -0.5f, 64);
    hub.rig.Run(64);
    EXPECT_EQ(hub.Gate(), 1.0f);
    EXPECT_EQ(hub.Pitch1(10), 0.25f);
    EXPECT_EQ(hub.Pitch2(10), -0.5f);
}

// Pitches are in octaves from key 60, so key 72 gives 1 and 12 semitones of transposition add
// another. Detune is added to the first pitch and taken from the second: 1.05 and 0.95.
TEST(FelmarkModulationHub, KeysTransposeAndDetune) {
    struct {
        float transpose, detune;
        float p1, p2;
    } cases[] = {{0.0f, 0.0f, 1.0f, 1.0f}, {12.0f, 0.0f, 2.0f, 2.0f}, {0.0f, 0.05f, 1.05f, 0.95f}};
    for (const auto& c : cases) {
        Hub hub;
        for (auto [id, v] : {std::pair{kTuneSource, 1.0f}, {kTranspose, c.transpose}, {kDetune, c.detune}}) {
            module_find_parameter_by_id(hub.rig.dut, id)->param->SetInternalValue(v);
        }
        hub.rig.dut->reset(hub.rig.dut);
        hub.Block({On(72)});
        EXPECT_NEAR(hub.Pitch1(5), c.p1, 1e-5f);
        EXPECT_NEAR(hub.Pitch2(5), c.p2, 1e-5f);
    }
}

TEST(FelmarkModulationHub, HighestKeyLeadsAndTheLastPitchStays) {
    Hub hub;
    hub.rig.Set(kTuneSource, 1.0f);
    hub.rig.Set(kGateSource, 1.0f);
    // Events act at their own frame: up to frame 9 key 60 leads with pitch 0, and from frame 10
    // key 67 leads with 7 / 12.
    hub.Block({On(60), On(67, 10)});
    EXPECT_NEAR(hub.Pitch1(9), 0.0f, 1e-6f);
    EXPECT_NEAR(hub.Pitch1(10), 7.0f / 12.0f, 1e-6f);
    hub.Block({On(67)});  // a second note-on of a held key changes nothing
    EXPECT_EQ(hub.rig.Object<qvn::electric_piano::FelmarkModulationHub>().SoundingCount(), 2);
    hub.Block({Off(67)});
    EXPECT_NEAR(hub.Pitch1(), 0.0f, 1e-6f);
    EXPECT_EQ(hub.Gate(), 1.0f);
    // With the last key up the gate closes, but the pitch stays where it was, so a release tail
    // keeps its tune.
    hub.Block({Off(60)});
    EXPECT_NEAR(hub.Pitch1(), 0.0f, 1e-6f);
    EXPECT_EQ(hub.Gate(), 0.0f);
}

TEST(FelmarkModulationHub, SustainKeepsThePitchUntilTheNextNote) {
    Hub hub;
    hub.rig.Set(kTuneSource, 1.0f);
    hub.rig.Set(kGateSource, 1.0f);
    hub.Block({On(60), On(72), Pedal(true)});
    // The pedal keeps key 72 sounding after its release, so it still leads with a pitch of one
    // octave.
    hub.Block({Off(72)});
    EXPECT_NEAR(hub.Pitch1(), 1.0f, 1e-6f);
    hub.Block({Pedal(false)});
    EXPECT_NEAR(hub.Pitch1(), 1.0f, 1e-6f);  // not recomputed by the pedal
    EXPECT_EQ(hub.Gate(), 1.0f);             // 60 still down
    hub.Block({Off(60)});
    EXPECT_EQ(hub.Gate(), 0.0f);
    // Controller 120 is "all sound off": it must leave no key counted as sounding.
    hub.Block({Ev(0, 0xB0, 120, 0)});
    EXPECT_EQ(hub.rig.Object<qvn::electric_piano::FelmarkModulationHub>().SoundingCount(), 0);
}

TEST(FelmarkModulationHub, BendGlidesOverAMillisecondWithinItsRange) {
    struct {
        uint8_t d1, d2;
        float octaves;
    } cases[] = {{127, 127, 2.0f / 12.0f}, {0, 0, -2.0f / 12.0f}, {0, 64, 0.0f}};
    // The bend is a 14-bit value, d1 + 128 * d2, with its centre at 64 * 128 = 8192. Both ends,
    // 16383 and 0, must give the full range, although there is one step less above the centre than
    // below.
    for (const auto& c : cases) {
        Hub hub;
        hub.rig.Set(kTuneSource, 1.0f);
        hub.rig.Set(kBendRange, 2.0f);
        hub.Block({On(60)});
        hub.Block({Ev(0, 0xE0, c.d1, c.d2)}, 64);
        EXPECT_NEAR(hub.Pitch1(0), 0.0f, 1e-6f);
        // A millisecond is 48 frames at 48000 Hz, so frame 24 is half way and frame 48 is on the
        // target.
        EXPECT_NEAR(hub.Pitch1(24), 0.5f * c.octaves, 1e-5f);
        EXPECT_FLOAT_EQ(hub.Pitch1(48), c.octaves);
        // A change of range reaches the bend target at once when loaded.
        module_find_parameter_by_id(hub.rig.dut, kBendRange)->param->SetInternalValue(24.0f);
        hub.rig.dut->parameter_changed(hub.rig.dut, kBendRange, PARAM_CHANGED_LOADED);
        // No new bend event comes in, so the hub has to remember the bend: at full bend the pitch
        // goes from 2 / 12 to 24 / 12 octaves.
        hub.Block({});
        EXPECT_FLOAT_EQ(hub.Pitch1(0), c.octaves * 12.0f);
    }
}

}  // namespace

}  // namespace electric_piano_test
