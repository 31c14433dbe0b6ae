/*
 * Runs two MIDI file players as whole modules in a test rig and checks the events that come out by
 * frame, status and data. Files are built in memory, handed over through attach and moved on by
 * pulses on input 1, the internal clock or an attached transport. Loading comes before Play in
 * each test. Note times follow from one ratio: 240 pulses make a quarter, so at 96 ticks per
 * quarter a tick takes 2.5 pulses.
 */
#include "modules/keyboard/midi_file_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include "tests/support/module_rig.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/transport_clock.h"
#include "smf_builder.h"

namespace keyboard_test {

using namespace keyboard_test;
using xj3test::Rig;
using namespace qvn::keyboard;

namespace {

constexpr int kPlay = MidiFilePlayerBase::kPlay;
constexpr int kClockSource = MidiFilePlayerBase::kClockSource;

// One track: a note-on of `key` at every beat of `bars` bars of 4/4, each
// released at the next beat; the last release ends the file.
Bytes BeatFile(int division, uint8_t key, int bars = 1, uint8_t velocity = 100) {
    // Each note-on has a delta of 0, so it shares a tick with the release before it and follows it
    // in the file. One bar at division 96 ends at tick 384.
    Bytes body;
    Append(body, Tempo(0, 500000));
    for (int b = 0; b < 4 * bars; ++b) {
        Append(body, Ev(0, {0x90, key, velocity}));
        Append(body, Ev(static_cast<uint32_t>(division), {0x80, key, 0}));
    }
    Append(body, EndOfTrack());
    return File({Header(0, 1, division), Chunk("MTrk", body)});
}

bool AttachText(t_module* m, const Bytes& bytes) {
    return m->attach(m, ATTACH_TEXT, bytes.data(), static_cast<intptr_t>(bytes.size())) != 0;
}

// A note-on with velocity 0 counts as a release and is left out. Key 0 stands for any key, so key
// 0 itself cannot be singled out.
std::vector<int64_t> NoteOnFrames(const Rig& h, uint8_t key = 0) {
    std::vector<int64_t> frames;
    for (const xj3test::OutEvent& e : h.Heard())
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0 && (key == 0 || e.data1 == key)) frames.push_back(e.frame);
    return frames;
}

// External clock: a pulse every `period` samples.
std::function<float(int64_t)> Clock(int period) {
    // Rising edges fall on multiples of the period: 10 is high on frames 0 to 4 and rises at 0,
    // 10, 20. The period must be at least 2, as 1 / 2 gives 0 and the signal would stay low.
    return [period](int64_t f) { return f % period < period / 2 ? 1.0f : 0.0f; };
}

struct Player2 : Rig {
    Player2() : Rig(create_midi_file_player_2("44100 1024 m")) {}
    MidiFilePlayer2Module& Player() { return Object<MidiFilePlayer2Module>(); }
};

TEST(MidiFilePlayer2, InternalClockAdvancesDivisionTicksPerQuarterAtTheFileTempo) {
    Player2 h;
    ASSERT_TRUE(AttachText(h.dut, BeatFile(96, 60, 2)));
    // A full period is 91.875 samples, and 240 of them make the 22050 samples of a quarter at 120
    // BPM.
    EXPECT_FLOAT_EQ(h.Player().HalfPeriod(), 45.9375f);  // 44100 x 30 / (240 x 120)
    h.Deliver(kClockSource, 0, PARAM_OLD_SCHOOL_INT);
    h.Deliver(kPlay, 1, PARAM_OLD_SCHOOL_INT);
    h.Play(22050 * 4 + 100);
    const auto on = NoteOnFrames(h);
    ASSERT_GE(on.size(), 5u);
    EXPECT_EQ(on[0], 0);  // tick 0 plays at the first pulse
    // The first pulse plays tick 0 and moves on one tick; from there on a
    // quarter (96 ticks) takes 22050 samples.
    for (size_t i = 2; i < 5; ++i) EXPECT_NEAR(on[i] - on[i - 1], 22050, 1) << i;
}

TEST(MidiFilePlayer2, PlayGateStartsAtTheNextPulseAndItsFallStops) {
    Player2 h;
    ASSERT_TRUE(AttachText(h.dut, BeatFile(96, 60)));
    h.input_fn[1] = Clock(10);
    // The gate rises between the pulses at 100 and 110, so the start has to wait for 110. It falls
    // about 290 pulses or 116 ticks later, well before tick 384, so the stop is due to the gate
    // and not to the end of the file.
    h.input_fn[2] = [](int64_t f) { return f >= 103 && f < 3000 ? 1.0f : 0.0f; };
    h.Play(4000);
    const auto on = NoteOnFrames(h);
    ASSERT_FALSE(on.empty());
    EXPECT_EQ(on[0], 110);
    EXPECT_FALSE(h.Player().Playing());
    EXPECT_EQ(h.Player().Position(), 0u);
}

TEST(MidiFilePlayer2, LoopEndPlaysRestThenResetThenStartAtOneFrame) {
    Player2 h;
    ASSERT_TRUE(AttachText(h.dut, BeatFile(96, 60)));
    h.input_fn[1] = Clock(2);
    h.Deliver(kPlay, 1, PARAM_OLD_SCHOOL_INT);
    h.Play(2500);  // one bar of 384 ticks lasts 960 pulses
    const auto& ev = h.Heard();
    const auto on = NoteOnFrames(h);
    ASSERT_GE(on.size(), 5u);
    // The bar has four notes, on[0] to on[3], so on[4] is the first note of the second pass.
    const int64_t wrap = on[4];
    std::vector<uint8_t> at_wrap;
    for (const xj3test::OutEvent& e : ev)
        if (e.frame == wrap) at_wrap.push_back(e.status);
    ASSERT_GE(at_wrap.size(), 4u);
    EXPECT_EQ(at_wrap.front(), 0x80);  // the last release of the bar
    EXPECT_EQ(at_wrap[1], 0xE0);       // reset messages: pitch bend centre first
    EXPECT_EQ(at_wrap.back(), 0x90);   // then the bar starts again
    // Mode 0 leaves the sustain pedal alone.
    for (const xj3test::OutEvent& e : ev) EXPECT_FALSE(e.status == 0xB0 && e.data1 == 64);
}

TEST(MidiFilePlayer2, PlayTextPlaysOnceAndStops) {
    Player2 h;
    ASSERT_TRUE(AttachText(h.dut, BeatFile(96, 60)));
    h.input_fn[1] = Clock(2);
    ASSERT_TRUE(AttachText(h.dut, Bytes{'p', 'l', 'a', 'y'}));
    EXPECT_TRUE(h.Player().Playing());
    EXPECT_FALSE(h.Player().Looping());
    // A bar takes 960 pulses x 2 = 1920 samples, so 5000 would hold more than two passes if the
    // player looped.
    h.Play(5000);
    EXPECT_EQ(NoteOnFrames(h).size(), 4u);
    EXPECT_FALSE(h.Player().Playing());
    EXPECT_FALSE(AttachText(h.dut, Bytes{'s', 't', 'o', 'p'}));  // other four bytes: ignored
}

TEST(MidiFilePlayer2, OnlyChannelEventsOfTheFirstTrackListAreOutput) {
    Player2 h;
    // The tempo track and the second track share the first list, so key 60 is heard; the third
    // track belongs to the next list and must stay silent. The system exclusive sits in the played
    // list, which gives the check against 0xF0 its point.
    const Bytes file =
        File({Header(1, 3, 96), Track({Tempo(0, 500000), EndOfTrack()}),
              Track({Ev(0, {0x90, 60, 100}), Ev(0, {0xF0, 1, 0xF7}), Ev(96, {0x80, 60, 0}), EndOfTrack()}),
              Track({Ev(0, {0xB0, 7, 100}), Ev(0, {0x91, 70, 100}), EndOfTrack(96)})});
    ASSERT_TRUE(AttachText(h.dut, file));
    h.input_fn[1] = Clock(2);
    h.Deliver(kPlay, 1, PARAM_OLD_SCHOOL_INT);
    h.Play(3000);
    EXPECT_FALSE(NoteOnFrames(h, 60).empty());
    for (const xj3test::OutEvent& e : h.Heard()) {
        EXPECT_FALSE(e.status == 0xB0 && e.data1 == 7 && e.data2 == 100);
        EXPECT_NE(e.status, 0x91);
        EXPECT_LT(e.status, 0xF0);
    }
}

TEST(MidiFilePlayer2, BlockIsSilentWhileALoaderHoldsTheSequence) {
    Player2 h;
    ASSERT_TRUE(AttachText(h.dut, BeatFile(96, 60)));
    h.input_fn[1] = Clock(2);
    h.Deliver(kPlay, 1, PARAM_OLD_SCHOOL_INT);
    std::atomic<bool> held{false}, release{false};
    std::thread loader([&] {
        // Play runs while this thread still holds the lock, and release is set only afterwards. A
        // player that waited for the lock would hang here, so it has to give up the block instead.
        h.Player().SequenceMutex().Enter();
        held = true;
        while (!release) std::this_thread::yield();
        h.Player().SequenceMutex().Leave();
    });
    while (!held) std::this_thread::yield();
    h.Play(512);
    EXPECT_TRUE(h.Heard().empty());
    EXPECT_EQ(h.Player().Position(), 0u);
    release = true;
    loader.join();
    h.Play(512);
    EXPECT_FALSE(NoteOnFrames(h).empty());
}

TEST(MidiFilePlayer2, UnreadableFileLeavesAnEmptySequenceAndStops) {
    Player2 h;
    ASSERT_TRUE(AttachText(h.dut, BeatFile(96, 60)));
    // The header tag is right but the chunk is cut short. The failed load also drops the sequence
    // loaded before it.
    EXPECT_FALSE(AttachText(h.dut, Bytes{'M', 'T', 'h', 'd', 0, 0}));
    EXPECT_TRUE(h.Player().Sequence().Empty());
    h.Deliver(kPlay, 1, PARAM_OLD_SCHOOL_INT);
    h.input_fn[1] = Clock(2);
    h.Play(512);
    EXPECT_FALSE(h.Player().Playing());
    EXPECT_TRUE(NoteOnFrames(h).empty());
}

// ---- multi_midi_file_player ---------------------------------------------------------------------

struct Multi : Rig {
    Multi() : Rig(create_multi_midi_file_player("44100 1024 m")) { input_fn[1] = Clock(2); }
    MultiMidiFilePlayerModule& Player() { return Object<MultiMidiFilePlayerModule>(); }
    bool Load(int slot, const Bytes& file) {
        // The first byte names the slot and the file follows, so a stored text is one byte longer
        // than its file.
        Bytes text{static_cast<uint8_t>(slot)};
        Append(text, file);
        return AttachText(dut, text);
    }
    void Start(int64_t frame) { SendAt(frame, 0xFA, 0, 0, 2); }
    void SongSelect(int64_t frame, int slot) { SendAt(frame, 0xF3, static_cast<uint8_t>(slot), 0, 2); }
};

constexpr int kDelay = 44;  // 1 ms at 44100 Hz

TEST(MultiMidiFilePlayer, IntensityScalesNoteOnVelocities) {
    struct Case {
        float intensity;
        uint8_t velocity;
        int expected;  // -1: dropped
    };
    // Products are cut to whole numbers and capped at 127: 0.9 x 2 = 1.8 gives 1, and 2.0 x 100
    // gives 127. A small result alone does not drop a note: 0.5 x 8 = 4 is dropped, while 1.0 x 3
    // passes.
    for (const Case c : {Case{0.5f, 100, 50}, Case{0.5f, 8, -1}, Case{0.5f, 12, 6}, Case{0.9f, 2, 1},
                         Case{2.0f, 100, 127}, Case{1.0f, 3, 3}}) {
        Multi h;
        ASSERT_TRUE(h.Load(0, BeatFile(96, 60, 1, c.velocity)));
        h.Deliver(MultiMidiFilePlayerModule::kIntensity, c.intensity);
        h.Start(0);
        // 300 frames are 60 ticks, less than a beat, so just the first note can be heard.
        h.Play(300);
        int seen = -1;
        for (const xj3test::OutEvent& e : h.Heard())
            if (e.status == 0x90) seen = e.data2;
        EXPECT_EQ(seen, c.expected) << c.intensity << " x " << int(c.velocity);
        if (seen >= 0) {
            EXPECT_EQ(NoteOnFrames(h).front(), kDelay);
        }
    }
}

TEST(MultiMidiFilePlayer, SongSelectSwitchesAtTheNextBeatOrAtOnceEarlyInABeat) {
    struct Case {
        const char* name;
        int64_t select_frame;
        int64_t first_new_note;  // frame of slot 3's first note (before the output delay)
    };
    // A tick lasts 5 samples (a pulse every 2 samples, 96 ticks per quarter), a beat 480.
    for (const Case c : {Case{"late in a beat", 700, 958}, Case{"first eighth of a beat", 500, 500}}) {
        Multi h;
        ASSERT_TRUE(h.Load(0, BeatFile(96, 60)));
        ASSERT_TRUE(h.Load(3, BeatFile(96, 72)));
        h.Start(0);
        h.SongSelect(c.select_frame, 3);
        h.Play(2000);
        EXPECT_EQ(h.Player().PlayingSlot(), 3) << c.name;
        const auto b = NoteOnFrames(h, 72);
        ASSERT_FALSE(b.empty()) << c.name;
        EXPECT_NEAR(b.front(), c.first_new_note + kDelay, 3) << c.name;
        // The old slot's notes stop: an all-notes-off goes out before the new slot's first note.
        bool all_off = false;
        for (const xj3test::OutEvent& e : h.Heard())
            if (e.status == 0xB0 && e.data1 == 123 && e.frame <= b.front()) all_off = true;
        EXPECT_TRUE(all_off) << c.name;
        for (int64_t f : NoteOnFrames(h, 60)) EXPECT_LT(f, b.front()) << c.name;
    }
}

TEST(MultiMidiFilePlayer, AttachedTransportSetsTheTempoInsteadOfPulses) {
    Multi h;
    h.input_fn[1] = nullptr;  // no clock pulses at all
    t_module* transport = create_transport("44100 1024 clock");
    ASSERT_NE(transport, nullptr);
    EXPECT_NE(h.dut->attach(h.dut, ATTACH_POINTER, transport), 0);
    ASSERT_TRUE(h.Load(0, BeatFile(96, 60, 2)));
    h.Start(0);
    h.Play(22050 * 3 + 100);
    const auto on = NoteOnFrames(h);
    ASSERT_GE(on.size(), 4u);
    for (size_t i = 2; i < 4; ++i) EXPECT_NEAR(on[i] - on[i - 1], 22050, 2) << i;  // 120 BPM
    module_free(transport);
}

TEST(MultiMidiFilePlayer, SlotTextsRefuseBadInputAndSurviveTheStateText) {
    Multi h;
    EXPECT_FALSE(h.Load(7, BeatFile(96, 60)));
    EXPECT_FALSE(h.Load(2, Bytes{'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'}));
    EXPECT_TRUE(h.Player().LoadedText(2).empty());
    const Bytes file = BeatFile(96, 0x20);  // blanks and line ends among the bytes
    ASSERT_TRUE(h.Load(3, file));
    h.Deliver(MultiMidiFilePlayerModule::kCurrentSequence, 3);  // not settable: stays 0
    std::ostringstream saved;
    h.dut->save_state(h.dut, saved, " ");
    EXPECT_NE(saved.str().find("loaded_sequence_3 "), std::string::npos);

    // A fresh module, so what it holds in slot 3 can come from the saved text alone.
    Multi restored;
    std::istringstream in(saved.str() + "}\n");
    restored.dut->load_state(restored.dut, in);
    const std::string& text = restored.Player().LoadedText(3);
    ASSERT_EQ(text.size(), file.size() + 1);
    EXPECT_EQ(text[0], 3);
    EXPECT_EQ(Bytes(text.begin() + 1, text.end()), file);
    // The song is chosen one frame before the start, while the player stands still, so slot 3
    // plays from its first note.
    restored.SongSelect(0, 3);
    restored.Start(1);
    restored.Play(300);
    EXPECT_FALSE(NoteOnFrames(restored, 0x20).empty());

    EXPECT_TRUE(AttachText(restored.dut, Bytes{}));  // clears every slot
    EXPECT_TRUE(restored.Player().LoadedText(3).empty());
}

}  // namespace

}  // namespace keyboard_test
