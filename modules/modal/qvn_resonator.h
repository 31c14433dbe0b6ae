#pragma once
// "qvn_resonator": the two-body resonator the Qvn mallet strikes. A force
// signal drives body A, body B, both in parallel, or A coupled into B; the
// velocity that results is the output (the same samples on both outputs).
// The sound is TwoBodyResonator's (dsp/two_body_resonator.h); this record
// holds the parameters, the selection switches of the interface and the
// state text (one "key value" line per parameter).
//
// Inputs: 1 damper (a note is held above 0.1), 2 force, 3 pitch of A
// (octaves), 4 pitch modulation of A, 5 velocity for A, 6 pitch of B,
// 7 unused, 8 velocity for B, 9 and 10 unused. Outputs 1 and 2.
//
// Messages 50..58 and 250..258 select the kind of A and B, 310..313 the
// topology (A alone, B alone, parallel, coupled); a message with value 0
// only relights its lamp.
#include <cstdint>

struct t_module;

namespace qvn::modal {

class TwoBodyResonator;

struct QvnResonatorType {
    static constexpr const char* kTypeKey = "qvn_resonator";
    static constexpr int32_t kInputs = 10, kOutputs = 2;
};

// Parameter ids of body A; B's are A's + 200 except where named.
enum QvnResonatorId : int32_t {
    kQvnTopology = 300,
    kQvnFrequency = 1,
    kQvnFrequencyMod = 3,
    kQvnImpedance = 10,
    kQvnImpFreq = 11,
    kQvnImpMod = 12,
    kQvnDecay = 20,
    kQvnDecay0Mod = 21,
    kQvnTone = 22,
    kQvnDecay0Damped = 23,
    kQvnExciX = 34,
    kQvnRatio = 36,
    kQvnExciModV = 37,
    kQvnExciModK = 38,
    kQvnExciError = 40,  // B: 239
    kQvnQuality = 45,
    kQvnType = 60,
    kQvnManualF1 = 81,     // .. 84
    kQvnLowCutMode = 320,  // B: 322
    kQvnLowCutSlope = 321, // B: 323
};

// Body r's id of a parameter (r: 0 = A, 1 = B).
int32_t QvnResonatorParameterId(int32_t a_id, int r) noexcept;

// The record's kernel, for tests and tools (the record must be one of this type).
TwoBodyResonator& QvnResonatorKernel(t_module* m) noexcept;

}  // namespace qvn::modal

t_module* create_qvn_resonator(const char* construction);
