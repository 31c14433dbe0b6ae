#pragma once
// Reads a Standard MIDI File (formats 0, 1 and 2) from bytes into a
// MidiSequence. The bytes come from users, so every read is checked against
// the end of its chunk and of the input: a length field never sizes an
// allocation, a malformed file never reads past its bytes, and reading goes
// on wherever the structure allows, keeping the most serious problem met as
// an error code (see MidiFileError).
//
// Runs on the thread that loads a file, never on the audio thread.
#include <cstddef>
#include <cstdint>

#include "modules/keyboard/dsp/midi_sequence.h"

namespace qvn::keyboard {

// Codes of MidiFileReader::Error(); a higher code replaces a lower one.
enum MidiFileError : int32_t {
    kMidiFileOk = 0,
    kMidiFileEventsInTempoTrack = 1,  // events in the first list of a multi-track file
    kMidiFileBadMeta = 4,             // a meta event of wrong length or unknown type (skipped)
    kMidiFileEarlyEndOfTrack = 5,     // end-of-track before the chunk's end (rest skipped)
    kMidiFileTempoOutsideFirst = 6,   // tempo, SMPTE offset or time signature in a later track (ignored)
    kMidiFileMissingTracks = 1001,    // fewer track chunks than the header announced
    kMidiFileNoRunningStatus = 1002,  // a data byte without a running status
    kMidiFileMalformed = 1003,        // no header, short header, overrunning message, no end-of-track
    kMidiFileTruncated = 1004,        // the input ended inside a channel message
};

// ---- chunk primitives over a bounded byte stream ------------------------------------------------

// Four characters of a chunk id; blanks when empty.
struct t_chunk_id {
    char c[4];
};
void chunk_id_clear(t_chunk_id& id) noexcept;
void chunk_id_set(t_chunk_id& id, const char* four) noexcept;
bool chunk_id_equals(const t_chunk_id& id, const char* four) noexcept;

// A read cursor over bytes; reads past the end fail and set the failed flag
// (as a stream's fail bit) instead of touching memory.
class MidiByteStream {
   public:
    MidiByteStream(const uint8_t* data, size_t size) noexcept : data_(data), size_(data ? size : 0) {}

    bool Good() const noexcept { return !failed_; }
    uint64_t Position() const noexcept { return pos_; }
    uint64_t Size() const noexcept { return size_; }
    // -1 at the end (no fail).
    int Peek() const noexcept { return pos_ < size_ ? data_[pos_] : -1; }
    // The byte, or -1 with the failed flag set.
    int Get() noexcept;
    bool Read(uint8_t* out, size_t n) noexcept;
    // Moves to an absolute position; beyond the end the stream fails.
    void Seek(uint64_t position) noexcept;

   private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

struct t_chunk_header {
    t_chunk_id id;
    uint32_t length;
};
// Eight bytes: id and big-endian length. False when the stream fails.
bool chunk_header_read(MidiByteStream& in, t_chunk_header& header) noexcept;
// A variable-length quantity (7 bits per byte, most significant first) that
// must end before `limit`; one that would run past it reads as 0, with the
// stream at `limit` (or failed at its end).
uint32_t read_variable_length(MidiByteStream& in, uint64_t limit) noexcept;

// ---- the reader ----------------------------------------------------------------------------------

class MidiFileReader {
   public:
    explicit MidiFileReader(MidiSequence& sequence) noexcept : sequence_(sequence) {}

    // The time signature assumed until the file sets one (the players set 4, 2, 24, 8).
    // After a Read, the current signature is the file's last one.
    void SetTimeSignature(uint8_t numerator, uint8_t denominator_power, uint8_t clocks_per_click,
                          uint8_t thirty_seconds_per_quarter) noexcept;
    uint8_t Numerator() const noexcept { return numerator_; }
    uint8_t DenominatorPower() const noexcept { return denominator_power_; }

    // Clears the sequence and reads the file into it. False when the header or
    // an announced track chunk is missing (the caller then clears the
    // sequence); true otherwise, even when tracks had errors. A failure is
    // reported on stderr.
    bool Read(const uint8_t* data, size_t size);

    int32_t Error() const noexcept { return error_; }

   private:
    void Raise(int32_t code) noexcept {
        if (code > error_) error_ = code;
    }
    bool FindChunk(MidiByteStream& in, const char* id, t_chunk_header& header) noexcept;
    void ReadTrack(MidiByteStream& in, uint64_t chunk_end, size_t list);
    // False when the track stops.
    bool ReadMeta(MidiByteStream& in, uint64_t chunk_end, size_t list);
    bool ReadMessage(MidiByteStream& in, uint64_t chunk_end, size_t list);
    void AddCounters(uint32_t delta) noexcept;
    void Store(size_t list, uint8_t status, uint8_t data1, uint8_t data2);
    void ComputeLength() noexcept;

    MidiSequence& sequence_;
    int32_t error_ = 0;
    uint8_t running_status_ = 0;
    bool end_of_track_ = false;
    uint32_t since_stored_ = 0;  // ticks since the last event stored in the track list
    uint32_t since_record_ = 0;  // ticks since the last tempo-map record
    uint32_t spare_ticks_ = 0;
    uint32_t absolute_ = 0;   // ticks since the start of the track chunk
    uint32_t bar_start_ = 0;  // absolute tick of the last time signature
    uint8_t numerator_ = 4;
    uint8_t denominator_power_ = 2;
    uint8_t clocks_per_click_ = 24;
    uint8_t thirty_seconds_ = 8;
    uint8_t default_signature_[4] = {4, 2, 24, 8};  // the caller's, restored by every Read
};

}  // namespace qvn::keyboard
