#pragma once
// "ob_mallet" and "qvn_mallet": the force of a mallet with noise
// (dsp/noisy_mallet.h). Construction text "rate block name"; inputs 1 trigger,
// 2 strength, 3 stiffness and 4 noise-amount modulation; output 1 the force.
// Messages: parameter ids 1..11 (below), 12 the manual trigger, 0xffff
// on/off. The Qvn kind's stiffness, noise amount and noise frequency are
// modulatable (companions at id + 2743) and it takes every message kind.
#include <cstdint>

struct t_module;

namespace qvn::modal {

class NoisyMallet;

enum MalletId : int32_t {
    kMalletStrength = 1,
    kMalletStrengthMod = 2,
    kMalletStiffness = 3,
    kMalletForceType = 4,
    kMalletStiffnessEmphasis = 5,
    kMalletStiffnessMod = 6,
    kMalletNoiseAmount = 7,
    kMalletNoiseFrequency = 8,
    kMalletNoiseType = 9,
    kMalletNoiseEmphasis = 10,
    kMalletNoiseAmountMod = 11,
    kMalletManual = 12,
    kMalletOnOff = 0xffff,
};

// A record of either kind; null, with a message on stderr, when the
// construction text is malformed.
t_module* noisy_mallet_record_new(const char* factory, const char* type_key, const char* construction, bool qvn);

// The record's sound, for tests and tools (the record must be one of these types).
NoisyMallet& MalletKernel(t_module* m) noexcept;

}  // namespace qvn::modal

t_module* create_ob_mallet(const char* construction);
t_module* create_qvn_mallet(const char* construction);
