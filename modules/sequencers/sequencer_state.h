#pragma once
// The sequencers' text forms: the state body (key lines, hexadecimal pattern
// lines, song lines; an older positional body is still read) and the two
// parts the interface exchanges one at a time (the playing pattern, the
// current song). Counts and indices read from a text are kept within the
// data; what is out of range is reported and dropped.
#include <cstdint>
#include <iosfwd>

#include "modules/sequencers/dsp/step_sequencer.h"

namespace qvn::sequencers {

constexpr int32_t kPartPattern = 10000;
constexpr int32_t kPartSong = 10001;

void WriteSequencerBody(const StepSequencer& seq, std::ostream& out, const char* indent);
void ReadSequencerBody(StepSequencer& seq, std::istream& in);

void WritePatternLine(const StepSequencer& seq, const Pattern& p, std::ostream& out);
// False when the line did not start with "p" (it is skipped whole).
bool ReadPatternLine(StepSequencer& seq, Pattern& p, std::istream& in);

// False (nothing written or read) for a selector the type does not answer.
bool WriteSequencerPart(const StepSequencer& seq, std::ostream& out, const char* indent, int32_t selector);
bool ReadSequencerPart(StepSequencer& seq, std::istream& in, int32_t selector);

}  // namespace qvn::sequencers
