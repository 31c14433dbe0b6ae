#pragma once
// The engine's private vendor-specific queries (effVendorSpecific) that the
// format wrappers ask: one definition for both sides of the dispatcher.
#include "platform/vst2/aeffect.h"

namespace qvn {

// value = parameter index, ptr = buffer, opt = its size: the parameter's
// display name. This engine keeps none and answers 0 (callers then ask for
// the plain name).
inline constexpr vst2::VstInt32 kParameterDisplayNameQuery = 0x6010;

// value = parameter index, opt = a normalised value, ptr = a buffer of at
// least kParameterTextBytes: the text effGetParamDisplay would give with the
// parameter at that value, written without setting it. 1 when written; 0
// for an index out of range, a value that is not a number, or a null ptr.
inline constexpr vst2::VstInt32 kParameterTextAtValueQuery = vst2::FourCharCode('Q', 'V', 'P', 'T');
inline constexpr int kParameterTextBytes = 64;

// value = parameter index, ptr = a ParameterTextReading: the text a host's
// user typed for the parameter, read as the editor's value field reads it,
// without setting it. 1 with `normalised` set to the exact 0..1 value that
// holds the text; 0 when the parameter shows no such value, when the text is
// a bare number in 0..1 that reads as another value (a host takes such a
// number for the normalised value: ambiguous), the index is out of range or
// ptr, or its text, is null.
inline constexpr vst2::VstInt32 kParameterValueOfTextQuery = vst2::FourCharCode('Q', 'V', 'P', 'V');
struct ParameterTextReading {
    const char* text = nullptr;  // UTF-8, NUL-terminated
    double normalised = -1.0;
};

// value = n, ptr = an array of n uint32_t: how often a learned MIDI
// controller has set each of the parameters 0..n-1 so far (0 beyond the
// parameters). Any thread, the audio thread included: no lock, no
// allocation. 1 when written; 0 for a null ptr or a negative n.
inline constexpr vst2::VstInt32 kLearnedMovesQuery = vst2::FourCharCode('Q', 'V', 'L', 'M');

}  // namespace qvn
