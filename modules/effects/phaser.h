#pragma once
// "phaser" (catalog) and "sync_phaser" (extra type of the graph interface):
// one record over the Phaser kernel in two kinds; state blocks are headed
// "phaser" and the module version is the kind.
//
//   kind 1 "phaser": "rate block frequency feedback modulation depth name";
//     inputs 1 audio, 2 external modulation; output 1 audio.
//   kind 2 "sync_phaser": "rate block name" with frequency 1000, feedback
//     0.5, modulation 1, depth 0.25; inputs 1 clock pulses, 2 reset,
//     3 audio, 4 external modulation; output 1 audio.
//
// Parameters (id): on_off (65535), modulation (3, octaves), depth (4,
// dry/wet), inverter (6), feedback (2), frequency (1, Hz), sync_index (7),
// speed (8, cycles per minute), external_lfo (9), has_volume_compensation
// (10). Id 5 is read-only: the centre frequency as a whole number, posted
// when the frequency changes and whenever parameter 1 is asked for.
#include <cstdint>

#include "modular/taken_range.h"

struct t_module;

namespace qvn::effects {

constexpr int32_t kPhaserOnOffId = 65535;
constexpr int32_t kPhaserFrequencyId = 1;
constexpr int32_t kPhaserFeedbackId = 2;
constexpr int32_t kPhaserModulationId = 3;
constexpr int32_t kPhaserDepthId = 4;
constexpr int32_t kPhaserCentreDisplayId = 5;
constexpr int32_t kPhaserInverterId = 6;
constexpr int32_t kPhaserSyncId = 7;
constexpr int32_t kPhaserSpeedId = 8;
constexpr int32_t kPhaserExternalId = 9;
constexpr int32_t kPhaserCompensationId = 10;

struct PhaserType {
    static constexpr const char* kTypeKey = "phaser";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
struct SyncPhaserType {
    static constexpr const char* kTypeKey = "sync_phaser";
    static constexpr int32_t kInputs = 4, kOutputs = 1;
};

struct PhaserSettings {
    float frequency;
    float feedback;
    float modulation;
    float depth;
};

// The centre frequency as create_phaser_record takes it (the coefficients
// divide by it); the other settings are taken as given. The catalog names
// the word "Frequency (s)", and scripts read that name, so the reference
// says what it is.
constexpr TakenRange kPhaserFrequency{.what = "centre frequency",
                                      .min = 0,
                                      .max = 1.0e7,
                                      .above_min = true,
                                      .below_max = true,
                                      .note = "the centre frequency in Hz, not seconds as the catalog's name says"};
constexpr TakenRange kPhaserWords[] = {kPhaserFrequency};

class Phaser;
Phaser& PhaserKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

// kind 1 or 2; null (with a message) for anything else or a bad rate.
t_module* create_phaser_record(int kind, float sample_rate, const qvn::effects::PhaserSettings& settings,
                               const char* name);
t_module* create_phaser(const char* construction);
t_module* create_sync_phaser(const char* construction);
// The multi-effect's phaser, which has no type key (the multi-effect calls
// this factory): kind 2 with the settings of the text, "rate block frequency
// feedback modulation depth name".
t_module* create_sync_phaser_with_settings(const char* construction);
