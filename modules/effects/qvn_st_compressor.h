#pragma once
// "qvn_st_compressor" (catalog): a stereo compressor with an external side
// chain over the StereoCompressor kernel. Inputs 1 left, 2 right, 3 side
// chain left, 4 side chain right; outputs 1 left, 2 right; construction text
// "rate block name".
//
// Parameters (id): side_chain_gain (10, dB), threshold (11, dB), ratio (12),
// attack (13), release (14), output_gain (30, dB), rms_on (22), soft_knee_on
// (24), mix (32, dry .. compressed), on_off (65535). All but rms_on,
// soft_knee_on, mix and on_off are modulatable.
// Posted meters: decibels under 40 (input), 42 (gain reduction), 44
// (output); LED steps 0 .. 11 under 15, 20 and 31.
#include <cstdint>

struct t_module;

namespace qvn::effects {

constexpr int32_t kCompSideChainGainId = 10;
constexpr int32_t kCompThresholdId = 11;
constexpr int32_t kCompRatioId = 12;
constexpr int32_t kCompAttackId = 13;
constexpr int32_t kCompReleaseId = 14;
constexpr int32_t kCompOutputGainId = 30;
constexpr int32_t kCompRmsOnId = 22;
constexpr int32_t kCompSoftKneeOnId = 24;
constexpr int32_t kCompMixId = 32;
constexpr int32_t kCompOnOffId = 65535;

struct StereoCompressorType {
    static constexpr const char* kTypeKey = "qvn_st_compressor";
    static constexpr int32_t kInputs = 4, kOutputs = 2;
};

class StereoCompressor;
StereoCompressor& StereoCompressorKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

t_module* create_qvn_st_compressor(const char* construction);
