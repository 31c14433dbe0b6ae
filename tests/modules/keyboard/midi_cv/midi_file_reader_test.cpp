/*
 * Checks a MIDI file reader against files put together in memory, good and broken. Parse sets 4/4
 * as the starting time signature, reads the bytes into a sequence and hands it back with the
 * result and the error code. These two are separate: a file with a damaged track can be accepted
 * and still carry a code. Expected lengths come from rounding the last tick up to whole bars, and
 * a cursor walks the stored tracks in time order.
 */
#include "modules/keyboard/dsp/midi_file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/keyboard/dsp/midi_sequence.h"
#include "smf_builder.h"

namespace keyboard_test {

using namespace keyboard_test;
using namespace qvn::keyboard;

namespace {

struct Parsed {
    MidiSequence seq;
    bool ok = false;
    int32_t error = 0;
};

Parsed Parse(const Bytes& file) {
    Parsed p;
    MidiFileReader reader(p.seq);
    // The second value is a power of two, as in the file's own time signature event: 4, 2 means
    // 4/4.
    reader.SetTimeSignature(4, 2, 24, 8);
    p.ok = reader.Read(file.data(), file.size());
    p.error = reader.Error();
    return p;
}

// Both arguments are absolute ticks, and the release is written as the distance between them. So
// off must not be smaller than on, or the unsigned subtraction wraps to a huge delta.
Bytes NoteTrack(uint32_t on, uint32_t off, uint8_t key = 60) {
    return Track({Ev(on, {0x90, key, 100}), Ev(off - on, {0x80, key, 0}), EndOfTrack()});
}

TEST(MidiFileReader, FormatZeroOneTrackRoundsLengthToWholeBars) {
    struct Case {
        const char* name;
        Bytes extra;  // events before the note
        uint32_t length;
    };
    // The last event is at tick 100 and rounds up to one bar: 4 x 96 = 384 in 4/4, 3 x 96 = 288 in
    // 3/4, and 6 x 48 = 288 in 6/8, where an eighth lasts half a quarter.
    const Case cases[] = {
        {"4/4 by default", {}, 384},
        {"3/4", TimeSig(0, 3, 2), 288},
        {"6/8", TimeSig(0, 6, 3), 288},
    };
    for (const Case& c : cases) {
        Bytes body = c.extra;
        Append(body, Ev(0, {0x90, 60, 100}));
        Append(body, Ev(100, {0x80, 60, 0}));
        Append(body, EndOfTrack());
        const Parsed p = Parse(File({Header(0, 1, 96), Chunk("MTrk", body)}));
        EXPECT_TRUE(p.ok) << c.name;
        EXPECT_EQ(p.error, 0) << c.name;
        ASSERT_EQ(p.seq.TrackCount(), 1) << c.name;
        EXPECT_EQ(p.seq.multi_track, 0);
        EXPECT_EQ(p.seq.division, 96);
        ASSERT_EQ(p.seq.tracks[0].size(), 2u);
        EXPECT_EQ(p.seq.tracks[0][1].delta, 100u);
        EXPECT_EQ(p.seq.length, c.length) << c.name;
    }
}

TEST(MidiFileReader, FormatOneMergesTempoTrackIntoFirstList) {
    const Bytes file = File({Header(1, 3, 480), Track({Tempo(0, 600000), TimeSig(0, 3, 2), EndOfTrack()}),
                             NoteTrack(0, 480), NoteTrack(960, 1000, 64)});
    const Parsed p = Parse(file);
    EXPECT_TRUE(p.ok);
    // Three chunks give two lists, because the tempo track and the first note track share list 0.
    // The tempo track's own events land in tempo_map.
    ASSERT_EQ(p.seq.TrackCount(), 2);
    EXPECT_EQ(p.seq.multi_track, 1);
    EXPECT_EQ(p.seq.tracks[0].size(), 2u);
    EXPECT_EQ(p.seq.tracks[1].size(), 2u);
    ASSERT_EQ(p.seq.tempo_map.size(), 2u);
    EXPECT_EQ(p.seq.tempo_map[0].kind, MidiMetaRecord::kTempo);
    EXPECT_EQ(p.seq.tempo_map[0].tempo, 600000u);
    EXPECT_EQ(p.seq.tempo_map[1].kind, MidiMetaRecord::kTimeSignature);
    const MidiInitialTempo t = p.seq.InitialTempo();
    // 600000 microseconds per quarter are 60000000 / 600000 = 100 BPM.
    EXPECT_FLOAT_EQ(t.bpm, 100.0f);
    EXPECT_EQ(t.numerator, 3);
    EXPECT_EQ(t.denominator, 4);
    EXPECT_EQ(p.seq.length, 1440u);  // 1000 rounded up to bars of 3 x 480
}

TEST(MidiFileReader, TempoInALaterTrackIsIgnoredWithErrorSix) {
    const Bytes file = File({Header(1, 3, 96), Track({Tempo(0, 500000), EndOfTrack()}), NoteTrack(0, 10),
                             Track({Tempo(0, 250000), Ev(0, {0x90, 60, 1}), EndOfTrack()})});
    const Parsed p = Parse(file);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.error, kMidiFileTempoOutsideFirst);
    ASSERT_EQ(p.seq.tempo_map.size(), 1u);
    EXPECT_EQ(p.seq.tempo_map[0].tempo, 500000u);
    EXPECT_EQ(p.seq.tracks[1].size(), 1u);  // the rest of the track is read
}

TEST(MidiFileReader, RunningStatusGivesOneEventPerPair) {
    const Bytes file = File({Header(0, 1, 96), Track({Ev(0, {0x90, 60, 100}), Ev(10, {62, 100}), Ev(10, {60, 0}),
                                                      Ev(0, {0xC0, 5}), Ev(0, {6}), EndOfTrack()})});
    const Parsed p = Parse(file);
    EXPECT_EQ(p.error, 0);
    // Five events from two status bytes. The pairs after the first borrow 0x90, and a velocity of
    // 0 is stored as it stands. Program change takes one data byte, so the lone 6 is already a
    // whole message.
    ASSERT_EQ(p.seq.tracks[0].size(), 5u);
    EXPECT_EQ(p.seq.tracks[0][1].status, 0x90);
    EXPECT_EQ(p.seq.tracks[0][1].data1, 62);
    EXPECT_EQ(p.seq.tracks[0][2].data2, 0);
    EXPECT_EQ(p.seq.tracks[0][4].status, 0xC0);
    EXPECT_EQ(p.seq.tracks[0][4].data1, 6);
}

TEST(MidiFileReader, RealTimeBytesBetweenDataBytesBecomeEventsOfTheirOwn) {
    // 0xF8 comes before the note's status byte and 0xFA between its two data bytes. Neither breaks
    // the message, and the note is stored last because it is complete last.
    const Bytes file = File({Header(0, 1, 96), Track({Ev(0, {0xF8, 0x90, 60, 0xFA, 100}), EndOfTrack()})});
    const Parsed p = Parse(file);
    EXPECT_EQ(p.error, 0);
    ASSERT_EQ(p.seq.tracks[0].size(), 3u);
    EXPECT_EQ(p.seq.tracks[0][0].status, 0xF8);
    EXPECT_EQ(p.seq.tracks[0][1].status, 0xFA);
    EXPECT_EQ(p.seq.tracks[0][2].status, 0x90);
    EXPECT_EQ(p.seq.tracks[0][2].data2, 100);
}

TEST(MidiFileReader, ForeignChunksAndLongerHeadersAreSkipped) {
    // The header states a length of 8 instead of 6, so the next chunk has to be found by that
    // length. The foreign chunk must not use up the one announced track.
    Bytes long_header = Chunk("MThd", {0, 0, 0, 1, 0, 96, 0xAA, 0xBB});
    const Bytes file = File({long_header, Chunk("XFIH", {1, 2, 3, 4, 5}), NoteTrack(0, 10)});
    const Parsed p = Parse(file);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(p.seq.tracks[0].size(), 2u);
}

TEST(MidiFileReader, EveryReadStartsFromTheCallersTimeSignature) {
    MidiSequence seq;
    MidiFileReader reader(seq);
    reader.SetTimeSignature(4, 2, 24, 8);
    const Bytes waltz = File({Header(0, 1, 96), Track({TimeSig(0, 3, 2), Ev(100, {0x90, 60, 1}), EndOfTrack()})});
    ASSERT_TRUE(reader.Read(waltz.data(), waltz.size()));
    EXPECT_EQ(reader.Numerator(), 3);
    EXPECT_EQ(seq.length, 288u);
    // This file has no time signature. If the 3/4 of the file before were still in force, the
    // length would be 288 and not 384.
    const Bytes plain = File({Header(0, 1, 96), NoteTrack(0, 100)});
    ASSERT_TRUE(reader.Read(plain.data(), plain.size()));
    EXPECT_EQ(seq.length, 384u);
}

TEST(MidiFileReader, InitialTempoFromLeadingRecords) {
    struct Case {
        Bytes track;
        float bpm;
    };
    // 120 BPM is the fallback when no usable tempo stands at tick 0.
    const Case cases[] = {
        {Track({Tempo(0, 600000), EndOfTrack()}), 100.0f},
        {Track({EndOfTrack()}), 120.0f},
        {Track({Tempo(10, 600000), EndOfTrack()}), 120.0f},  // not at tick 0
        {Track({Tempo(0, 0), EndOfTrack()}), 120.0f},        // a zero tempo is no tempo
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Parse(File({Header(0, 1, 96), c.track})).seq.InitialTempo().bpm, c.bpm);
    }
}

TEST(MidiFileReader, CursorWalksTracksInTimeOrder) {
    const Bytes file = File({Header(2, 2, 96), Track({Ev(10, {0x90, 1, 1}), Ev(10, {0x90, 2, 1}), EndOfTrack()}),
                             Track({Ev(15, {0x90, 3, 1}), EndOfTrack()})});
    const Parsed p = Parse(file);
    ASSERT_TRUE(p.ok);
    MidiSequenceCursor cursor(p.seq);
    auto next = [&](uint32_t t) {
        const auto taken = cursor.NextEvent(t);
        // Key and track in one number: 31 is key 3 from track 1, and -1 means nothing is due.
        return taken.event ? taken.event->data1 * 10 + taken.track : -1;
    };
    EXPECT_EQ(next(16), 10);
    EXPECT_EQ(next(16), 31);
    EXPECT_EQ(next(16), -1);
    // The limit is exclusive: the event at tick 20 is held back for 20 and comes out for 21.
    EXPECT_EQ(next(20), -1);
    EXPECT_EQ(next(21), 20);
    EXPECT_EQ(next(1000), -1);
    cursor.Rewind();
    EXPECT_EQ(next(11), 10);
}

// Every malformed file parses without crash, hang or stray read (the
// sanitizer build checks the last), with the expected code and result.
TEST(MidiFileReader, MalformedFilesGiveTheirErrorCodes) {
    const Bytes good_track = NoteTrack(0, 10);
    struct Case {
        const char* name;
        Bytes file;
        // False when the header is unusable or fewer tracks are found than announced. Trouble
        // inside a track leaves this true and shows up in the code alone.
        bool ok;
        int32_t error;
    };
    // The third argument of Chunk states a length that differs from the bytes really there. One
    // near 0xFFFFFFFF would wrap if added to a 32-bit position and lead back to earlier bytes. The
    // six-byte delta carries 42 bits, more than a 32-bit tick can hold, yet counts as no error. A
    // zero division, or a time signature with numerator 0 and denominator power 200, gives no
    // usable bar length to round to.
    const Case cases[] = {
        {"empty input", {}, false, kMidiFileMalformed},
        {"no header chunk", File({good_track}), false, kMidiFileMalformed},
        {"header shorter than 6", File({Chunk("MThd", {0, 0, 0, 1}), good_track}), false, kMidiFileMalformed},
        {"header announces 3 tracks, holds 2", File({Header(1, 3, 96), good_track, good_track}), false,
         kMidiFileMissingTracks},
        {"zero tracks", File({Header(0, 0, 96)}), true, 0},
        {"zero division", File({Header(0, 1, 0), good_track}), true, 0},
        {"data byte without running status", File({Header(0, 1, 96), Track({Ev(0, {60, 100}), EndOfTrack()})}), true,
         kMidiFileNoRunningStatus},
        {"no end of track", File({Header(0, 1, 96), Track({Ev(0, {0x90, 60, 100})})}), true, kMidiFileMalformed},
        {"end of track before chunk end", File({Header(0, 1, 96), Track({EndOfTrack(), Ev(0, {0x90, 60, 100})})}), true,
         kMidiFileEarlyEndOfTrack},
        {"unknown meta type", File({Header(0, 1, 96), Track({Ev(0, {0xFF, 0x60, 1, 0}), EndOfTrack()})}), true,
         kMidiFileBadMeta},
        {"tempo of wrong length", File({Header(0, 1, 96), Track({Ev(0, {0xFF, 0x51, 2, 1, 2}), EndOfTrack()})}), true,
         kMidiFileBadMeta},
        {"sysex past chunk end", File({Header(0, 1, 96), Track({Ev(0, {0xF0, 0x7F, 1, 2}), EndOfTrack()})}), true,
         kMidiFileMalformed},
        {"huge sysex length", File({Header(0, 1, 96), Track({Ev(0, {0xF0, 0xFF, 0xFF, 0xFF, 0x7F}), EndOfTrack()})}),
         true, kMidiFileMalformed},
        {"huge meta length",
         File({Header(0, 1, 96), Track({Ev(0, {0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F}), EndOfTrack()})}), true,
         kMidiFileMalformed},
        {"huge delta",
         File({Header(0, 1, 96), Chunk("MTrk", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100, 0, 0xFF, 0x2F, 0})}),
         true, 0},
        {"delta of only continuation bytes", File({Header(0, 1, 96), Chunk("MTrk", Bytes(4096, 0x80))}), true,
         kMidiFileMalformed},
        {"delta running past the chunk", File({Header(0, 1, 96), Chunk("MTrk", {0x81, 0x82})}), true,
         kMidiFileMalformed},
        {"message running past the chunk", File({Header(0, 1, 96), Chunk("MTrk", {0, 0x90, 60}), good_track}), true,
         kMidiFileMalformed},
        {"input ends inside a message", File({Header(0, 1, 96), Chunk("MTrk", {0, 0x90, 60}, 100)}), true,
         kMidiFileTruncated},
        {"track chunk longer than the input", File({Header(0, 1, 96), Chunk("MTrk", {0, 0xFF, 0x2F, 0}, 0x7FFFFFFF)}),
         true, kMidiFileEarlyEndOfTrack},
        {"foreign chunk with a huge length", File({Header(0, 1, 96), Chunk("JUNK", {1}, 0xFFFFFFFF), good_track}),
         false, kMidiFileMissingTracks},
        {"65535 tracks announced", File({Header(1, 65535, 96), good_track}), false, kMidiFileMissingTracks},
        {"absurd time signature",
         File({Header(0, 1, 96), Track({Ev(0, {0xFF, 0x58, 4, 0, 200, 24, 8}), EndOfTrack(5)})}), true, 0},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.file);
        EXPECT_EQ(p.ok, c.ok) << c.name;
        EXPECT_EQ(p.error, c.error) << c.name;
        if (!p.ok) continue;
        MidiSequenceCursor cursor(p.seq);  // walking what was kept is safe too
        // 0xFFFFFFFF is the highest limit, so the loop ends when the cursor has nothing left to
        // give.
        while (cursor.NextEvent(0xFFFFFFFFu).event) {
        }
        (void)p.seq.InitialTempo();
    }
}

TEST(MidiFileReader, TruncationAtEveryByteIsReportedAsSerious) {
    const Bytes file = File({Header(1, 2, 96), Track({Tempo(0, 500000), TimeSig(0, 4, 2), EndOfTrack()}),
                             Track({Ev(0, {0x90, 60, 100}), Ev(0, {0xF0, 2, 1, 0xF7}), Ev(96, {62, 90}),
                                    Ev(96, {0xFF, 0x01, 3, 'a', 'b', 'c'}), Ev(0, {0x80, 60, 0}), EndOfTrack()})});
    const Parsed whole = Parse(file);
    ASSERT_TRUE(whole.ok);
    for (size_t n = 0; n < file.size(); ++n) {
        // A copy of exactly n bytes, so that reading past the cut leaves the buffer and the
        // sanitizer build can notice it.
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        const Parsed p = Parse(cut);
        // The comparison relies on the numeric order of the codes, where higher values mean worse
        // trouble. The result is not checked, as a cut inside a track can still return true.
        EXPECT_GE(p.error, kMidiFileMissingTracks) << "cut at " << n;
    }
}

}  // namespace

}  // namespace keyboard_test
