/*
 * Collects held keys, waits a short countdown, then finds a guitar voicing and sends it with one
 * MIDI channel per string. KeyDown and StrikeControl start the countdown, Advance runs it out and
 * calls Detect, and Detect either picks a stored shape through FindShape or builds one with
 * BuildVoicingFromNotes. EmitVoicing compares the shape with string_note_, sends the changes and
 * then the strike controllers. Times are samples relative to the current block, so EndBlock must
 * follow the block's last event to shift them and order the output. String tables count from 1,
 * the state arrays from 0.
 */
#include "modules/chords/dsp/chord_detector_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modular/midi_status.h"

namespace qvn::chords {

namespace {

// The remainder of a negative number is negative in C++, so 12 is added before the second
// remainder: -1 gives 11.
int32_t Mod12(int32_t v) { return ((v % 12) + 12) % 12; }

// A string picked less than this long ago is picked again rather than hammered.
constexpr double kPickToHammerSeconds = 0.02;

}  // namespace

// Keeps the notes ascending and free of duplicates, which ComputePattern and the notes[0] lookups
// depend on. A thirteenth note or one outside 0..255 is ignored.
void HeldNoteSet::Insert(int32_t note) {
    if (count >= 12 || note < 0 || note > 255) return;
    int32_t at = 0;
    while (at < count && notes[at] < note) ++at;
    if (at < count && notes[at] == note) return;
    // Shifts from the top end so that no note is overwritten before it has been copied.
    for (int32_t i = count; i > at; --i) notes[i] = notes[i - 1];
    notes[at] = static_cast<uint8_t>(note);
    ++count;
}

// Bit n stands for a note n + 1 semitones above the lowest. Notes 48, 52, 55 set bits 3 and 6,
// giving 72. Intervals of an octave or more leave no bit, and an empty set gives 0.
void HeldNoteSet::ComputePattern() {
    pattern = 0;
    for (int32_t i = 1; i < count; ++i) {
        const int32_t bit = notes[i] - notes[0] - 1;
        if (bit >= 0 && bit < 11) pattern |= 1 << bit;
    }
}

// Puts the notes into the octave above the given root. Notes 52, 55, 60 on root 48 become 48, 52,
// 55; the 60 has the root's pitch class and is skipped because the root is already there.
HeldNoteSet HeldNoteSet::RerootedOn(int32_t root) const {
    HeldNoteSet s;
    s.velocity = velocity;
    s.notes[0] = static_cast<uint8_t>(root);
    s.count = 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t above = Mod12(notes[i] - root);
        if (above != 0) s.Insert(root + above);
    }
    s.ComputePattern();
    return s;
}

void ChordDetectorCore::Reset() {
    held_velocity_.fill(0);
    held_count_ = 0;
    string_note_.fill(-1);
    last_output_time_ = kNoOutputTime;
    countdown_ = 0;
    new_chord_ = unchanged_ = pedal_down_ = chord_sounding_ = false;
    deferred_number_ = 16;
    deferred_pending_ = false;
    chord_velocity_ = 0;
    matched_ = true;
    fallback_voicing_ = false;
    root_string_ = fifth_string_ = 5;
    root_note_ = fifth_note_ = -1;
    display = ChordDisplay{};
    assigned_.fill(false);
    ClearHammers();
    pick_request_.fill(false);
    hammer_request_.fill(false);
    // Far enough in the past that a first hammer is not mistaken for one that follows a recent
    // pick.
    last_pick_.fill(-1000.0);
    elapsed_seconds_ = 0.0;
    legato_note_ = false;
    bass_override_ = false;
}

void ChordDetectorCore::ClearHammers() {
    hammer_.fill(Hammer{});
    pull_back_pending_ = false;
}

// A held keyswitch overrides the chord mode setting, and the lowest index wins when several are
// held.
int32_t ChordDetectorCore::EffectiveChordMode() const {
    if (keyswitches_[0] != 0) return kMovableLowest;
    if (keyswitches_[1] != 0) return kOpenLowest;
    if (keyswitches_[2] != 0) return kDropLowest;
    return settings.chordMode;
}

// When true, a voicing is accepted only if its bass equals the lowest held key, and inversions are
// kept instead of being turned to root position, apart from power chords.
bool ChordDetectorCore::BassRule() const {
    const int32_t m = EffectiveChordMode();
    return m == kMovableLowest || m == kOpenLowest || m == kDropLowest || settings.keyboardVoicing;
}

int32_t ChordDetectorCore::RootFret() const {
    if (OpenMode() && !settings.keyboardVoicing) return 0;
    // Keyswitch 4 picks the root fret by its velocity (10..89 -> 1..8).
    const int32_t held = keyswitches_[4];
    // Velocity 10 gives fret 1 and 89 gives fret 8. Other values, including 0 for a key that is
    // up, fall back to the position setting, which also ends in 1..8.
    if (held >= 10 && held <= 89) return held / 10;
    return std::clamp(settings.rootPosition, 0, 7) + 1;
}

bool ChordDetectorCore::StrikeOnDetection() const {
    if (settings.olderVariant) return settings.autoStrum;
    return settings.keyboardVoicing || (settings.autoStrum && settings.guitaristMode);
}

// The countdown is in samples: 48000 Hz with a detection time of 0.25 s gives 12000. When
// detection strikes nothing by itself there is no reason to wait for more keys, so one sample is
// enough.
int32_t ChordDetectorCore::StrikeDelay() const {
    if (!StrikeOnDetection()) return 1;
    return static_cast<int32_t>(static_cast<int32_t>(settings.sampleRate) * settings.detectionTime);
}

// Returns a 0-based index. The search starts at the highest string and takes the first one where
// the note lies at or above the root fret; the sixth string takes what is left, even if the fret
// is lower.
int32_t ChordDetectorCore::StringForNote(int32_t note) const {
    const int32_t rf = RootFret();
    for (int32_t k = 1; k <= 5; ++k)
        if (note - kOpenStringNote[k] >= rf) return k - 1;
    return 5;
}

HeldNoteSet ChordDetectorCore::Fold() const {
    HeldNoteSet s;
    int32_t lowest = -1, sum = 0, keys = 0;
    for (int32_t m = 0; m < 128; ++m) {
        if (held_velocity_[m] == 0) continue;
        if (lowest < 0) lowest = m;
        // Brings the note into the octave above the lowest key, so 48, 64, 67 becomes 48, 52, 55.
        // Doubled pitch classes vanish in Insert but still count towards the mean velocity.
        s.Insert(lowest + (m - lowest) % 12);
        sum += held_velocity_[m];
        ++keys;
    }
    s.velocity = static_cast<uint8_t>(keys > 0 ? sum / keys : 0);
    s.ComputePattern();
    return s;
}

// Negative times are raised to 0 because the frame is unsigned and would wrap. A value of -1, used
// for no note, goes out as 0.
void ChordDetectorCore::Control(MidiEventList& out, int32_t t, int32_t number, int32_t value) {
    out.Add(static_cast<uint32_t>(std::max(t, 0)), kControlStatus, static_cast<uint8_t>(number & 0x7F),
            static_cast<uint8_t>(std::clamp(value, 0, 127)));
}

// The string index is the MIDI channel. A note-on keeps a velocity of at least 1, since velocity 0
// would be read as a note-off.
void ChordDetectorCore::StringEvent(MidiEventList& out, int32_t t, int32_t index, bool on, int32_t note,
                                    int32_t velocity) {
    out.Add(static_cast<uint32_t>(std::max(t, 0)), static_cast<uint8_t>((on ? kMidiNoteOn : kMidiNoteOff) | index),
            static_cast<uint8_t>(note & 0x7F), static_cast<uint8_t>(on ? std::clamp(velocity, 1, 127) : 0));
}

void ChordDetectorCore::KeyDown(int32_t note, int32_t velocity) {
    if (note < kLowestChordNote || note > 127 || velocity <= 0 || held_velocity_[note] != 0) return;
    // The first key of a chord sets the strike velocity; keys that join before detection do not
    // change it.
    if (!new_chord_) {
        new_chord_ = true;
        chord_velocity_ = static_cast<uint8_t>(std::min(velocity, 127));
    }
    pull_back_pending_ = false;
    assigned_[note] = false;
    // The countdown runs from the first key and later keys do not extend it, which bounds the
    // delay of a chord. A strike still waiting from before is dropped when a new countdown starts.
    if (countdown_ == 0) {
        countdown_ = StrikeDelay();
        deferred_pending_ = false;
        deferred_number_ = 16;
    }
    held_velocity_[note] = static_cast<uint8_t>(std::min(velocity, 127));
    if (held_count_ == 0) chord_sounding_ = false;
    ++held_count_;
}

// Returns true when the strike was taken over and will be sent after detection, so that it meets
// the new voicing. A second strike while one is waiting returns false and is not stored.
bool ChordDetectorCore::StrikeControl(int32_t number, int32_t value) {
    if (countdown_ == 0) countdown_ = StrikeDelay();
    if (StrikeOnDetection() && number != 54 && !deferred_pending_) {
        deferred_pending_ = true;
        deferred_number_ = number;
        chord_velocity_ = static_cast<uint8_t>(std::clamp(value, 0, 127));
        countdown_ = StrikeDelay();
        chord_sounding_ = true;
        return true;
    }
    return false;
}

void ChordDetectorCore::AnnounceRemainingString(int32_t t, int32_t index, MidiEventList& out) {
    // The same packing as in EmitVoicing, fifth string times 16 plus root string. With one string
    // left both are that string, so index 3 sends 51.
    Control(out, t, 51, index * 16 + index);
    Control(out, t, 52, string_note_[index]);
    Control(out, t, 53, index);
}

void ChordDetectorCore::KeyUp(int32_t note, int32_t time, MidiEventList& out) {
    if (note < kLowestChordNote || note > 127 || held_velocity_[note] == 0) {
        pull_back_pending_ = false;
        return;
    }
    // A release must not be stamped earlier than the voicing that started the note, or its
    // note-off would come before its note-on.
    const int32_t t = std::max(time, last_output_time_);
    held_velocity_[note] = 0;
    assigned_[note] = false;
    --held_count_;
    if (!settings.keyboardVoicing || pedal_down_) {
        int32_t sounding = 0;
        for (int32_t v : string_note_) sounding += v >= 0 ? 1 : 0;
        const int32_t s = pull_back_string_;
        if (chord_sounding_ && pull_back_pending_ && string_note_[s] == note) {
            // The hammered key of a legato step goes up: back to the note it left.
            StringEvent(out, t, s, false, note, 0);
            StringEvent(out, t, s, true, pull_back_note_, pull_back_velocity_);
            string_note_[s] = pull_back_note_;
            Control(out, t, 44 + s, pull_back_velocity_);
            UpdateFretDisplay();
        } else if (fallback_voicing_ && held_count_ == 1 && !pedal_down_ && sounding == 2) {
            for (int32_t i = 0; i < 6; ++i) {
                if (string_note_[i] != note) continue;
                StringEvent(out, t, i, false, note, 0);
                string_note_[i] = -1;
            }
            for (int32_t i = 0; i < 6; ++i) {
                if (string_note_[i] < 0) continue;
                AnnounceRemainingString(t, i, out);
                break;
            }
            UpdateFretDisplay();
        } else if (countdown_ == 0) {
            // Waits for detection instead of stopping strings here, because a string's note comes
            // from the voicing and need not match the released key.
            countdown_ = StrikeDelay();
        }
        pull_back_pending_ = false;
        return;
    }
    for (int32_t i = 0; i < 6; ++i) {
        if (string_note_[i] != note) continue;
        Hammer& h = hammer_[i];
        const int32_t gap = std::abs(h.previousNote - note);
        StringEvent(out, t, i, false, note, 0);
        // A hammer from 60 to 62 has a gap of 2, so releasing 62 brings back 60. Releasing 60
        // afterwards has a gap of 0 and stops the string.
        if (h.active && (gap == 1 || gap == 2)) {
            // The string pulls off to the note it was hammered from.
            StringEvent(out, t, i, true, h.previousNote, h.velocity);
            string_note_[i] = h.previousNote;
            Control(out, t, 44 + i, h.velocity);
        } else {
            string_note_[i] = -1;
        }
    }
    // A string cannot pull off to a key that is no longer down, so hammers that started from this
    // note are ended.
    for (Hammer& h : hammer_)
        if (h.active && h.previousNote == note) h.active = false;
    if (held_count_ == 0) {
        for (int32_t i = 0; i < 6; ++i) {
            if (string_note_[i] < 0) continue;
            StringEvent(out, t, i, false, string_note_[i], 0);
            string_note_[i] = -1;
        }
    } else {
        // Index 5 is the lowest string, so this announces the lowest string still sounding.
        for (int32_t i = 5; i >= 0; --i) {
            if (string_note_[i] < 0) continue;
            AnnounceRemainingString(t, i, out);
            break;
        }
    }
    // The name is worked out after the strings have changed, since UpdateChordName reads the bass
    // from string_note_.
    const HeldNoteSet held = Fold();
    UpdateChordName(tables_ != nullptr ? tables_->main.Find(held.pattern) : nullptr,
                    held.count > 0 ? held.notes[0] : 0, held.pattern);
    UpdateFretDisplay();
    pull_back_pending_ = false;
}

void ChordDetectorCore::SetPedal(bool down, int32_t time, MidiEventList& out) {
    if (down) {
        pedal_down_ = true;
        return;
    }
    if (!pedal_down_) return;
    pedal_down_ = false;
    const int32_t t = std::max(time, last_output_time_);
    for (int32_t i = 0; i < 6; ++i) {
        const int32_t n = string_note_[i];
        // In keyboard voicing each string belongs to a key, so strings without a held key stop. In
        // the other voicings a string's note may have no key of its own, so strings stop only when
        // no key is held.
        if (n < 0 || !(held_count_ == 0 || (settings.keyboardVoicing && held_velocity_[n] == 0))) continue;
        StringEvent(out, t, i, false, n, 0);
        string_note_[i] = -1;
    }
    UpdateFretDisplay();
}

void ChordDetectorCore::ReleaseAllKeys(int32_t time, MidiEventList& out) {
    // Cleared first, so that KeyUp stops the strings instead of pulling off to earlier notes.
    hammer_.fill(Hammer{});
    for (int32_t n = 0; n < 128; ++n)
        if (held_velocity_[n] != 0) KeyUp(n, time, out);
}

// Covers the n samples that start at t. A countdown of 100 with n = 64 leaves 36; with n = 100 or
// more it expires inside this span and detection is stamped at its exact sample.
void ChordDetectorCore::Advance(int32_t t, int32_t n, MidiEventList& out) {
    if (countdown_ == 0) return;
    if (countdown_ > n) {
        countdown_ -= n;
        return;
    }
    const int32_t expiry = t + countdown_;
    countdown_ = 0;
    if (new_chord_ || held_count_ == 0) {
        Detect(expiry, out);
        // Cleared after Detect, because EmitVoicing uses it to decide whether this voicing is
        // struck.
        new_chord_ = false;
    } else if (unchanged_ || deferred_pending_) {
        if (deferred_pending_) Control(out, expiry, deferred_number_, chord_velocity_);
        deferred_pending_ = false;
    } else if (expiry - last_output_time_ < static_cast<int32_t>(settings.sampleRate / 10.0f)) {
        Detect(expiry, out);
    }
}

// Chooses the shape whose bass is closest below or equal to the lowest note, or failing that the
// lowest one above it. The result holds a null shape when no candidate fits, so callers test for
// that.
ChordDetectorCore::Candidate ChordDetectorCore::FindShape(const HeldNoteSet& s, const ChordDefinition& d,
                                                           bool drop_allowed) const {
    const int32_t lowest = s.notes[0];
    const int32_t root = lowest - d.rootOffset;
    const int32_t root_pc = Mod12(root);
    auto usable = [&](const ChordShape& sh) { return !sh.fixedRoot || sh.fixedRootPitchClass == root_pc; };
    const std::vector<ChordShape>* list = &d.rootPositionShapes;
    // Shapes for the chord's own inversion are used when the bass must match and at least one
    // suits this root; otherwise the root position shapes serve.
    if (BassRule() && std::any_of(d.ownShapes.begin(), d.ownShapes.end(), usable)) list = &d.ownShapes;
    const int32_t min_fret = MinimumFret(), rf = RootFret();
    const bool open_guitar = OpenMode() && !settings.keyboardVoicing;
    Candidate best;
    for (const ChordShape& sh : *list) {
        // A shape tied to one root joins for that root alone. A movable shape normally has to use
        // the fifth or sixth string.
        const bool takes_part = sh.fixedRoot ? usable(sh)
                                             : (settings.olderVariant || drop_allowed ||
                                                sh.frets[6] != kStringNotPlayed || sh.frets[5] != kStringNotPlayed);
        if (!takes_part) continue;
        int32_t g = sh.IntervalAboveRoot(root);
        // The sixth string has to stay at fret 0 or higher, while the other strings must reach the
        // minimum fret. One string too low moves the whole shape up twelve frets.
        bool too_low = sh.frets[6] != kStringNotPlayed && sh.frets[6] + g < 0;
        for (int32_t k = 1; k <= 5; ++k) too_low |= sh.frets[k] != kStringNotPlayed && sh.frets[k] + g < min_fret;
        if (too_low) g += 12;
        const int32_t low = sh.LowestString();
        if (!open_guitar && low != 6 && sh.frets[low] + g < rf) g += 12;
        const int32_t bass = kOpenStringNote[low] + sh.frets[low] + g;
        if (bass <= lowest && (best.shape == nullptr || bass > best.bass)) best = {&sh, g, bass};
        if (bass == lowest) break;
    }
    // No bass at or below the lowest note was found, so this pass accepts higher ones and starts
    // from 128, above the MIDI note range. It checks for negative frets but not for the minimum
    // fret.
    if (best.shape == nullptr) {
        best.bass = 128;
        for (const ChordShape& sh : *list) {
            if (!usable(sh)) continue;
            int32_t g = sh.IntervalAboveRoot(root);
            bool below = false;
            for (int32_t k = 1; k <= 6; ++k) below |= sh.frets[k] != kStringNotPlayed && sh.frets[k] + g < 0;
            if (below) g += 12;
            const int32_t low = sh.LowestString();
            const int32_t bass = kOpenStringNote[low] + sh.frets[low] + g;
            if (bass < best.bass) best = {&sh, g, bass};
            if (bass == lowest) break;
        }
    }
    if (best.shape != nullptr && !best.shape->fixedRoot) {
        // The bass is one to three octaves under the lowest note, so the shape moves up twelve
        // frets. With a gap of 12 the two then agree exactly.
        for (int32_t up : {12, 24, 36}) {
            if (best.bass + up == lowest) {
                best.transposition += 12;
                best.bass += 12;
                break;
            }
        }
    }
    return best;
}

// Reads the held keys, normalises them to a chord, tries the stored shapes and falls back to
// placing notes string by string. The strings, name and fret display are updated before it
// returns.
void ChordDetectorCore::Detect(int32_t t, MidiEventList& out) {
    matched_ = false;
    HeldNoteSet s = Fold();
    const int32_t held_lowest = s.count > 0 ? s.notes[0] : 0;
    const int32_t mode = EffectiveChordMode();
    const bool bass_rule = BassRule();
    const ChordShapeTable* main = tables_ != nullptr ? &tables_->main : nullptr;
    const ChordDefinition* d = main != nullptr ? main->Find(s.pattern) : nullptr;
    // A definition with fewer than two intervals is too thin to name a chord, except in root
    // position with quality 2, which UpdateChordName treats as having no third.
    if (d != nullptr && d->intervals.size() < 2 && !(d->quality == 2 && d->inversion == 0)) d = nullptr;
    // Inversions are turned to root position when the bass need not match. Keys 52, 55, 60 with a
    // root offset of 4 start again from 48, raised by octaves if that is below the lowest chord
    // note. A power chord keeps an inversion whose lowest note is the fifth.
    if (d != nullptr && d->inversion != 0 &&
        ((!bass_rule && mode != kPowerchord) || (mode == kPowerchord && d->rootOffset != d->FifthSemitones()))) {
        int32_t root = held_lowest - d->rootOffset;
        while (root < kLowestChordNote) root += 12;
        s = s.RerootedOn(root);
        d = main->Find(s.pattern);
    }
    if (mode == kPowerchord && d != nullptr) {
        const int32_t l = s.notes[0];
        const int32_t f = d->FifthSemitones();
        // With the fifth in the bass the second note is the root above it: l = 43 and f = 7 give
        // 48. A chord without a fifth gets a perfect one.
        const int32_t fifth = !d->hasFifth ? l + 7 : (d->inversion == 0 ? l + f : l + 12 - f);
        HeldNoteSet p;
        p.velocity = s.velocity;
        p.Insert(l);
        p.Insert(fifth);
        p.Insert(l + 12);
        p.ComputePattern();
        s = p;
    } else if (mode <= kOpenLowest && d != nullptr && !d->hasFifth) {
        // Adds a perfect fifth so that shapes stored with one can match. The extra octave keeps it
        // above the lowest note: a root offset of 10 would give l - 3, so l + 9 is inserted.
        s.Insert(s.notes[0] - d->rootOffset + 7 + (d->rootOffset > 7 ? 12 : 0));
        s.ComputePattern();
    }
    const int32_t l = s.count > 0 ? s.notes[0] : 0;
    // A definition is useful only if one of its own shapes is movable or tied to this very root;
    // otherwise the table is treated as having no match.
    auto counts = [&](const ChordShapeTable& table) -> const ChordDefinition* {
        const ChordDefinition* e = table.Find(s.pattern);
        if (e == nullptr) return nullptr;
        for (const ChordShape& sh : e->ownShapes)
            if (!sh.fixedRoot || sh.fixedRootPitchClass == Mod12(l - e->rootOffset)) return e;
        return nullptr;
    };
    const ChordDefinition* dm = tables_ != nullptr ? counts(tables_->main) : nullptr;
    const ChordDefinition* dopen = tables_ != nullptr ? counts(tables_->open) : nullptr;
    const ChordDefinition* dd = tables_ != nullptr ? counts(tables_->drop) : nullptr;

    Candidate current;
    bool ended = false;
    // Keyboard voicing skips the stored shapes, so with keys held it goes on to the string by
    // string placement.
    if (!settings.keyboardVoicing && held_count_ > 0) {
        // Under the bass rule only an exact bass will do. Otherwise a bass up to 11 semitones
        // below the lowest key passes, or one where both lie under 52.
        auto acceptable = [&](const Candidate& c) {
            const int32_t distance = c.bass - held_lowest;
            if (distance == 0) return true;
            if (bass_rule) return false;
            return (distance >= -11 && distance <= -1) || (c.bass < 52 && held_lowest < 52);
        };
        if (OpenMode() && dopen != nullptr) {
            const Candidate c = FindShape(s, *dopen, false);
            if (c.shape != nullptr) {
                current = c;
                ended = acceptable(c);
            }
        }
        // The tables are tried in the order open, main, drop, and an acceptable match stops the
        // search. A main shape replaces an unaccepted open one when its bass is nearer to the
        // lowest key.
        if (!ended && mode <= kOpenLowest && dm != nullptr) {
            const Candidate c = FindShape(s, *dm, false);
            if (c.shape != nullptr) {
                const bool ok = acceptable(c);
                if (ok || current.shape == nullptr ||
                    std::abs(c.bass - held_lowest) < std::abs(current.bass - held_lowest))
                    current = c;
                ended = ok;
            }
        }
        if (!ended && dd != nullptr) {
            const Candidate c = FindShape(s, *dd, mode == kDropLowest);
            if (c.shape != nullptr) {
                if (current.shape == nullptr || c.bass == held_lowest || c.bass < current.bass) current = c;
                ended = c.bass == held_lowest;
            }
        }
    }
    if (ended && current.shape != nullptr) {
        fallback_voicing_ = false;
        EmitVoicing(t, s.velocity, *current.shape, current.transposition, d, out);
        UpdateChordName(d, s.notes[0], s.pattern);
        matched_ = true;
    } else if (held_count_ == 0) {
        matched_ = true;
        const int32_t at = std::max(t, last_output_time_);
        // With the pedal down the strings ring on after the last key; SetPedal stops them later.
        if (!pedal_down_) {
            UpdateChordName(nullptr, 0, 0);
            display.name[0] = '\0';
            display.omitInfo = 0;
            display.intInfo = 0;
            for (int32_t i = 0; i < 6; ++i) {
                if (string_note_[i] >= 0) {
                    StringEvent(out, at, i, false, string_note_[i], 0);
                    string_note_[i] = -1;
                } else if (i == fifth_string_ && fifth_note_ >= 0) {
                    StringEvent(out, at, i, false, fifth_note_, 0);
                }
            }
        }
        // A waiting strike is still sent with no keys held, so the player's stroke is not lost.
        if (deferred_pending_) {
            Control(out, at, deferred_number_, chord_velocity_);
            deferred_pending_ = false;
        }
    } else {
        int32_t start = l;
        // Outside the bass rule the voicing is built from the chord's root instead of the lowest
        // key.
        if (!bass_rule && d != nullptr) {
            start = held_lowest - d->rootOffset;
            while (start < kLowestChordNote) start += 12;
        }
        BuildVoicingFromNotes(s, start, mode == kPowerchord, t);
        // KeyUp reads this to let one note of a two-note voicing stop without a new detection.
        fallback_voicing_ = true;
        EmitVoicing(t, s.velocity, scratch_shape_, 0, d, out);
        UpdateChordName(d, s.notes[0], s.pattern);
    }
    display.matchingInfo = matched_ ? 0 : 1;
    UpdateFretDisplay();
    // The older detector names the chord after every detection, whatever the path.
    if (settings.olderVariant) UpdateChordName(held_count_ > 0 ? d : nullptr, held_lowest, s.pattern);
}

// Finds a string for one new key while the others keep ringing. It prefers a string already
// playing that note, then a hammer from a note one or two semitones away, then a free string, and
// finally takes over an occupied one.
void ChordDetectorCore::PlaceKeyboardNote(int32_t note, StringNotes& on, int32_t t) {
    const int32_t velocity = held_velocity_[note];
    const int32_t candidate = StringForNote(note) + 1;
    int32_t target = -1;
    bool hammer = false;
    int32_t previous = -1;
    for (int32_t k = 1; k <= 6 && target < 0; ++k) {
        if (on[k] == note) {
            target = k;  // struck again
            break;
        }
        if (pedal_down_ || on[k] < 0) continue;
        const int32_t gap = std::abs(on[k] - note);
        if (gap != 1 && gap != 2) continue;
        hammer = true;
        previous = on[k];
        if (note < kOpenStringNote[k] && k < 6) {
            // Below the string's open note: the note the string played stops
            // and the new one is hammered on the next lower string.
            on[k] = -1;
            target = k + 1;
        } else {
            target = k;
        }
    }
    // The regular string for this note is free, so no search is needed.
    if (target < 0 && on[candidate] < 0) target = candidate;
    if (target < 0) {
        const int32_t rf = RootFret();
        // Both searches stop at the first free string and test that one alone. Higher strings must
        // not need a negative fret, and lower strings may reach at most twelve frets past the root
        // fret.
        auto towards_first = [&]() {
            for (int32_t k = candidate - 1; k >= 1; --k)
                if (on[k] < 0) return kOpenStringNote[k] <= note ? k : -1;
            return -1;
        };
        auto towards_sixth = [&]() {
            for (int32_t k = candidate + 1; k <= 6; ++k)
                if (on[k] < 0) return note - kOpenStringNote[k] <= rf + 12 ? k : -1;
            return -1;
        };
        // A note above the occupant looks towards the higher strings first, which keeps pitch and
        // string order in step.
        if (note >= on[candidate]) {
            target = towards_first();
            if (target < 0) target = towards_sixth();
        } else {
            target = towards_sixth();
            if (target < 0) target = towards_first();
        }
        if (target < 0) {
            // Marked as placed so that the key it displaces does not come up again later in the
            // same pass and take the string back.
            assigned_[on[candidate]] = true;  // the note it takes over from
            target = candidate;
        }
    }
    on[target] = note;
    const int32_t i = target - 1;
    const double now = elapsed_seconds_ + t / static_cast<double>(settings.sampleRate);
    if (!hammer) {
        pick_request_[i] = true;
        last_pick_[i] = now;
        return;
    }
    // Remembers the note that was left, so KeyUp can pull off to it.
    hammer_[i] = Hammer{true, previous, velocity};
    // A string picked a moment ago cannot be hammered yet: pick it again.
    if (now - last_pick_[i] >= kPickToHammerSeconds)
        hammer_request_[i] = true;
    else
        pick_request_[i] = true;
}

// Handles a second key added while one string sounds and its key is still down. Returns false
// without touching the strings in other cases, so the caller can try its remaining placements.
bool ChordDetectorCore::PlaceLegatoStep(StringNotes& on, int32_t& root_string) {
    if (held_count_ != 2) return false;
    int32_t sounding = 0, s = 0;
    for (int32_t k = 1; k <= 6; ++k)
        if (string_note_[k - 1] >= 0) ++sounding, s = k;
    if (sounding != 1) return false;
    const int32_t k_note = string_note_[s - 1];
    int32_t j = -1;
    bool k_held = false;
    for (int32_t note = kLowestChordNote; note < 128; ++note) {
        if (held_velocity_[note] == 0) continue;
        if (note == k_note)
            k_held = true;
        else
            j = note;
    }
    if (!k_held || j < 0) return false;
    const int32_t velocity = held_velocity_[j];
    const int32_t open = kOpenStringNote[s];
    on[s] = k_note;
    matched_ = true;
    // A step of one or two semitones stays on the sounding string and is hammered. The pull_back
    // fields let KeyUp return to the first note when the new key is released.
    if (j >= open && (s == 1 || j - open <= 12) && std::abs(j - k_note) <= 2) {
        on[s] = j;
        legato_note_ = true;
        legato_velocity_ = velocity;
        pull_back_pending_ = true;
        pull_back_string_ = s - 1;
        pull_back_note_ = k_note;
        pull_back_velocity_ = velocity;
        return true;
    }
    const int32_t step = j - k_note;
    int32_t target;
    // Neighbouring strings are tuned about a fourth apart, so a step of 5 to 7 semitones fits on
    // the next string near the same fret.
    if (s != 1 && step >= 5 && step <= 7) {
        target = s - 1;
    } else if (s <= 5 && step >= -7 && step <= -5 && kOpenStringNote[s + 1] < j) {
        target = s + 1;
    } else {
        target = StringForNote(j) + 1;
        // The regular string is the one already sounding, so a neighbour is tried to let both
        // notes ring.
        if (target == s) {
            if (s <= 5 && j < k_note && j >= kOpenStringNote[s + 1])
                target = s + 1;
            else if (s >= 2 && k_note < j && j >= kOpenStringNote[s - 1])
                target = s - 1;
            else if (s <= 5 && k_note < j)
                target = j - kOpenStringNote[s + 1] > 20 ? s : s + 1;
        }
    }
    on[target] = j;
    if (!deferred_pending_) {
        // Picking the string that took the new key is this voicing's strike.
        deferred_pending_ = true;
        deferred_number_ = 30 + target - 1;
        chord_velocity_ = static_cast<uint8_t>(velocity);
    }
    // Makes EmitVoicing name the new key's string in controller 53, once, instead of the first
    // played string.
    bass_override_ = true;
    bass_override_string_ = target - 1;
    // The higher number is the lower string of the two.
    root_string = std::max(s, target);
    return true;
}

void ChordDetectorCore::BuildVoicingFromNotes(const HeldNoteSet& s, int32_t start, bool powerchord, int32_t t) {
    StringNotes note_on{-1, -1, -1, -1, -1, -1, -1};
    const int32_t rf = RootFret();
    auto place = [&](int32_t string, int32_t note) { note_on[string] = note; };
    int32_t root_string = -1;

    if (settings.keyboardVoicing) {
        // Starts from what is sounding, so strings already in use stay as they are and only keys
        // without a string are placed.
        for (int32_t k = 1; k <= 6; ++k) note_on[k] = string_note_[k - 1];
        pick_request_.fill(false);
        hammer_request_.fill(false);
        for (int32_t note = kLowestChordNote; note < 128; ++note) {
            if (held_velocity_[note] == 0 || assigned_[note]) continue;
            PlaceKeyboardNote(note, note_on, t);
            assigned_[note] = true;
        }
    } else if (PlaceLegatoStep(note_on, root_string)) {
    } else if (held_count_ == 1) {
        for (int32_t note = kLowestChordNote; note < 128; ++note)
            if (held_velocity_[note] != 0) {
                place(StringForNote(note) + 1, note);
                break;
            }
    } else if (held_count_ >= 2) {
        int32_t low = -1;
        for (int32_t note = 0; note < 128 && low < 0; ++note)
            if (held_velocity_[note] != 0) low = note;
        // Above 115 the octave of the lowest key would pass note 127, so the interval checks are
        // skipped and the notes count as bare.
        bool bare = low > 115;
        if (!bare) {
            auto held = [&](int32_t above) { return low + above < 128 && held_velocity_[low + above] != 0; };
            // Bare means a fourth or a fifth, not both, with at most the octave added: 40, 47, 52
            // qualifies, while 40, 44, 47 does not.
            bare = !held(1) && !held(2) && !held(3) && !held(4) && !held(6) && (held(5) != held(7));
            for (int32_t above = 8; bare && low + above < 128; ++above)
                if (above != 12 && held(above)) bare = false;
        }
        if (powerchord || bare) {
            const int32_t n = s.notes[0];
            const int32_t m = s.count > 1 ? s.notes[1] : n;
            const bool octave = (n + 12 < 128 && held_velocity_[n + 12] != 0) || m == n + 12 ||
                                (held_count_ > 2 && EffectiveChordMode() == kPowerchord);
            int32_t rs, ms, os;
            // 45, 50, 55 and 59 are the open notes of strings 5 to 2. With root fret 1, note 47
            // lies at fret 2 of string 5 and so goes there, with strings 4 and 3 above it. Zero
            // means no string for the octave.
            if (n - 45 < rf) {
                rs = 6, ms = 5, os = 4;
            } else if (n - 50 < rf || (octave && n - 55 < rf)) {
                rs = 5, ms = 4, os = 3;
            } else if (n - 55 < rf) {
                rs = 4, ms = 3, os = 0;
            } else if (octave || n - 59 < rf) {
                rs = 3, ms = 2, os = 1;
            } else {
                rs = 2, ms = 1, os = 0;
                // Keeps ComputeBass from deriving a fifth, because the lowest sounding string then
                // differs from the shape's root string.
                root_string = 6;
            }
            place(rs, n);
            if (m > n && m - n <= 11) place(ms, m);
            if (octave && os != 0) place(os, n + 12);
            matched_ = true;
        } else {
            PlaceCompactOrSingly(s, start, note_on, root_string);
        }
    }
    std::array<int32_t, 7> frets{};
    // Frets are absolute here, so EmitVoicing is called with a transposition of 0.
    for (int32_t k = 1; k <= 6; ++k) frets[k] = note_on[k] >= 0 ? note_on[k] - kOpenStringNote[k] : kStringNotPlayed;
    scratch_shape_.Set(6, frets[6], frets[5], frets[4], frets[3], frets[2], frets[1], false, 0);
    if (root_string < 0) root_string = scratch_shape_.LowestString();
    scratch_shape_.rootString = root_string;
}

void ChordDetectorCore::PlaceCompactOrSingly(const HeldNoteSet& s, int32_t start, StringNotes& note_on,
                                             int32_t& root_string) {
    const int32_t rf = RootFret(), min_fret = MinimumFret();
    HeldNoteSet r = s.RerootedOn(start);
    // Thin five or more notes down to four.
    auto remove_at = [&](int32_t i) {
        for (int32_t j = i; j + 1 < r.count; ++j) r.notes[j] = r.notes[j + 1];
        --r.count;
    };
    // Each pass stops as soon as four notes remain and starts at index 1, so the root is never
    // removed. Fifths go first, then one note of each semitone pair, then the upper note of a
    // whole tone.
    if (r.count >= 5) {
        for (int32_t i = 1; i < r.count && r.count > 4; ++i)
            if (r.notes[i] - r.notes[0] == 7) remove_at(i--);
        for (int32_t i = 1; i + 1 < r.count && r.count > 4; ++i) {
            if (r.notes[i + 1] - r.notes[i] != 1) continue;
            const int32_t upper = r.notes[i + 1] - r.notes[0];
            const bool next_semitone = i + 2 < r.count && r.notes[i + 2] - r.notes[i + 1] == 1;
            // Keeps the upper note when it is a minor seventh or a third. Intervals 0, 3, 4, 9, 10
            // lose the 3 and become 0, 4, 9, 10.
            if (upper == 10 || upper == 4 || (upper == 3 && !next_semitone))
                remove_at(i);
            else
                remove_at(i + 1);
            --i;
        }
        for (int32_t i = 1; i < r.count && r.count > 4; ++i)
            if (r.notes[i] - r.notes[i - 1] == 2) remove_at(i--);
    }
    if (r.count >= 3) {
        int32_t rn = r.notes[0], a = r.notes[1], b = r.notes[2];
        // A triad has no fourth note, so the root's octave fills that string.
        int32_t dn = r.count >= 4 ? r.notes[3] : rn + 12;
        while (rn < kLowestChordNote) rn += 12, a += 12, b += 12, dn += 12;
        // The three upper strings, lowest first, and their notes.
        std::array<int32_t, 3> strings, notes;
        int32_t rs;
        const bool root_on_fourth = settings.olderVariant || EffectiveChordMode() == kDropLowest;
        if (rn - 45 < rf) {
            // Spreads the close chord over strings. Notes 43, 47, 50, 53 become 43 on the sixth
            // string and 53, 59, 62 on strings 4, 3 and 2.
            rs = 6, strings = {4, 3, 2}, notes = {dn, a + 12, b + 12};
        } else if (root_on_fourth && rn - 50 >= rf) {
            rs = 4, strings = {3, 2, 1}, notes = {b, dn, a + 12};
        } else {
            rs = 5, strings = {4, 3, 2}, notes = {b, dn, a + 12};
        }
        auto too_low = [&] {
            for (int32_t i = 0; i < 3; ++i)
                if (notes[i] < kOpenStringNote[strings[i]] + min_fret) return true;
            return false;
        };
        if (too_low()) {
            // Rotate once: the lowest of the three an octave up on the highest
            // string, the other two one string lower each.
            const int32_t lowest = static_cast<int32_t>(std::min_element(notes.begin(), notes.end()) - notes.begin());
            std::array<int32_t, 3> rotated;
            int32_t next = 0;
            for (int32_t i = 0; i < 3; ++i)
                if (i != lowest) rotated[next++] = notes[i];
            rotated[2] = notes[lowest] + 12;
            notes = rotated;
        }
        // Still out of reach after one rotation means the compact form is given up, and the keys
        // are placed singly below.
        if (!too_low()) {
            note_on[rs] = rn;
            for (int32_t i = 0; i < 3; ++i) note_on[strings[i]] = notes[i];
            return;
        }
    }
    root_string = 6;
    // Each key tries its regular string, then the next higher one, then the next lower one. A key
    // that finds none of the three is left out of the voicing.
    for (int32_t note = kLowestChordNote; note < 128; ++note) {
        if (held_velocity_[note] == 0) continue;
        const int32_t k = StringForNote(note) + 1;
        if (note_on[k] < 0) {
            note_on[k] = note;
        } else if (k > 1 && note_on[k - 1] < 0 && note - kOpenStringNote[k - 1] >= 0) {
            note_on[k - 1] = note;
        } else if (k <= 5 && note_on[k + 1] < 0) {
            note_on[k + 1] = note;
        }
    }
}

// Strikes and hammers use controllers below 50, while 51 to 53 describe the voicing, so a hit
// means this frame already has its stroke.
bool ChordDetectorCore::ControlBelow50At(const MidiEventList& out, int32_t t) const {
    const uint32_t frame = static_cast<uint32_t>(std::max(t, 0));
    for (uint64_t i = 0; i < out.Count(); ++i) {
        const MidiEvent& e = out.GetConst(i);
        if (e.frame_offset == frame && (e.status & 0xF0) == kMidiControl && e.data1 < 50) return true;
    }
    return false;
}

void ChordDetectorCore::EmitVoicing(int32_t time, int32_t velocity, const ChordShape& shape, int32_t c,
                                    const ChordDefinition* d, MidiEventList& out) {
    const int32_t t = std::max(time, last_output_time_);
    unchanged_ = true;
    int32_t changed = 0, first_changed_sounding = -1, last_changed = -1;
    for (int32_t k = 1; k <= 6; ++k) {
        int32_t target = shape.frets[k] == kStringNotPlayed ? -1 : shape.frets[k] + c + kOpenStringNote[k];
        // A note outside the MIDI range leaves the string silent.
        if (target > 127 || target < -1) target = -1;
        const int32_t i = k - 1;
        // A string that keeps its note is not sent again, so it rings on through the chord change.
        // For the others the old note ends before the new one starts.
        if (target == string_note_[i]) continue;
        unchanged_ = false;
        ++changed;
        last_changed = i;
        if (string_note_[i] >= 0) StringEvent(out, t, i, false, string_note_[i], 0);
        if (target >= 0) {
            StringEvent(out, t, i, true, target, velocity);
            if (first_changed_sounding < 0) first_changed_sounding = i;
        }
        string_note_[i] = target;
    }
    // Runs after the loop because it reads the new string_note_ values.
    ComputeBass(shape, d);
    if (settings.olderVariant) {
        Control(out, t, 51, fifth_string_ * 16 + root_string_);
        // The older strummers take the fifth from a short note on its string.
        if (string_note_[fifth_string_] < 0 && fifth_note_ >= 0) {
            StringEvent(out, t, fifth_string_, true, fifth_note_, velocity);
            StringEvent(out, t, fifth_string_, false, fifth_note_, 0);
        }
    } else if (!settings.keyboardVoicing) {
        Control(out, t, 51, fifth_string_ * 16 + root_string_);
        Control(out, t, 52, fifth_note_);
    }
    last_output_time_ = t;
    int32_t bass_string = 0;
    if (bass_override_) {
        bass_string = bass_override_string_;
        bass_override_ = false;
    } else {
        for (int32_t k = 1; k <= 6; ++k)
            if (shape.frets[k] >= 0) {
                bass_string = k - 1;
                break;
            }
    }
    Control(out, t, 53, bass_string);
    // The hammer of a legato step goes to the last string that changed.
    const int32_t legato_string = last_changed > 0 ? last_changed : 0;
    if (new_chord_) {
        if (StrikeOnDetection()) {
            if (!settings.keyboardVoicing || deferred_pending_) {
                // One strike is chosen: the player's waiting one first, then the hammer of a
                // legato step, then the automatic one.
                if (deferred_pending_) {
                    Control(out, t, deferred_number_, chord_velocity_);
                    deferred_pending_ = false;
                } else if (legato_note_) {
                    Control(out, t, 44 + legato_string, legato_velocity_);
                } else {
                    Control(out, t, settings.autoStrum ? 16 : 22, chord_velocity_);
                }
            } else {
                for (int32_t i = 0; i < 6; ++i) {
                    if (!pick_request_[i] && !hammer_request_[i]) continue;
                    const int32_t note = string_note_[i];
                    const int32_t key_velocity = note >= 0 && held_velocity_[note] != 0 ? held_velocity_[note]
                                                                                       : chord_velocity_;
                    // Keyboard voicing plays strings one by one with their own key velocities. A
                    // pick wins over a hammer when both are requested.
                    Control(out, t, (pick_request_[i] ? 30 : 44) + i, key_velocity);
                    pick_request_[i] = hammer_request_[i] = false;
                }
            }
            chord_sounding_ = true;
        } else if (chord_sounding_ && !ControlBelow50At(out, t)) {
            int32_t played = 0;
            for (int32_t v : string_note_) played += v >= 0 ? 1 : 0;
            if (legato_note_) {
                Control(out, t, 44 + legato_string, legato_velocity_);
            } else if (played == 1 && changed == 1 && first_changed_sounding >= 0) {
                const double v = chord_velocity_ / 127.0;
                // Only hard playing makes the hammer audible: velocity 127 gives 127, 120 gives
                // 40, and 114 falls below 0.9 and gives 0.
                const int32_t value = v >= 0.9 ? static_cast<int32_t>(127.0 * std::pow(v, 20.0)) : 0;
                Control(out, t, 44 + first_changed_sounding, value);
            }
        }
    }
    legato_note_ = false;
}

// Finds the root and an alternate bass note, the fifth, for the strummer. Until a playable fifth
// turns up the fifth equals the root, so controllers 51 and 52 still get usable values.
void ChordDetectorCore::ComputeBass(const ChordShape& shape, const ChordDefinition* d) {
    (void)shape;
    int32_t lowest = -1;
    for (int32_t i = 5; i >= 0 && lowest < 0; --i)
        if (string_note_[i] >= 0) lowest = i;
    if (lowest < 0) lowest = 0;
    root_string_ = lowest;
    root_note_ = string_note_[lowest];
    fifth_string_ = lowest;
    fifth_note_ = root_note_;
    if (root_note_ < 0 || lowest + 1 != shape.rootString || (d != nullptr && d->inversion != 0)) return;
    int32_t f = 7;
    bool found = false;
    for (int32_t i = 5; i >= 0 && !found; --i) {
        if (string_note_[i] < 0) continue;
        const int32_t above = Mod12(string_note_[i] - root_note_);
        // Accepts a diminished, perfect or augmented fifth, and the lowest string that has one
        // decides.
        if (above >= 6 && above <= 8) f = above, found = true;
    }
    bool from_definition = false;
    if (d != nullptr && d->hasFifth && (!found || f != 7) && (string_note_[5] < 0 || string_note_[4] < 0)) {
        f = d->FifthSemitones();
        from_definition = true;
    }
    if (!found && !from_definition) return;
    // Nothing lies below the sixth string, so the fifth has to come from a string above the root.
    if (lowest == 5) {
        bool all = true;
        for (int32_t v : string_note_) all &= v >= 0;
        if (string_note_[4] == root_note_ + f) {
            fifth_string_ = 4, fifth_note_ = root_note_ + f;
        } else if (string_note_[4] < 0 && f != 8) {
            fifth_string_ = 4, fifth_note_ = root_note_ + f;
        } else if (all && string_note_[3] == root_note_ + f) {
            fifth_string_ = 3, fifth_note_ = root_note_ + f;
        }
    } else {
        // The fifth sits on the next lower string, a fourth under the root for f = 7: root 48
        // gives 43.
        fifth_string_ = lowest + 1;
        fifth_note_ = root_note_ + f - 12;
    }
    // A fifth below the open string cannot be fretted, so the root serves for both.
    if (fifth_note_ < kOpenStringNote[fifth_string_ + 1]) {
        fifth_string_ = root_string_;
        fifth_note_ = root_note_;
    }
}

void ChordDetectorCore::UpdateFretDisplay() {
    int32_t base = 1000;
    for (int32_t k = 1; k <= 6; ++k) {
        const int32_t fret = string_note_[k - 1] - kOpenStringNote[k];
        if (string_note_[k - 1] >= 0 && fret >= 0) base = std::min(base, fret);
    }
    for (int32_t k = 1; k <= 6; ++k) {
        const int32_t fret = string_note_[k - 1] - kOpenStringNote[k];
        if (string_note_[k - 1] < 0 || fret < 0) {
            display.strings[k - 1] = 5;
            continue;
        }
        int32_t d = fret - base;
        // When the lowest fret is above 0, positions count from 1, leaving 0 for open strings.
        // Frets 3, 5, 4 show as 1, 3, 2. The value 5 marks a string without a note and 6 one
        // beyond the diagram.
        if (d >= 0 && base > 0) ++d;
        display.strings[k - 1] = d >= 5 ? 6 : d;
    }
    // 25 stands for no fret number, used when an open string is the lowest, no string sounds or
    // the fret is above 24.
    display.lowestFret = base >= 1 && base <= 24 ? base : 25;
}

void ChordDetectorCore::UpdateChordName(const ChordDefinition* d, int32_t lowest, int32_t pattern) {
    const int32_t r = d != nullptr ? Mod12(lowest - d->rootOffset) : 0;
    int32_t e = 0;
    // The bass comes from the lowest sounding string and not from the keys, so the slash name
    // matches what the guitar plays.
    for (int32_t i = 5; i >= 0; --i)
        if (string_note_[i] >= 0) {
            e = string_note_[i] % 12;
            break;
        }
    if (d != nullptr) {
        const std::string& name = d->names[r];
        if (e != r)
            snprintf(display.name.data(), display.name.size(), "%.123s/%s", name.c_str(), kRootNames[e]);
        else
            snprintf(display.name.data(), display.name.size(), "%.123s", name.c_str());
        const bool third = d->quality != 2;
        // 0 means third and fifth are present, 1 no third, 2 neither and 3 no fifth.
        display.omitInfo = third ? (d->hasFifth ? 0 : 3) : (d->hasFifth ? 1 : 2);
    } else {
        display.name[0] = '\0';
        display.omitInfo = 0;
    }
    // The older detector shows the bare interval pattern.
    if (settings.olderVariant)
        display.intInfo = d != nullptr ? pattern : 0;
    else
        display.intInfo = pattern + r * 2048 + e * 32768;
}

// Within one frame, notes and the controllers that describe the voicing go ahead of the strikes,
// so a stroke meets the strings already set. It expects events of the same frame to be adjacent.
void ChordDetectorCore::ReorderOutput(MidiEventList& out) {
    uint64_t group = 0;
    const uint64_t count = out.Count();
    while (group < count) {
        const uint32_t frame = out.GetConst(group).frame_offset;
        uint64_t end = group;
        while (end < count && out.GetConst(end).frame_offset == frame) ++end;
        uint64_t front = group;
        for (uint64_t i = group; i < end; ++i) {
            const MidiEvent& ev = out.GetConst(i);
            const uint8_t kind = ev.status & 0xF0;
            if (IsMidiNote(ev) || (kind == kMidiControl && ev.data1 > 50)) out.Move(i, front++);
        }
        group = end;
    }
}

void ChordDetectorCore::EndBlock(int32_t frames, MidiEventList& out) {
    ReorderOutput(out);
    // Makes the time relative to the next block, so it can turn negative. The marker for no output
    // yet is left alone, or it would drift into a real time.
    if (last_output_time_ != kNoOutputTime) last_output_time_ -= frames;
    elapsed_seconds_ += frames / static_cast<double>(settings.sampleRate);
}

}  // namespace qvn::chords
