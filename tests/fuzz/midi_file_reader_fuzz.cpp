// libFuzzer target for the Standard MIDI File reader: any bytes must parse
// without crash, hang or out-of-bounds access, and whatever was kept must be
// walkable by a cursor. The reader reports unreadable files on stderr; run
// with -close_fd_mask=2 to keep the fuzzer's own output readable.
#include <cstddef>
#include <cstdint>

#include "modules/keyboard/dsp/midi_file_reader.h"
#include "modules/keyboard/dsp/midi_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvn::keyboard;
    MidiSequence sequence;
    MidiFileReader reader(sequence);
    reader.SetTimeSignature(4, 2, 24, 8);
    if (!reader.Read(data, size)) sequence.Clear();
    (void)sequence.InitialTempo();
    MidiSequenceCursor cursor(sequence);
    // Bounded walk: every call either returns an event or ends the walk.
    size_t events = 0;
    for (const auto& track : sequence.tracks) events += track.size();
    for (size_t i = 0; i <= events; ++i) {
        if (!cursor.NextEvent(0xFFFFFFFFu).event) break;
    }
    return 0;
}
