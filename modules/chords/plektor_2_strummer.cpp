/*
 * Decides which strings a strum or pick command sounds on and hands the timing and playing to the
 * shared stroke engine. The root string, fifth string and fifth note set by OwnCommand live in
 * that engine and steer later strokes and picks. Strokes try the engine's natural branch first and
 * fall back to a mechanical sweep over a string range. When the block ends, MergeHits thins out
 * close repeats in the finished output list.
 */
#include "modules/chords/plektor_2_strummer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "modules/chords/plektor_2_chord_detector.h"

namespace qvn::chords {

void Plektor2StrummerModule::Declare(std::istream&) {
    engine_.Init(sample_rate_);
    params_.Init();
    params_.RegisterSpeed(*this);
    params_.RegisterShape(*this);
    SetAllPortsEvents();
}

bool Plektor2StrummerModule::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_POINTER) return false;
    Plektor2ChordDetectorModule* detector = AsSecondDetector(args.Next<t_module>());
    if (detector == nullptr) return false;
    detector2_ = detector;
    return true;
}

bool Plektor2StrummerModule::OwnCommand(const MidiEvent& e) {
    const int c = e.data1;
    const int v = e.data2;
    if (c == 51) {
        SetBassStrings(e.frame_offset, v);
    } else if (c == 52) {
        SetFifthNote(e.frame_offset, v);
    } else if (c == 57) {
        engine_.pickFlag = v != 0;
    } else if (c == 58) {
        engine_.pickCommonFlag = v != 0;
    } else {
        return false;  // 56 (no alternate range here) passes like the rest
    }
    return true;
}

void Plektor2StrummerModule::StringReleased(const MidiEvent& e, int i) {
    // A release for a note the string has since replaced is ignored, so a late note-off can't
    // silence the newer note.
    if (e.data1 == engine_.stringNote[i]) engine_.ReleaseString(i);
}

void Plektor2StrummerModule::SetBassStrings(uint32_t t, int v) {
    StrokeEngine& g = engine_;
    // Both strings are packed in one value, root in the low four bits and fifth above them: 69
    // gives root 5 and fifth 4.
    const int root = v % 16;
    const int fifth = v / 16;
    if (root == g.rootString && fifth == g.fifthString) return;
    // Sent only when neither new string is the old fifth string. This must happen before the
    // fields change, since it needs the old string number.
    if (root != g.fifthString && fifth != g.fifthString) g.SendNote(t, g.fifthString, g.fifthNote, 0);
    g.rootString = static_cast<uint8_t>(std::min(root, 5));
    g.fifthString = static_cast<uint8_t>(std::min(fifth, 5));
    g.AlignSounding(t);
}

void Plektor2StrummerModule::SetFifthNote(uint32_t t, int v) {
    StrokeEngine& g = engine_;
    g.fifthNote = static_cast<uint8_t>(v);
    uint8_t& held = g.stringNote[g.fifthString];
    // The new fifth note is stored even if the string already holds it; only the message for the
    // old note is skipped.
    if (held == v) return;
    g.SendNote(t, g.fifthString, held, 0);
    held = static_cast<uint8_t>(v);
}

Plektor2StrummerModule::Range Plektor2StrummerModule::StrokeRange(bool alternate) const {
    const StrokeEngine& g = engine_;
    const int m = g.ChordSize();
    // One or two notes limit the stroke to the strings between them; the root string plays no
    // part.
    if (m == 1 || m == 2) return {g.LowestInChord(), g.HighestInChord()};
    Range r{0, 5};
    if (g.ThreeStringShape()) r.bottom = g.LowestInChord();
    if (m > 0) {
        // A stroke never starts above the root string.
        r.top = std::min(r.top, static_cast<int>(g.rootString));
        // An alternate stroke stays below the root string and never goes above string 3: root 5 or
        // 4 gives 3, root 3 gives 2.
        if (alternate) r.top = g.rootString <= 3 ? g.rootString - 1 : 3;
    }
    return r;
}

void Plektor2StrummerModule::DownStroke(uint32_t t, float step, int v, int alternate, int command) {
    const uint32_t s = engine_.StrokeStepSamples(step, v);
    // Accents use their own string range and skip both StrokeRange and the natural branch.
    if (command == 18) {
        const StrokeEngine::AccentRange a = engine_.AccentStrings(v);
        int last = -1;
        if (a.threeStrings && v >= 65) {
            // The third string of a loud accent fades in with the velocity.
            const float fv = static_cast<float>(v);
            // The curve rises from 1 at velocity 65 through 58 at 90 to 100 at 103, and so meets
            // the plain velocity used from 104 on. Softer accents keep -1.
            last = v < 104 ? static_cast<int>(fv * (0.025f * fv) - 1.6f * fv) : v;
        }
        engine_.MechanicalDown(t, s, v, a.bottom, a.top, last);
        return;
    }
    const Range range = StrokeRange(alternate == 1);
    // A true result means the engine has already played the stroke, so the mechanical sweep must
    // not follow.
    if (engine_.NaturalDownBranch(t, s, v, alternate)) return;
    engine_.MechanicalDown(t, s, v, range.bottom, range.top);
}

void Plektor2StrummerModule::UpStroke(uint32_t t, float step, int v, int alternate, int command) {
    uint32_t s = engine_.StrokeStepSamples(step, v);
    const Range range = StrokeRange(alternate == 1);
    if (engine_.NaturalUpBranch(t, s, v, alternate, command)) return;
    engine_.MechanicalUp(t, s, v, range.bottom, range.top, false);
}

int Plektor2StrummerModule::PositionRule(int k) const {
    const StrokeEngine& g = engine_;
    // The search starts one string higher when the chord uses string 4 or 5. With strings 0 to 4
    // in the chord, k = 3 gives 3; with only strings 0 to 2, k = 4 starts at 3 and settles on 2.
    const int limit = k - 1 + (g.inChord[4] || g.inChord[5] ? 1 : 0);
    for (int i = std::min(limit, 5); i >= 0; --i)
        if (g.inChord[i]) return i;
    // Reached when nothing at or below the limit is in the chord, so the nearest higher string is
    // taken.
    for (int i = std::max(limit + 1, 0); i < 6; ++i)
        if (g.inChord[i]) return i;
    // For an empty chord the limit itself is the answer; k from 1 to 5 then gives 0 to 4.
    return limit;
}

void Plektor2StrummerModule::PickCommand(uint32_t t, int c, int v, bool keyboard) {
    StrokeEngine& g = engine_;
    // Note changes below use this scheduled time instead of t, so that they fall together with the
    // pick.
    const uint32_t at = g.SchedulePick(t);
    int string = 0;
    int reported = -1;
    if (c == 28) {
        // The lower bound of 0 keeps a usable index when the chord has no lowest string.
        string = std::max(g.LowestInChord(), 0);
    } else if (c >= 24 || keyboard) {
        // Commands 24 to 27 become k = 4 to 1; 22 and 23 in keyboard mode use 5.
        string = PositionRule(c >= 24 ? 28 - c : 5);
    } else {
        const int root = g.rootString;
        const int fifth = g.fifthString;
        const uint8_t held = g.sounding[root] ? 64 : 0;
        if (c == 22) {
            string = root;
            if (fifth == root) g.SendNote(at, root, g.fifthNote, held);
        } else {
            string = fifth;
            // The fifth is picked on its own string but reported as string 0. The -1 set above
            // means that the picked string is reported.
            reported = 0;
            g.SendNote(at, fifth, g.fifthNote, held);
            g.sounding[fifth] = g.sounding[root];
        }
    }
    g.Pick(t, at, string, v, reported < 0 ? string : reported);
}

void Plektor2StrummerModule::MergeHits() {
    MidiEventList* out = GetOutputEvents(1);
    if (out == nullptr) return;
    // The single-precision 0.08 s, slightly short of 80 ms.
    const int64_t window = static_cast<int64_t>(std::trunc(GetSampleRate() * static_cast<double>(0.08f)));
    struct LastHit {
        int64_t offset;
        int64_t position;  // -1: none
        uint8_t velocity;
    };
    // Placed so far back that even a hit at offset 0 lies outside the window and is simply
    // recorded. The records are local, so hits in different blocks are never compared.
    const LastHit none{-window - 1, -1, 0};
    std::array<LastHit, 6> last;
    last.fill(none);
    for (uint64_t k = 0; k < out->Count(); ++k) {
        MidiEvent& e = out->Get(k);
        if (e.status != kControlStatus || e.data1 < kStringHitController || e.data1 >= kStringHitController + 6)
            continue;
        LastHit& r = last[e.data1 - kStringHitController];
        const int64_t offset = e.frame_offset;
        // At 48000 Hz the window is 3839 samples: hits that far apart both stay, and closer ones
        // merge.
        if (offset - r.offset >= window) {
            r = {offset, static_cast<int64_t>(k), e.data2};
            continue;
        }
        // Too close to the string's previous hit: one hit at the louder velocity.
        if (r.velocity > e.data2) e.data2 = r.velocity;
        const int64_t removed = r.position;
        // The merged pair is closed. With hits at 0, 1000 and 2000, the first two become one at
        // 1000 and the third starts a new window.
        r = none;
        if (removed < 0) continue;
        out->RemoveAt(static_cast<uint64_t>(removed));
        // Removal shifts later events down by one, so stored positions and the loop index must
        // follow or the next event would be skipped.
        for (LastHit& other : last)
            if (other.position > removed) --other.position;
        --k;
    }
}

}  // namespace qvn::chords

t_module* create_plektor_2_strummer(const char* construction) {
    return create_standard_module<qvn::chords::Plektor2StrummerModule>(construction);
}
