#pragma once
// "tremolo" (catalog), "velmora_tremolo" and "tremolo_with_wave_mix" (extra
// types of the graph interface): one record over the Tremolo kernel, built
// in three kinds. All three write state blocks headed "tremolo"; the module
// version is the kind.
//
//   kind 1 "tremolo": input 1 audio (both channels); outputs 1 left, 2 right.
//   kind 2 "velmora_tremolo": inputs 1 clock pulses, 2 reset, 3 audio.
//   kind 3 "tremolo_with_wave_mix": inputs 1 clock, 2 reset, 3 left, 4 right
//     (input 3 when 4 is not connected); centred triangle, gain 2^(-depth/2),
//     wave_mix saved in place of wave_type.
//
// Parameters (id): on_off (65535), sync_index (10), speed (9, cycles per
// minute), depth (2), mono_stereo (5), wave_type (3), wave_mix (4),
// frequency (11, a legacy rate in Hz that only old state texts set). The
// indicator (0..32 in steps of 4) is posted under id 6 when it changes.
#include <cstdint>

struct t_module;

namespace qvn::effects {

enum class TremoloKind : int32_t { kTremolo = 1, kVelmora = 2, kWaveMix = 3 };

// Key and ports of each kind, for the records and the family's rows.
struct TremoloType {
    static constexpr const char* kTypeKey = "tremolo";
    static constexpr int32_t kInputs = 1, kOutputs = 2;
};
struct VelmoraTremoloType {
    static constexpr const char* kTypeKey = "velmora_tremolo";
    static constexpr int32_t kInputs = 3, kOutputs = 2;
};
struct TremoloWithWaveMixType {
    static constexpr const char* kTypeKey = "tremolo_with_wave_mix";
    static constexpr int32_t kInputs = 4, kOutputs = 2;
};

constexpr int32_t kTremoloOnOffId = 65535;
constexpr int32_t kTremoloDepthId = 2;
constexpr int32_t kTremoloWaveTypeId = 3;
constexpr int32_t kTremoloWaveMixId = 4;
constexpr int32_t kTremoloStereoId = 5;
constexpr int32_t kTremoloIndicatorId = 6;
constexpr int32_t kTremoloSpeedId = 9;
constexpr int32_t kTremoloSyncId = 10;
constexpr int32_t kTremoloFrequencyId = 11;

class Tremolo;
// The kernel inside a record these factories made (tests, benchmarks).
Tremolo& TremoloKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

t_module* create_tremolo_record(const char* construction, qvn::effects::TremoloKind kind);
t_module* create_tremolo(const char* construction);
t_module* create_velmora_tremolo(const char* construction);
t_module* create_tremolo_with_wave_mix(const char* construction);
