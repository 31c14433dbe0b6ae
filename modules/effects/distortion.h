#pragma once
// "distortion" (catalog) and "harpell_distortion" (extra type of the graph
// interface): one record over the Distortion kernel; both write state blocks
// headed "distortion". Input 1 audio, output 1 audio; construction text
// "rate block name".
//
// Parameters (id): on_off (65535), drive (1), tone (2), level (3),
// distortion_type (4, voicings 0..6), bank (6). A voicing changed by message
// also loads its drive, tone and level and posts them, except in
// "harpell_distortion", whose scripts set those themselves.
#include <cstdint>

struct t_module;

namespace qvn::effects {

constexpr int32_t kDistortionOnOffId = 65535;
constexpr int32_t kDistortionDriveId = 1;
constexpr int32_t kDistortionToneId = 2;
constexpr int32_t kDistortionLevelId = 3;
constexpr int32_t kDistortionTypeId = 4;
constexpr int32_t kDistortionBankId = 6;

struct DistortionType {
    static constexpr const char* kTypeKey = "distortion";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
struct HarpellDistortionType {
    static constexpr const char* kTypeKey = "harpell_distortion";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};

class Distortion;
Distortion& DistortionKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

t_module* create_distortion(const char* construction);
t_module* create_harpell_distortion(const char* construction);
