#pragma once
// "compressor": the side-chain compressor driven by messages on the 0..127
// scale (1 in gain, 2 out gain, 3 threshold, 4 ratio, 5 out of the chain,
// 6 attack, 7 release, 9 level display), its state text holding the internal
// values. Inputs 1 audio, 2 control; output 1. Its gains start at 0 (silent)
// until a message or a state sets them.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class Compressor;
struct CompressorType {
    static constexpr const char* kTypeKey = "compressor";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
const Compressor& CompressorOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_compressor(const char* construction);
