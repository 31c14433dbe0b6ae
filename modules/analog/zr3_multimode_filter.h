#pragma once
// zr3_multimode_filter: the HP3 filter's six families plus a four-pole
// zero-delay-feedback ladder low-pass, a drive stage after the filter, and a
// slave mode in which an instance takes its cutoff from a master instance
// (attach kind 10, one master per voice copy).
#include <cstdint>

#include "modules/analog/multimode_filter_base.h"

namespace qvn::analog {

// Four trapezoidal one-pole low-passes in series, the fourth stage's output
// fed back negatively to the input and solved without a unit delay. Input
// gain 3.5; passband gain 3.5 / (1 + k); k = 4 is the edge of oscillation.
class ZdfLadderKernel : public KernelPorts {
public:
    void Prepare(float rate) noexcept;
    void SetCutoff(float hz) noexcept { params_[0].SetTarget(hz); }
    void SetQ(float k) noexcept { params_[1].SetTarget(k); }
    void Process(uint32_t n) noexcept;
    bool InputsChanged() noexcept;
    void Clear() noexcept { t_[0] = t_[1] = t_[2] = t_[3] = 0.0f; }
    bool IsFinite() const noexcept;

    const NanoParameter& Cutoff() const noexcept { return params_[0]; }
    const NanoParameter& Q() const noexcept { return params_[1]; }
    float Feedback() const noexcept { return k_; }

private:
    void Design() noexcept;

    NanoParameter params_[2];
    float sample_rate_ = 0.0f;
    float k_ = 0.0f;
    float g_ = 0.0f;
    float c_[4] = {};
    float t_[4] = {};
};

class ZR3MultimodeFilter : public MultimodeFilterBase {
public:
    static constexpr const char* kTypeKey = "zr3_multimode_filter";
    static constexpr int kMasterFilterAttach = 10;

    ZR3MultimodeFilter() noexcept = default;

    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    const ZR3MultimodeFilter* Master() const noexcept { return master_; }
    float SegmentBaseCutoff(uint32_t segment) const noexcept { return segment_base_cutoff_[segment % kMaxFrames]; }
    float SegmentCutoffOctaves(uint32_t segment) const noexcept {
        return segment_cutoff_octaves_[segment % kMaxFrames];
    }
    const ZdfLadderKernel& Ladder() const noexcept { return ladder_; }

protected:
    int32_t HighestType() const noexcept override { return kLadder; }
    void DeclareMore() override;
    float BaseCutoff(uint32_t segment, float& octaves) noexcept override;
    void RunLadder(const float* in, float* out, uint32_t frames, float cutoff_octaves, float resonance_octaves,
                   float base_cutoff) noexcept override;
    void AfterFilter(float* out, uint32_t frames) noexcept override;
    void ClearKernels() noexcept override;

private:
    DirectParameter drive_;
    DirectParameter ladder_emphasis_;
    DirectParameter slave_mode_;
    DirectParameter slave_ratio_;

    ZR3MultimodeFilter* master_ = nullptr;  // not owned; same graph
    // Per control sub-block of the latest run, for slaves to follow.
    float segment_base_cutoff_[kMaxFrames] = {};
    float segment_cutoff_octaves_[kMaxFrames] = {};

    ZdfLadderKernel ladder_;
};

}  // namespace qvn::analog
