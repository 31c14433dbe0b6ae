// "plektor_auto_chord" and its immediate-refresh variant: the chord built
// from one or two keys, the fit to the guitar position, re-strikes from the
// trigger zones, the pedal, and the switch of playing modes.
#include <gtest/gtest.h>

#include <vector>

#include "modules/chords/plektor_auto_chord.h"
#include "tests/support/module_rig.h"

namespace chords_test {

using qvn::chords::AutoChord;
using qvn::chords::BuildAutoChord;
using qvn::chords::FitAutoChord;
using qvn::chords::NoteTable;
using qvn::chords::PlektorAutoChordModule;
using xj3test::OutEvent;
using xj3test::Rig;

namespace {

using M = PlektorAutoChordModule;

std::vector<int> Notes(const NoteTable& t) {
    std::vector<int> out;
    for (int n = 0; n < 128; ++n)
        if (t[n]) out.push_back(n);
    return out;
}

// A guitarist-mode module; auto strum as asked.
struct Played {
    explicit Played(bool auto_strum, t_module* m = create_plektor_auto_chord("44100 1024 ac")) : rig(m) {
        rig.Set(M::kPlayingMode, 1);
        rig.Set(M::kAutoStrum, auto_strum ? 1 : 0);
        rig.Play(512);  // the switch's own note-offs
        rig.ClearHeard();
    }
    std::vector<int> Sounding() const { return Notes(rig.Object<M>().Engine().Sounding()); }
    std::vector<OutEvent> NoteOns() const {
        std::vector<OutEvent> out;
        for (const OutEvent& e : rig.Heard())
            if (e.status == 0x90 && e.data2 > 0) out.push_back(e);
        return out;
    }
    Rig rig;
};

TEST(AutoChord, KeysMakeTheExpectedChord) {
    struct Case {
        std::vector<int> keys;  // pressed in this order, 100 frames apart
        std::vector<int> chord;
    } cases[] = {
        {{60}, {48, 52, 55}},              // C major below 60
        {{60, 59}, {48, 52, 55, 58}},      // + the white key below: C7
        {{60, 58}, {48, 51, 55}},          // + the black key below: C minor
        {{61, 58}, {49, 52, 56}},          // Db with Bb three below: still one key, Db minor
        {{52, 55}, {52, 55, 59}},          // a minor third apart: minor triad on the lower
        {{52, 48}, {52, 56, 59}},          // other intervals: major on the key pressed first
        {{48, 52}, {48, 52, 55}},
        {{43, 47, 50, 55}, {43, 47, 50, 55}},  // four keys pass as played
    };
    for (const Case& c : cases) {
        Played p(true);
        for (size_t i = 0; i < c.keys.size(); ++i) p.rig.Send(100 * static_cast<int>(i), 0x90, c.keys[i], 100);
        p.rig.Play(1024);
        EXPECT_EQ(p.Sounding(), c.chord) << "first key " << c.keys[0];
    }
}

TEST(AutoChord, OneKeySendsTheTriadAtOnceWithItsVelocity) {
    Played p(true);
    p.rig.Send(10, 0x90, 60, 100);
    p.rig.Play(512);
    const int64_t at = 512 + 10;
    EXPECT_EQ(p.NoteOns(), (std::vector<OutEvent>{{at, 0x90, 48, 100}, {at, 0x90, 52, 100}, {at, 0x90, 55, 100}}));
}

TEST(AutoChord, WithoutAutoStrumALateKeyWaitsForATrigger) {
    Played p(false);
    p.rig.Play(44100);  // long after the last output
    p.rig.Send(0, 0x90, 60, 100);
    p.rig.Play(512);
    EXPECT_TRUE(p.rig.Heard().empty());
    const int64_t at = p.rig.now + 5;
    p.rig.Send(5, 0x90, 30, 90);
    p.rig.Play(512);
    EXPECT_EQ(p.rig.Heard(), (std::vector<OutEvent>{{at, 0x90, 48, 90},
                                                    {at, 0x90, 52, 90},
                                                    {at, 0x90, 55, 90},
                                                    {at, 0x90, 30, 90}}));  // the trigger passes on
    // The same trigger again: the chord is unchanged, its lowest note is struck again.
    p.rig.ClearHeard();
    p.rig.Send(0, 0x80, 30, 0);
    p.rig.Send(100, 0x90, 30, 90);
    p.rig.Play(512);
    const int64_t again = p.rig.now - 512 + 100;
    EXPECT_EQ(p.NoteOns(), (std::vector<OutEvent>{{again, 0x90, 48, 90}, {again, 0x90, 30, 90}}));
}

TEST(AutoChord, ImmediateRefreshRebuildsEveryChangeAtOnce) {
    Played p(false, create_plektor_auto_chord_immediate_refresh("44100 1024 ac"));
    p.rig.Play(44100);
    p.rig.Send(0, 0x90, 60, 100);
    p.rig.Play(512);
    EXPECT_EQ(p.Sounding(), (std::vector<int>{48, 52, 55}));
}

TEST(AutoChord, ThePedalHoldsTheChordUntilItIsLifted) {
    Played p(true);
    p.rig.Send(0, 0xB0, 64, 127);
    p.rig.Send(10, 0x90, 60, 100);
    p.rig.Send(200, 0x80, 60, 0);
    p.rig.Play(512);
    EXPECT_EQ(p.Sounding(), (std::vector<int>{48, 52, 55}));
    for (const OutEvent& e : p.rig.Heard()) EXPECT_NE(e.data1, 64) << "the pedal is not passed on";
    p.rig.ClearHeard();
    p.rig.Send(0, 0xB0, 64, 0);
    p.rig.Play(512);
    EXPECT_TRUE(p.Sounding().empty());
    EXPECT_EQ(p.rig.Heard().size(), 3u);  // three note-offs
}

TEST(AutoChord, FitMovesTheChordIntoThePosition) {
    struct Case {
        std::vector<int> chord;
        int mode, position;
        std::vector<int> fitted;
    } cases[] = {
        {{48, 52, 55}, 2, 0, {48, 52, 55}},   // Open-Root: lowest already in 40..51
        {{55, 59, 62}, 2, 0, {43, 47, 50}},   // Open-Root: down an octave
        {{55, 59, 62}, 0, 2, {43, 47, 50}},   // 3rd fret: lowest above 54 moves down
        {{40, 44, 47}, 0, 3, {52, 56, 59}},   // 4th fret: a note in 40..43 lifts the chord
        {{40, 47, 64}, 0, 3, {52, 59, 64}},   // ... merging with the note above 59
        {{55, 59, 62}, 4, 0, {55, 59, 62}},   // Drop-Lowest: never fitted
        {{60, 64}, 0, 0, {60, 64}},           // two notes: never fitted
    };
    for (const Case& c : cases) {
        NoteTable t{};
        for (int n : c.chord) t[n] = 100;
        int trigger = c.chord[0];
        FitAutoChord(t, c.mode, c.position, trigger);
        EXPECT_EQ(Notes(t), c.fitted) << "chord from " << c.chord[0] << " mode " << c.mode;
        EXPECT_EQ(trigger, c.fitted[0]) << "the trigger moves with its note";
    }
}

TEST(AutoChord, BuildTakesTheMeanVelocityWithoutANoteOn) {
    NoteTable keys{}, chord{};
    keys[60] = 100;
    keys[59] = 50;
    std::array<double, 128> times{};
    EXPECT_TRUE(BuildAutoChord(keys, times, 0, chord));
    EXPECT_EQ(chord[48], 75);
    keys.fill(0);
    EXPECT_FALSE(BuildAutoChord(keys, times, 90, chord));
    EXPECT_TRUE(Notes(chord).empty());
}

TEST(AutoChord, KeyboardModePassesEverythingAndGuitaristDropsOutsideNotes) {
    Rig k(create_plektor_auto_chord("44100 1024 ac"));
    k.Send(1, 0x90, 30, 100);
    k.Send(2, 0x90, 90, 100);
    k.Play(512);
    EXPECT_EQ(k.Heard(), (std::vector<OutEvent>{{1, 0x90, 30, 100}, {2, 0x90, 90, 100}}));

    Played g(true);
    g.rig.Send(1, 0x90, 90, 100);
    g.rig.Send(2, 0x90, 37, 100);
    g.rig.Send(3, 0x91, 10, 100);  // below 24: dropped too
    g.rig.Send(4, 0xE0, 0, 64);    // not a note: passed on
    g.rig.Play(512);
    ASSERT_EQ(g.rig.Heard().size(), 1u);
    EXPECT_EQ(g.rig.Heard()[0].status, 0xE0);
}

TEST(AutoChord, LeavingKeyboardModeSilencesDownstreamAndRestoresThePedal) {
    Rig r(create_plektor_auto_chord("44100 1024 ac"));
    r.Send(0, 0xB0, 64, 127);
    r.Play(512);
    r.ClearHeard();
    r.Set(M::kPlayingMode, 1);
    r.Play(512);
    const std::vector<OutEvent>& heard = r.Heard();
    ASSERT_EQ(heard.size(), 2u + 13u + 13u);
    EXPECT_EQ(heard[0], (OutEvent{512, 0xB0, 120, 0}));
    EXPECT_EQ(heard[1], (OutEvent{512, 0xB0, 64, 127}));  // a real controller, never a bare status byte
    EXPECT_EQ(heard[2], (OutEvent{512, 0x80, 24, 64}));
    EXPECT_EQ(heard.back(), (OutEvent{512, 0x80, 84, 64}));
    for (const OutEvent& e : heard) EXPECT_GE(e.status, 0x80) << e;

    // Without the pedal only controller 120 comes before the note-offs.
    Rig q(create_plektor_auto_chord("44100 1024 ac"));
    q.Set(M::kPlayingMode, 2);
    q.Play(512);
    ASSERT_FALSE(q.Heard().empty());
    EXPECT_EQ(q.Heard()[0], (OutEvent{0, 0xB0, 120, 0}));
    EXPECT_EQ(q.Heard()[1].status, 0x80);
}

}  // namespace

}  // namespace chords_test
