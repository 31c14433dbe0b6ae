#pragma once
// "ob_resonator" and "ob_reso_kez": a struck or driven object of nine types
// (string, beam, marimba bar, circular membrane, membrane, plate, closed
// tube, open tube, four manual partials) whose sound is ObResonatorCore's
// (dsp/ob_resonator_core.h). This record holds the parameter objects, the
// type buttons, the module switch and the state text.
//
// Construction text "rate block invert name": a positive invert swaps the
// message ids of the two listening x positions (30 and 32).
// Inputs: 1 damper (above 0.1 rings freely), 2 force, 3 pitch (octaves),
// 4 excitation x, 5 excitation y / inharmonicity, 6 gate; the Kez type adds
// 7 radius, 8 opening, 9 decay and 10 damping tilt. Outputs: left, right.
// Messages: the parameter ids below, 45 quality, 50..58 type buttons,
// 0xffff module on/off.
#include <cstdint>

struct t_module;

namespace qvn::modal {

class ObResonatorCore;

enum ObResonatorId : int32_t {
    kObFrequency = 1,
    kObInharmonicity = 2,
    kObFrequencyMod = 3,
    kObAmp = 10,
    kObAmpFreq = 11,
    kObAmpMod = 12,
    kObAmpHp = 15,
    kObDecay = 20,
    kObDecayMod = 21,
    kObTone = 22,
    kObDecayMuted = 23,
    kObListLX = 30,
    kObListLY = 31,
    kObListRX = 32,
    kObListRY = 33,
    kObExciX = 34,
    kObExciY = 35,
    kObRatio = 36,
    kObExciXMod = 37,
    kObExciYMod = 38,
    kObExciError = 39,
    kObMonoStereo = 40,
    kObQuality = 45,
    kObTypeButton = 50,  // .. 58
    kObType = 60,
    kObTubeRadius = 71,
    kObTubeOpening = 72,
    kObManualF1 = 81,  // .. 84
    kObInharmOpeningMod = 90,
    kObOnOff = 0xffff,
};

// A record of either type (`kez` chooses "ob_reso_kez"); null, with a
// message on stderr, when the construction text is malformed.
t_module* ob_resonator_record_new(const char* factory, const char* type_key, const char* construction, bool kez);

// The record's sound, for tests and tools (the record must be one of these types).
ObResonatorCore& ObResonatorKernel(t_module* m) noexcept;

}  // namespace qvn::modal

t_module* create_ob_resonator(const char* construction);
t_module* create_ob_reso_kez(const char* construction);
