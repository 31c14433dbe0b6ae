#pragma once
// "qvn_compressor": the mono side-chain compressor in decibel units, on the
// stereo compressor's kernel with one channel: peak or RMS detection, hard or
// soft knee, attack and release smoothing, output gain; meters posted as dB
// values (40, 42, 44) and LED steps (15, 20, 31). Registered parameters
// (default callbacks and state text): side_chain_gain (10), threshold (11),
// ratio (12), attack (13), release (14), output_gain (30), rms_on (22),
// soft_knee_on (24). No on/off switch. Inputs 1 audio, 2 side chain.
#include <cstdint>

struct t_module;

namespace qvn::effects {
class StereoCompressor;
}

namespace qvn::effect_library {
struct QvnCompressorType {
    static constexpr const char* kTypeKey = "qvn_compressor";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
const effects::StereoCompressor& QvnCompressorOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_qvn_compressor(const char* construction);
