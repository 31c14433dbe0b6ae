/*
 * Turns a sequencer's settings, patterns and songs into state text and back. A whole body is a
 * list of key and value pairs in which "patterns" and "songs" give a count and are followed by
 * that many packed lines; a body that starts with a digit is taken as the older positional form.
 * Single patterns and songs travel through the part functions, which share the pattern line and
 * the song number order with the body. Readers pass an ok flag along that stays false after the
 * first missing word, and loads of bodies and songs end in Bound, which brings the values back
 * within the data.
 */
#include "modules/sequencers/sequencer_state.h"

#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_protocol.h"
#include "modular/state_text.h"

namespace qvn::sequencers {
namespace {

// Column where values start. The padding is also the separator, so a key must be shorter than
// this: one of 18 characters would run into its value.
constexpr int kKeyWidth = 18;
constexpr size_t kWordMax = 127;

void KeyLine(std::ostream& out, const char* indent, const char* key) {
    out << indent << key;
    for (size_t n = std::char_traits<char>::length(key); n < static_cast<size_t>(kKeyWidth); ++n) out << ' ';
}
void Key(std::ostream& out, const char* indent, const char* key, int32_t value) {
    KeyLine(out, indent, key);
    out << value << '\n';
}
void Key(std::ostream& out, const char* indent, const char* key, float value) {
    KeyLine(out, indent, key);
    out << value << '\n';
}

// The next word of the body; false at the block's "}" (left for
// state_block_end) or the end of the text.
bool Word(std::istream& in, std::string& w) {
    in >> std::ws;
    if (!in.good() || in.peek() == '}') return false;
    return state_read_word(in, w, kWordMax);
}
// Once ok is false nothing more is read and the result is 0, so a caller can read a whole group of
// fields and test ok once at the end. Float and Hex work the same way.
int32_t Int(std::istream& in, bool& ok) {
    std::string w;
    ok = ok && Word(in, w);
    return ok ? record_parse_int(w) : 0;
}
float Float(std::istream& in, bool& ok) {
    std::string w;
    ok = ok && Word(in, w);
    return ok ? record_parse_float(w) : 0.0f;
}
// Only a missing word clears ok; a word without hex digits counts as 0, which is what strtoul
// returns for it.
uint32_t Hex(std::istream& in, bool& ok) {
    std::string w;
    ok = ok && Word(in, w);
    return ok ? static_cast<uint32_t>(std::strtoul(w.c_str(), nullptr, 16)) : 0u;
}

// Keeps the low eight bits, so a negative number wraps instead of spilling into the neighbouring
// bytes: -1 becomes 255.
uint32_t Byte(int32_t v) { return static_cast<uint32_t>(v) & 0xffu; }
// Scales a fraction to a byte, dropping the remainder: 0.5 at scale 128 gives 64. The range test
// comes before the cast because converting an out-of-range float to an integer is undefined; NaN
// fails both comparisons and gives 0.
uint32_t ScaledByte(float v, float scale) {
    const float x = v * scale;
    return x > -1e9f && x < 1e9f ? Byte(static_cast<int32_t>(x)) : 0u;
}
// Fits a step index into the four bits it has in the pattern trailer, so it cannot disturb the
// field next to it.
int32_t Clamp15(int32_t v) { return v < 0 ? 0 : (v > 15 ? 15 : v); }

// Reads a song (edit position, last used index, start position, entries);
// entries past the song's end are read and dropped.
void ReadSong(Song& g, std::istream& in, bool& ok) {
    g.edit_position = Int(in, ok);
    const int32_t last = Int(in, ok);
    g.start_position = Int(in, ok);
    // With a broken header the entries and last_used stay as they were; the caller sees the
    // failure in ok.
    if (!ok) return;
    if (last >= kSongEntries) state_load_fault("sequencer load_state: song of %d entries cut to %d", last + 1, kSongEntries);
    // -1 stands for a song without entries, for which the loop below does not run.
    g.last_used = last < -1 ? -1 : (last >= kSongEntries ? kSongEntries - 1 : last);
    // Runs to the count in the text, not the clamped one, so that dropped entries are still
    // consumed and the next song starts at the right word. The 64-bit counter lets the loop end
    // even when last is the largest int32_t.
    for (int64_t i = 0; ok && i <= static_cast<int64_t>(last); ++i) {
        SongEntry e;
        e.pattern = Int(in, ok);
        e.loop_mark = Int(in, ok);
        e.loop_count = Int(in, ok);
        e.repeat_count = Int(in, ok);
        e.play_mode_change = Int(in, ok);
        // An entry cut off by the end of the text is not stored, since its later fields would be
        // zeros nobody wrote.
        if (ok && i < kSongEntries) g.entries[i] = e;
    }
}

// Three header numbers, then five per entry from 0 through last_used: a last_used of 1 gives 13
// numbers on the line. ReadSong takes them in this same order.
void WriteSong(const Song& g, std::ostream& out) {
    out << g.edit_position << ' ' << g.last_used << ' ' << g.start_position << ' ';
    for (int32_t i = 0; i <= g.last_used && i < kSongEntries; ++i) {
        const SongEntry& e = g.entries[i];
        out << e.pattern << ' ' << e.loop_mark << ' ' << e.loop_count << ' ' << e.repeat_count << ' '
            << e.play_mode_change << ' ';
    }
    out << '\n';
}

// The older positional body: one record of the header, the patterns and
// (song types) the songs.
void ReadPositional(StepSequencer& seq, std::istream& in) {
    bool ok = true;
    const StepFamily f = seq.family();
    seq.current_state = Int(in, ok);
    seq.clock_source = Int(in, ok);
    seq.tempo_coarse = Float(in, ok);
    seq.tempo_fine = Float(in, ok);
    // Passes the two values just read back through SetTempo, which keeps them in range and the
    // clock period finite.
    seq.SetTempo(seq.tempo_coarse, seq.tempo_fine);
    seq.swing = Float(in, ok);
    seq.play_mode = Int(in, ok);
    if (f != StepFamily::kMulti) seq.pending_play_mode = seq.play_mode;
    seq.current_pattern = Int(in, ok);
    seq.get_pattern = Int(in, ok);
    if (f == StepFamily::kMulti) {
        seq.pitch_display = Int(in, ok);
        // Has to be read although the value is dropped, or the fields after it would each take the
        // wrong word.
        Int(in, ok);  // a word no longer used
    }
    if (seq.has_songs()) seq.current_song = Int(in, ok);
    seq.once = Int(in, ok);
    for (int32_t i = 0; ok && i < kPatterns; ++i) {
        Pattern& p = seq.patterns[i];
        p.selected_last = Int(in, ok);
        p.active_last = Int(in, ok);
        p.lit_button = Int(in, ok);
        p.shuffle_length = Int(in, ok);
        if (f == StepFamily::kVoltage) p.glide = Int(in, ok);
        for (Step& s : p.steps) {
            // The reads joined by commas run left to right, so their order here is the order of
            // the words in the text.
            switch (f) {
                case StepFamily::kDualGate:
                    s.gate1 = Int(in, ok), s.gate2 = Int(in, ok);
                    s.delay1 = Float(in, ok), s.delay2 = Float(in, ok);
                    break;
                case StepFamily::kSingleGate: s.gate1 = Int(in, ok); break;
                case StepFamily::kVoltage: s.value = Int(in, ok); break;
                case StepFamily::kMulti:
                    s.gate1 = Int(in, ok), s.note = Int(in, ok), s.fine = Int(in, ok);
                    s.delay1 = Float(in, ok), s.slide = Int(in, ok), s.velocity = Float(in, ok);
                    break;
            }
        }
    }
    if (seq.has_songs())
        for (int32_t i = 0; ok && i < kSongs; ++i) ReadSong(seq.songs[i], in, ok);
}

}  // namespace

// Writes "p", the lit button, a trailer of small fields and the family's packed steps, all in hex.
// A default pattern starts "p 7f fff". ReadPatternLine is the mirror image, so the two must change
// together.
void WritePatternLine(const StepSequencer& seq, const Pattern& p, std::ostream& out) {
    // std::hex stays set on a stream, so the flags are saved here and restored at the end;
    // otherwise the decimal numbers written next would come out in hex.
    const std::ios_base::fmtflags flags = out.flags();
    out << std::hex << std::nouppercase;
    // Bit 12 is glide, then four bits each for active_last, selected_last and shuffle_length.
    // Glide on with 7, 15 and 3 gives 17f3.
    const uint32_t trailer = (p.glide != 0 ? 1u << 12 : 0u) | static_cast<uint32_t>(Clamp15(p.active_last)) << 8 |
                             static_cast<uint32_t>(Clamp15(p.selected_last)) << 4 |
                             static_cast<uint32_t>(Clamp15(p.shuffle_length));
    out << "p " << static_cast<uint32_t>(p.lit_button) << ' ' << trailer << ' ';
    uint32_t bits = 0;
    switch (seq.family()) {
        case StepFamily::kDualGate:
            // Two steps to a word, the earlier one in the high half and delay1 above delay2. A
            // delay1 of 0.5 on step 0 with the other three at 0 gives 40000000.
            for (int32_t k = 0; k < 8; ++k) {
                const Step& a = p.steps[2 * k];
                const Step& b = p.steps[2 * k + 1];
                out << (ScaledByte(a.delay1, 128.0f) << 24 | ScaledByte(a.delay2, 128.0f) << 16 |
                        ScaledByte(b.delay1, 128.0f) << 8 | ScaledByte(b.delay2, 128.0f))
                    << ' ';
            }
            // Two bits per step from the top down: step 0 uses bits 31 and 30, step 15 bits 1 and
            // 0. Both gates on step 0 alone give c0000000.
            for (int32_t s = 0; s < kSteps; ++s)
                bits |= (p.steps[s].gate1 != 0 ? 1u << (31 - 2 * s) : 0u) |
                        (p.steps[s].gate2 != 0 ? 1u << (30 - 2 * s) : 0u);
            out << bits << ' ';
            break;
        case StepFamily::kSingleGate:
            // One bit per step with step 0 in bit 15, so gates on steps 0, 4, 8 and 12 give 8888.
            for (int32_t s = 0; s < kSteps; ++s) bits |= p.steps[s].gate1 != 0 ? 1u << (15 - s) : 0u;
            out << bits << ' ';
            break;
        case StepFamily::kVoltage:
            // Four values to a word, the first in the top byte; four steps at the centre value 64
            // give 40404040.
            for (int32_t k = 0; k < 4; ++k)
                out << (Byte(p.steps[4 * k].value) << 24 | Byte(p.steps[4 * k + 1].value) << 16 |
                        Byte(p.steps[4 * k + 2].value) << 8 | Byte(p.steps[4 * k + 3].value))
                    << ' ';
            break;
        case StepFamily::kMulti:
            // One word per step: note, fine, delay and velocity from the top byte down. Note 60,
            // fine 63, no delay and full velocity give 3c3f007f.
            for (const Step& s : p.steps)
                out << (Byte(s.note) << 24 | Byte(s.fine) << 16 | ScaledByte(s.delay1, 128.0f) << 8 |
                        ScaledByte(s.velocity, 127.0f))
                    << ' ';
            for (int32_t s = 0; s < kSteps; ++s)
                bits |= (p.steps[s].gate1 != 0 ? 1u << (31 - 2 * s) : 0u) |
                        (p.steps[s].slide != 0 ? 1u << (30 - 2 * s) : 0u);
            out << bits << ' ';
            break;
    }
    out << '\n';
    out.flags(flags);
}

// Decodes one pattern line, returning true only when the pattern was replaced. On failure p keeps
// its old contents.
bool ReadPatternLine(StepSequencer& seq, Pattern& p, std::istream& in) {
    std::string w;
    if (!Word(in, w)) return false;
    if (w != "p") {
        // Drops the rest of a line with another tag, so the next call begins on a fresh line.
        std::getline(in, w);
        return false;
    }
    bool ok = true;
    // Works on a copy: a short line can be abandoned without touching p, and fields that this
    // family does not store keep their values.
    Pattern n = p;
    n.lit_button = static_cast<int32_t>(Hex(in, ok));
    const uint32_t trailer = Hex(in, ok);
    n.active_last = static_cast<int32_t>((trailer >> 8) & 15u);
    n.selected_last = static_cast<int32_t>((trailer >> 4) & 15u);
    n.shuffle_length = static_cast<int32_t>(trailer & 15u);
    n.glide = (trailer >> 12) & 1u ? 1 : 0;
    auto byte = [](uint32_t word, int shift) { return static_cast<int32_t>((word >> shift) & 0xffu); };
    switch (seq.family()) {
        case StepFamily::kDualGate: {
            for (int32_t k = 0; k < 8; ++k) {
                const uint32_t d = Hex(in, ok);
                n.steps[2 * k].delay1 = static_cast<float>(byte(d, 24)) / 128.0f;
                n.steps[2 * k].delay2 = static_cast<float>(byte(d, 16)) / 128.0f;
                n.steps[2 * k + 1].delay1 = static_cast<float>(byte(d, 8)) / 128.0f;
                n.steps[2 * k + 1].delay2 = static_cast<float>(byte(d, 0)) / 128.0f;
            }
            const uint32_t g = Hex(in, ok);
            for (int32_t s = 0; s < kSteps; ++s) {
                n.steps[s].gate1 = static_cast<int32_t>((g >> (31 - 2 * s)) & 1u);
                n.steps[s].gate2 = static_cast<int32_t>((g >> (30 - 2 * s)) & 1u);
            }
            break;
        }
        case StepFamily::kSingleGate: {
            const uint32_t g = Hex(in, ok);
            for (int32_t s = 0; s < kSteps; ++s) n.steps[s].gate1 = static_cast<int32_t>((g >> (15 - s)) & 1u);
            break;
        }
        case StepFamily::kVoltage:
            for (int32_t k = 0; k < 4; ++k) {
                const uint32_t v = Hex(in, ok);
                for (int32_t j = 0; j < 4; ++j) n.steps[4 * k + j].value = byte(v, 24 - 8 * j);
            }
            break;
        case StepFamily::kMulti: {
            for (Step& s : n.steps) {
                const uint32_t v = Hex(in, ok);
                s.note = byte(v, 24);
                s.fine = byte(v, 16);
                s.delay1 = static_cast<float>(byte(v, 8)) / 128.0f;
                // The factor is 1/127, undoing the writer's scale: byte 127 comes back as about
                // 1.0.
                s.velocity = static_cast<float>(byte(v, 0)) * 0.007874016f;
            }
            const uint32_t g = Hex(in, ok);
            for (int32_t s = 0; s < kSteps; ++s) {
                n.steps[s].gate1 = static_cast<int32_t>((g >> (31 - 2 * s)) & 1u);
                n.steps[s].slide = static_cast<int32_t>((g >> (30 - 2 * s)) & 1u);
            }
            break;
        }
    }
    if (!ok) {
        state_load_fault("sequencer load_state: a pattern line ends early; the pattern is kept");
        return false;
    }
    p = n;
    return true;
}

void WriteSequencerBody(const StepSequencer& seq, std::ostream& out, const char* indent) {
    // Fixes the decimal point and rules out digit grouping, so the text reads back the same
    // whatever locale the program runs in.
    ClassicLocaleScope classic(out);
    if (seq.family() == StepFamily::kMulti) Key(out, indent, "pitch_display", seq.pitch_display);
    Key(out, indent, "current_state", seq.current_state);
    Key(out, indent, "clock_source", seq.clock_source);
    Key(out, indent, "tempo_coarse", seq.tempo_coarse);
    Key(out, indent, "tempo_fine", seq.tempo_fine);
    Key(out, indent, "swing", seq.swing);
    Key(out, indent, "play_mode", seq.play_mode);
    Key(out, indent, "current_pattern", seq.current_pattern);
    Key(out, indent, "get_pattern", seq.get_pattern);
    Key(out, indent, "once", seq.once);
    // The silent pattern in the extra slot after these is not written.
    Key(out, indent, "patterns", kPatterns);
    for (int32_t i = 0; i < kPatterns; ++i) WritePatternLine(seq, seq.patterns[i], out);
    if (!seq.has_songs()) return;
    Key(out, indent, "current_song", seq.current_song);
    Key(out, indent, "mode", seq.mode);
    Key(out, indent, "songs", kSongs);
    for (const Song& g : seq.songs) WriteSong(g, out);
}

// Loads a body over the current settings. Keys that do not appear leave their settings as they
// are, and an unknown key is skipped together with its one value.
void ReadSequencerBody(StepSequencer& seq, std::istream& in) {
    ClassicLocaleScope classic(in);
    in >> std::ws;
    const int c = in.peek();
    // Keys begin with a letter, so a leading digit marks the positional form.
    if (c >= '0' && c <= '9') {
        while (!state_block_end(in)) ReadPositional(seq, in);
        seq.Bound();
        return;
    }
    // Peeking at an empty body sets the end-of-file flag; clearing it gives the loop below a good
    // stream to start from.
    in.clear();
    std::string key, value;
    while (!state_block_end(in)) {
        if (!Word(in, key) || !Word(in, value)) continue;  // "}" or the end: the loop test ends it
        // Parsed as an integer before the key is known; the tempo and swing branches parse the
        // same word again as a float.
        const int32_t n = record_parse_int(value);
        if (key == "current_state") seq.current_state = n;
        else if (key == "clock_source") seq.clock_source = n;
        else if (key == "play_mode") seq.play_mode = seq.pending_play_mode = n;
        else if (key == "current_pattern") seq.current_pattern = seq.next_pattern = n;
        else if (key == "get_pattern") seq.get_pattern = n;
        else if (key == "once") seq.once = n;
        else if (key == "current_song") seq.current_song = n;
        else if (key == "mode") seq.mode = n;
        else if (key == "tempo_coarse") seq.SetTempo(record_parse_float(value), seq.tempo_fine);
        else if (key == "tempo_fine") seq.SetTempo(seq.tempo_coarse, record_parse_float(value));
        else if (key == "swing") seq.swing = record_parse_float(value);
        else if (key == "pitch_display" && seq.family() == StepFamily::kMulti) seq.pitch_display = n & 1;
        else if (key == "patterns") {
            if (n > kPatterns) state_load_fault("sequencer load_state: %d patterns, only %d kept", n, kPatterns);
            // The count is not trusted alone: the closing brace or the end of the text also stops
            // the loop. The result of ReadPatternLine is ignored, so a bad line costs one pattern
            // and the rest still load.
            for (int32_t i = 0; i < n && in.good() && in.peek() != '}'; ++i) {
                // Patterns beyond the limit are decoded into this one, which moves the stream past
                // them to the next key.
                Pattern spare;
                ReadPatternLine(seq, i < kPatterns ? seq.patterns[i] : spare, in);
                in >> std::ws;
                if (in.peek() == '}') break;
            }
        } else if (key == "songs") {
            // Songs are reset first because ReadSong fills entries just up to the end of the song
            // it reads; rows from a longer earlier song would otherwise remain behind it.
            for (Song& g : seq.songs) StepSequencer::ResetSong(g);
            if (n > kSongs) state_load_fault("sequencer load_state: %d songs, only %d kept", n, kSongs);
            bool ok = true;
            for (int32_t i = 0; ok && i < n; ++i) {
                if (i < kSongs) {
                    ReadSong(seq.songs[i], in, ok);
                } else {
                    // A Song holds 1000 entries of five 32-bit numbers, about 20,000 bytes, so it
                    // is kept off the stack; thread_local gives parallel loads one each.
                    static thread_local Song spare;
                    ReadSong(spare, in, ok);
                }
            }
        }
    }
    // Runs after the last key, as values such as current_pattern and current_song are stored above
    // without a check and are later used as array indices.
    seq.Bound();
}

bool WriteSequencerPart(const StepSequencer& seq, std::ostream& out, const char* indent, int32_t selector) {
    ClassicLocaleScope classic(out);
    if (selector == kPartPattern) {
        // current_pattern may also be 32, the silent pattern, for which the array has its own
        // slot.
        WritePatternLine(seq, seq.patterns[seq.current_pattern], out);
        return true;
    }
    if (selector != kPartSong || !seq.has_songs()) return false;
    const Song& g = seq.songs[seq.current_song];
    out << indent << g.edit_position << '\n' << indent << g.last_used << '\n' << indent << g.start_position << '\n';
    for (int32_t i = 0; i <= g.last_used && i < kSongEntries; ++i) {
        const SongEntry& e = g.entries[i];
        // The indent is what separates the numbers of an entry, so it must contain white space for
        // ReadSong to tell them apart.
        for (int32_t v : {e.pattern, e.loop_mark, e.loop_count, e.repeat_count, e.play_mode_change}) out << indent << v;
        out << '\n';
    }
    return true;
}

// Loads one pattern or song into the current slot and posts the views it changes. False means the
// selector does not apply to this type; text that ends early still returns true.
bool ReadSequencerPart(StepSequencer& seq, std::istream& in, int32_t selector) {
    ClassicLocaleScope classic(in);
    const bool dual_songs = seq.family() == StepFamily::kDualGate && seq.has_songs();
    const bool single_songs = seq.family() == StepFamily::kSingleGate && seq.has_songs();
    if (selector == kPartPattern) {
        Pattern spare;
        // The silent pattern stays silent.
        Pattern& p = seq.current_pattern < kPatterns ? seq.patterns[seq.current_pattern] : spare;
        in >> std::ws;
        // The result is not needed: a failed line leaves the pattern as it was, and the view is
        // posted either way.
        ReadPatternLine(seq, p, in);
        seq.PostPatternView();
        if (dual_songs) seq.PostSongView();
        return true;
    }
    if (selector != kPartSong || !seq.has_songs()) return false;
    Song& g = seq.songs[seq.current_song];
    // Cleared before reading, so a shorter song does not keep rows of the one it replaces.
    StepSequencer::ResetSong(g);
    bool ok = true;
    while (ok && !state_block_end(in)) ReadSong(g, in, ok);
    // Bound must come before the post, so that the interface is told of values already brought
    // into range.
    seq.Bound();
    seq.PostSongView();
    if (dual_songs || single_songs) seq.PostPatternView();
    return true;
}

}  // namespace qvn::sequencers
