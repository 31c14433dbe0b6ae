// Standard MIDI File reader; see midi_file_reader.h.
#include "modules/keyboard/dsp/midi_file_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/os.h"

namespace qvn::keyboard {

// ---- chunk primitives --------------------------------------------------------------------------------

void chunk_id_clear(t_chunk_id& id) noexcept { std::memset(id.c, ' ', sizeof id.c); }

// Copies at most four characters without a terminator. A shorter string keeps its trailing blanks,
// and a null one gives an all-blank id.
void chunk_id_set(t_chunk_id& id, const char* four) noexcept {
    chunk_id_clear(id);
    for (size_t i = 0; four && i < sizeof id.c && four[i]; ++i) id.c[i] = four[i];
}

// Builds the wanted id through chunk_id_set, so short names compare with the same blank padding.
bool chunk_id_equals(const t_chunk_id& id, const char* four) noexcept {
    t_chunk_id other;
    chunk_id_set(other, four);
    return std::memcmp(id.c, other.c, sizeof id.c) == 0;
}

// The failed flag is sticky: once it is set, Get and Read refuse further bytes, and Seek does not
// clear it. Callers can therefore do several reads and test Good once.
int MidiByteStream::Get() noexcept {
    if (failed_ || pos_ >= size_) {
        failed_ = true;
        return -1;
    }
    return data_[pos_++];
}

bool MidiByteStream::Read(uint8_t* out, size_t n) noexcept {
    // Compares with the bytes left instead of adding n to pos_, which could overflow. The
    // subtraction cannot wrap because pos_ stays at or below size_.
    if (failed_ || n > size_ - pos_) {
        failed_ = true;
        pos_ = size_;
        return false;
    }
    // A null out skips the bytes, and a zero n succeeds without copying.
    if (out && n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
}

void MidiByteStream::Seek(uint64_t position) noexcept {
    // A position equal to the size is valid, since the last chunk normally ends exactly there.
    if (position > size_) {
        failed_ = true;
        pos_ = size_;
        return;
    }
    pos_ = position;
}

bool chunk_header_read(MidiByteStream& in, t_chunk_header& header) noexcept {
    uint8_t bytes[8];
    chunk_id_clear(header.id);
    header.length = 0;
    if (!in.Read(bytes, sizeof bytes)) return false;
    std::memcpy(header.id.c, bytes, 4);
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not land in the
    // sign bit of an int. The bytes 00 00 00 06 give 6.
    header.length = (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) | bytes[7];
    return true;
}

uint32_t read_variable_length(MidiByteStream& in, uint64_t limit) noexcept {
    uint32_t value = 0;
    while (in.Position() < limit) {
        const int b = in.Get();
        if (b < 0) return 0;
        // The bytes 81 48 give 1, then 1 * 128 + 72 = 200. The number of bytes is bounded only by
        // limit, so in an overlong quantity the oldest bits are shifted out.
        value = (value << 7) | static_cast<uint32_t>(b & 0x7F);
        if ((b & 0x80) == 0) return value;
    }
    return 0;
}

// ---- reader --------------------------------------------------------------------------------------------

namespace {

constexpr uint8_t kMetaSequenceNumber = 0x00;
// ReadMeta's default case skips types 0x01 up to this one at whatever length they have; other
// types without a case there raise kMidiFileBadMeta.
constexpr uint8_t kMetaLastText = 0x09;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaSmpteOffset = 0x54;
constexpr uint8_t kMetaTimeSignature = 0x58;
constexpr uint8_t kMetaKeySignature = 0x59;
constexpr uint8_t kMetaSequencerSpecific = 0x7F;

// 0xFF is left out because in a file it opens a meta event. Peek's -1 at the end of input is also
// outside the range, which ends loops that test it.
bool IsRealTime(int b) { return b >= 0xF8 && b <= 0xFE; }

// Data bytes that follow a status byte.
int DataBytes(uint8_t status) {
    // Program change (0xC0) and channel pressure (0xD0) carry one byte where the other channel
    // messages carry two. The remaining system bytes carry none here.
    if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF) || status == 0xF2) return 2;
    if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3) return 1;
    return 0;
}

const char* ErrorText(int32_t code) {
    switch (code) {
        case kMidiFileMissingTracks: return "fewer track chunks than the header announces";
        case kMidiFileMalformed: return "no usable header chunk";
        default: return "malformed file";
    }
}

}  // namespace

// Sets the current signature as well as the default, so the accessors answer correctly before the
// first Read.
void MidiFileReader::SetTimeSignature(uint8_t numerator, uint8_t denominator_power, uint8_t clocks_per_click,
                                      uint8_t thirty_seconds_per_quarter) noexcept {
    default_signature_[0] = numerator_ = numerator;
    default_signature_[1] = denominator_power_ = denominator_power;
    default_signature_[2] = clocks_per_click_ = clocks_per_click;
    default_signature_[3] = thirty_seconds_ = thirty_seconds_per_quarter;
}

// Chunks with other ids are skipped by their length. The search ends because each pass consumes an
// eight-byte header or fails.
bool MidiFileReader::FindChunk(MidiByteStream& in, const char* id, t_chunk_header& header) noexcept {
    for (;;) {
        if (!chunk_header_read(in, header)) return false;
        if (chunk_id_equals(header.id, id)) return true;
        in.Seek(in.Position() + header.length);  // past the end: the next read fails
    }
}

// One delta feeds counters that restart at different moments. If a skipped meta event comes after
// 10 ticks and a note 5 ticks later, the note is stored with delta 15.
void MidiFileReader::AddCounters(uint32_t delta) noexcept {
    since_stored_ += delta;
    since_record_ += delta;
    spare_ticks_ += delta;
    absolute_ += delta;
}

void MidiFileReader::Store(size_t list, uint8_t status, uint8_t data1, uint8_t data2) {
    if (list >= sequence_.tracks.size()) return;
    MidiFileEvent e;
    e.delta = since_stored_;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    sequence_.tracks[list].push_back(std::move(e));
    // Restarted only after a successful store, so the next delta counts from this event.
    since_stored_ = 0;
}

bool MidiFileReader::Read(const uint8_t* data, size_t size) {
    sequence_.Clear();
    error_ = 0;
    running_status_ = 0;
    bar_start_ = 0;
    // Restores the caller's signature, so one left by an earlier file does not leak into this one.
    numerator_ = default_signature_[0];
    denominator_power_ = default_signature_[1];
    clocks_per_click_ = default_signature_[2];
    thirty_seconds_ = default_signature_[3];
    MidiByteStream in(data, size);

    bool ok = true;
    t_chunk_header header;
    // Six bytes hold the format, chunk count and division; a shorter header cannot supply them.
    if (!FindChunk(in, "MThd", header) || header.length < 6) {
        Raise(kMidiFileMalformed);
        ok = false;
    } else {
        const uint64_t header_end = in.Position() + header.length;
        uint8_t h[6] = {0, 0, 0, 0, 0, 0};
        if (!in.Read(h, sizeof h)) {
            Raise(kMidiFileMalformed);
            ok = false;
        }
        const uint16_t format = static_cast<uint16_t>((h[0] << 8) | h[1]);
        const uint16_t chunks = static_cast<uint16_t>((h[2] << 8) | h[3]);
        const uint16_t division = static_cast<uint16_t>((h[4] << 8) | h[5]);
        // A longer header is legal (later revisions may add fields): honour its length.
        in.Seek(header_end);
        // With several chunks in format 1, the first two share list 0, so there is one list fewer
        // than chunks: four chunks go to lists 0, 0, 1 and 2.
        const bool merge_first = format == 1 && chunks > 1;
        const size_t lists = merge_first ? chunks - 1u : chunks;
        sequence_.multi_track = format != 0 ? 1 : 0;
        sequence_.division = division;
        // The header's counts are only claims: each list and length entry
        // appears when its chunk is found, so a tiny file cannot make the
        // reader reserve room for 65535 tracks.
        for (uint32_t i = 0; ok && i < chunks; ++i) {
            if (!FindChunk(in, "MTrk", header)) {
                Raise(kMidiFileMissingTracks);
                ok = false;
                break;
            }
            const size_t list = merge_first && i > 0 ? i - 1 : i;
            if (sequence_.tracks.size() < list + 1 && list < lists) sequence_.tracks.resize(list + 1);
            // Added once per chunk found, even if its track then fails, because the check after
            // the loop compares this count with the header's.
            sequence_.track_lengths.push_back(0);
            // Kept in 64 bits, so a huge claimed length cannot wrap to a position before the
            // chunk.
            const uint64_t chunk_end = in.Position() + header.length;
            ReadTrack(in, chunk_end, list);
            if (!in.Good()) break;  // the input ended inside this chunk: no further chunk can follow
            in.Seek(chunk_end);     // whatever happened inside, the next chunk starts here
        }
        // Leaving the loop on a failed stream keeps ok true, so the count decides. Input that ends
        // inside chunk 2 of 3 fails the read; ending inside chunk 3 still returns true, with the
        // problem left in Error().
        if (ok && sequence_.track_lengths.size() < chunks) {
            Raise(kMidiFileMissingTracks);
            ok = false;
        }
    }
    // Runs after a failure too, using whatever track lengths were recorded.
    ComputeLength();
    if (!ok) qvn::os::SayProblem("MidiFileReader::Read: %s (error %d)\n", ErrorText(error_), error_);
    return ok;
}

// Alternates a delta time with an event, chosen by its first byte: 0xF0 or 0xF7 for a system
// exclusive block, 0xFF for a meta event, anything else for ReadMessage. A track's length is
// recorded only when its end-of-track event was reached.
void MidiFileReader::ReadTrack(MidiByteStream& in, uint64_t chunk_end, size_t list) {
    end_of_track_ = false;
    // Ticks count from the start of each chunk, including one that appends to a list already in
    // use.
    since_stored_ = since_record_ = spare_ticks_ = absolute_ = 0;
    bool stopped = false;
    while (in.Good() && in.Position() < chunk_end && !end_of_track_) {
        AddCounters(read_variable_length(in, chunk_end));
        if (!in.Good() || in.Position() >= chunk_end) break;
        const int next = in.Peek();
        if (next < 0) break;
        if (next == 0xF0 || next == 0xF7) {
            in.Get();
            const uint32_t n = read_variable_length(in, chunk_end);
            // Checked before the payload is skipped, so a false length cannot carry the cursor
            // into the next chunk.
            if (!in.Good() || in.Position() + n > chunk_end) {
                Raise(kMidiFileMalformed);
                stopped = true;
                break;
            }
            const int first = n > 0 ? in.Peek() : 0;
            in.Seek(in.Position() + n);
            if (n > 0) Store(list, static_cast<uint8_t>(first), static_cast<uint8_t>(n & 0xFF), 0);
        } else if (next == 0xFF) {
            in.Get();
            if (!ReadMeta(in, chunk_end, list)) {
                stopped = true;
                break;
            }
        } else if (!ReadMessage(in, chunk_end, list)) {
            stopped = true;
            break;
        }
    }
    // The code that stopped the track has already raised its error. Its length entry is not
    // written, so ComputeLength does not count the broken track's ticks.
    if (stopped) return;
    // Reached when the bytes ran out first, for example after a delta time with no event behind
    // it.
    if (!end_of_track_) {
        Raise(kMidiFileMalformed);
        return;
    }
    if (in.Position() < chunk_end) Raise(kMidiFileEarlyEndOfTrack);
    if (list < sequence_.track_lengths.size()) sequence_.track_lengths[list] = absolute_;
    if (list == 0 && sequence_.multi_track && !sequence_.tracks.empty() && !sequence_.tracks[0].empty()) {
        Raise(kMidiFileEventsInTempoTrack);
    }
}

// Returns false only when the event overruns its chunk. A wrong length or an unknown type is noted
// and skipped, and the track goes on.
bool MidiFileReader::ReadMeta(MidiByteStream& in, uint64_t chunk_end, size_t list) {
    const int type = in.Get();
    const uint32_t n = type < 0 ? 0 : read_variable_length(in, chunk_end);
    if (!in.Good() || in.Position() + n > chunk_end) {
        // The event claims more than its chunk holds: the track cannot go on.
        Raise(kMidiFileMalformed);
        return false;
    }
    uint8_t b[5] = {0, 0, 0, 0, 0};
    // Reads the payload only when the length is exactly the expected one, which also keeps it
    // within b. On a mismatch nothing is consumed, and the skip at the end of the method relies on
    // that.
    const auto known = [&](uint32_t wanted) {
        if (n != wanted) return false;
        in.Read(b, n);
        return true;
    };
    bool handled = true;
    switch (type) {
        case kMetaSequenceNumber: handled = (n == 0 || n == 2) && in.Read(b, n); break;
        case kMetaEndOfTrack:
            if ((handled = n == 0)) {
                end_of_track_ = true;
                if (in.Position() != chunk_end) Raise(kMidiFileEarlyEndOfTrack);
            }
            break;
        case kMetaTempo:
            if ((handled = known(3))) {
                if (list != 0) {
                    Raise(kMidiFileTempoOutsideFirst);
                } else {
                    MidiMetaRecord r;
                    r.delta = static_cast<int32_t>(since_record_);
                    r.kind = MidiMetaRecord::kTempo;
                    // Microseconds per quarter note in three bytes: 07 A1 20 is 500000, or 120
                    // beats per minute.
                    r.tempo = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
                    sequence_.tempo_map.push_back(r);
                    // Tempo and time signature records share this counter, so a record at the same
                    // tick as the one before it gets delta 0.
                    since_record_ = 0;
                }
            }
            break;
        case kMetaSmpteOffset:
            // The offset itself is read and dropped; only its place in the file is checked.
            if ((handled = known(5)) && list != 0) Raise(kMidiFileTempoOutsideFirst);
            break;
        case kMetaTimeSignature:
            if ((handled = known(4))) {
                if (list != 0) {
                    Raise(kMidiFileTempoOutsideFirst);
                } else {
                    MidiMetaRecord r;
                    r.delta = static_cast<int32_t>(since_record_);
                    r.kind = MidiMetaRecord::kTimeSignature;
                    r.numerator = b[0];
                    // The denominator is stored as a power of two: the bytes 06 03 mean 6/8.
                    r.denominator_power = b[1];
                    r.clocks_per_click = b[2];
                    r.thirty_seconds_per_quarter = b[3];
                    sequence_.tempo_map.push_back(r);
                    since_record_ = 0;
                    // ComputeLength counts bars from here, since a new signature starts a new bar
                    // grid.
                    bar_start_ = absolute_;
                    numerator_ = b[0];
                    denominator_power_ = b[1];
                    clocks_per_click_ = b[2];
                    thirty_seconds_ = b[3];
                }
            }
            break;
        case kMetaKeySignature: handled = known(2); break;
        case kMetaSequencerSpecific:
            handled = n > 0;
            if (handled) in.Seek(in.Position() + n);
            break;
        default:
            handled = type > kMetaSequenceNumber && type <= kMetaLastText;
            if (handled) in.Seek(in.Position() + n);
            break;
    }
    if (!handled) {
        Raise(kMidiFileBadMeta);
        // The cursor still stands at the start of the payload, so n bytes lead exactly to the next
        // delta time.
        in.Seek(in.Position() + n);
    }
    return true;
}

bool MidiFileReader::ReadMessage(MidiByteStream& in, uint64_t chunk_end, size_t list) {
    // Real-time bytes may stand before the status and between data bytes;
    // each is an event of its own.
    const auto take_real_time = [&] {
        while (in.Position() < chunk_end && IsRealTime(in.Peek())) {
            // Store hands the pending ticks to the real-time byte, so the message around it
            // follows at delta 0. With a delta of 24 before F8 90 3C 40, the F8 gets 24 and the
            // note 0.
            Store(list, static_cast<uint8_t>(in.Get()), 0, 0);
        }
    };
    take_real_time();
    if (in.Position() >= chunk_end) return true;  // only real-time bytes: the loop ends the track
    const int first = in.Peek();
    // A set top bit marks a new status, which is remembered; otherwise the byte is data for the
    // previous one and stays unread. After 90 3C 40, a later 3E 40 is thus another 0x90 message.
    if (first & 0x80) {
        in.Get();
        running_status_ = static_cast<uint8_t>(first);
    } else if (running_status_ == 0) {
        Raise(kMidiFileNoRunningStatus);
        return false;
    }
    const uint8_t status = running_status_;
    uint8_t data[2] = {0, 0};
    const int count = DataBytes(status);
    for (int i = 0; i < count; ++i) {
        take_real_time();
        // Separates two endings: a chunk that ends while the input goes on is malformed, whereas
        // input that ends here makes Get fail below and counts as truncated.
        if (in.Position() >= chunk_end && in.Position() < in.Size()) {
            Raise(kMidiFileMalformed);
            return false;
        }
        const int b = in.Get();
        if (b < 0) {
            Raise(kMidiFileTruncated);
            return false;
        }
        data[i] = static_cast<uint8_t>(b);
    }
    if (in.Position() > chunk_end) {
        Raise(kMidiFileMalformed);
        return false;
    }
    // Stored only once its data bytes are in, so a message that was cut short leaves no event.
    Store(list, status, data[0], data[1]);
    return true;
}

// Rounds the longest track up to a whole bar, so the sequence ends on a bar line of the last time
// signature.
void MidiFileReader::ComputeLength() noexcept {
    // Ticks per bar of the last time signature; a zero division, numerator or
    // an absurd power leaves no bar to round to.
    uint64_t bar = 0;
    // Shifting a 64-bit value by 64 or more is undefined, and powers far below that already leave
    // no usable bar.
    if (denominator_power_ < 32) {
        // The division is taken as ticks per quarter note. With 480, 3/4 gives 480 * 3 * 4 >> 2 =
        // 1440, and 6/8 gives 480 * 6 * 4 >> 3 = 1440 as well.
        bar = (static_cast<uint64_t>(sequence_.division) * numerator_ * 4u) >> denominator_power_;
    }
    uint32_t longest = 0;
    for (uint32_t l : sequence_.track_lengths) longest = l > longest ? l : longest;
    if (bar == 0 || bar > 0xFFFFFFFFu) {
        sequence_.length = longest;
        return;
    }
    const uint32_t b = static_cast<uint32_t>(bar);
    // Ticks past the last bar line. With bars of 1920 from tick 960, a longest track of 5000
    // leaves 4040 % 1920 = 200, so the length becomes 5000 + 1920 - 200 = 6720, three bars after
    // 960.
    const uint32_t r = (longest - bar_start_) % b;
    if (r == 0) {
        sequence_.length = longest;
    } else {
        const uint64_t rounded = static_cast<uint64_t>(longest) + b - r;
        // Where rounding up would not fit in 32 bits, the unrounded length is kept.
        sequence_.length = rounded > 0xFFFFFFFFu ? longest : static_cast<uint32_t>(rounded);
    }
}

}  // namespace qvn::keyboard
