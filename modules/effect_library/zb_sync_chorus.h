#pragma once
// "zb_sync_chorus": the library's tempo-synced flanger/chorus/vibrato over the
// SyncChorus kernel. Inputs 1 clock pulses, 2 left, 3 right; outputs 1 left,
// 2 right. Messages: 1 clock source, 2 tempo coarse, 3 tempo fine (tenths),
// 4 steps (sync value, 0 = free), 10 alt_tempo, 16 delay, 17 mix, 18 spread,
// 19 mode, 20 depth, 21 feedback, 22 mix compensation; the state text holds
// internal values under keys padded to 21 columns.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class SyncChorus;
struct ZbSyncChorusType {
    static constexpr const char* kTypeKey = "zb_sync_chorus";
    static constexpr int32_t kInputs = 3, kOutputs = 2;
};
SyncChorus& SyncChorusOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_zb_sync_chorus(const char* construction);
