#pragma once
// The noise of the electric-piano dampers: the project generator (0..32767,
// one number per sample) through two one-pole stages,
//   n1 = g * r / 32768 - c * n1,   n2 = g * n1 - c * n2.
// The voices draw a number every sample but hear the noise only while a
// damper burst sounds. Between bursts the stages are left behind and caught
// up when the next burst starts: the generator skips ahead, and only as many
// samples are re-run as the stages still remember (their memory fades as
// k |c|^k). The numbers drawn and the noise heard are those of running every
// sample; when the stages remember too long (|c| near 1) they simply run.
#include <cmath>
#include <cstdint>

#include "platform/random.h"

namespace qvn::electric_piano {

class DamperNoise {
public:
    DamperNoise() = default;
    DamperNoise(const DamperNoise&) = delete;
    DamperNoise& operator=(const DamperNoise&) = delete;

    void Seed(uint32_t seed) noexcept {
        CatchUp();
        random_.Seed(seed);
    }

    // New coefficients from the next sample on; the samples left behind run
    // with the old ones first.
    void SetCoefficients(float gain, float pole) noexcept {
        CatchUp();
        gain_ = gain;
        pole_ = pole;
        const float a = std::fabs(pole);
        if (gain == 0.0f && n1_ == 0.0f && n2_ == 0.0f) {
            memory_ = 0;  // silent stages: nothing to remember
        } else if (a < 0.999f) {
            // Weight of a sample k steps back: about k |c|^k; below 1e-12 it is gone.
            const double k = std::ceil(34.0 / -std::log(static_cast<double>(a) + 1e-30));
            memory_ = k < kEndless ? static_cast<uint32_t>(k) : kEndless;
        } else {
            memory_ = kEndless;
        }
    }

    // Both stages to 0; the numbers of the samples left behind are still drawn.
    void Clear() noexcept {
        unheard_ += behind_;
        behind_ = 0;
        n1_ = n2_ = 0.0f;
    }

    // n samples pass without anyone listening.
    void Skip(uint32_t n) noexcept {
        if (memory_ >= kEndless) {
            Draw();
            for (uint32_t i = 0; i < n; ++i) Step();
            return;
        }
        behind_ += n;
        if (behind_ > memory_) {  // what lies further back is forgotten: only draw it
            unheard_ += behind_ - memory_;
            behind_ = memory_;
            n1_ = n2_ = 0.0f;
        }
    }

    // Runs the samples left behind; Step may follow.
    void CatchUp() noexcept {
        Draw();
        for (; behind_ > 0; --behind_) Step();
    }

    // One sample (the stages must be caught up).
    float Step() noexcept {
        const float r = static_cast<float>(random_.Next());
        n1_ = gain_ * r / 32768.0f - pole_ * n1_;
        n2_ = gain_ * n1_ - pole_ * n2_;
        return n2_;
    }

    float gain() const noexcept { return gain_; }
    float pole() const noexcept { return pole_; }

private:
    static constexpr uint32_t kEndless = 8192;  // longer memories run every sample

    qvn::Random random_;
    float gain_ = 0.0f, pole_ = 0.0f;
    float n1_ = 0.0f, n2_ = 0.0f;
    uint32_t memory_ = 0;
    uint32_t behind_ = 0;
    // Numbers drawn but not yet taken from the generator: skipping them all
    // at once, when the stages next run, costs one jump instead of one per
    // quiet stretch.
    uint64_t unheard_ = 0;

    void Draw() noexcept {
        if (unheard_ == 0) return;
        random_.Discard(unheard_);
        unheard_ = 0;
    }
};

}  // namespace qvn::electric_piano
