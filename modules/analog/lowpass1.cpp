#include <algorithm>
#include <cmath>

#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/one_pole.h"
#include "modules/analog/first_order_filter.h"

// The first-order low-pass `lowpass1`: y[n] = y[n-1] + x·(in - y[n-1]),
// x the corner's angle per sample.
namespace {

struct Lowpass1 {
    static constexpr const char* kTypeKey = "lowpass1";
    static constexpr const char* kFactory = "create_lowpass1";
    // The inverse of 16·2^(v/13), rounded: every value reads back as set.
    static double ReadBack(double hz) noexcept { return 13.0 * std::log2(hz) - 52.0 + 0.5; }
    static constexpr bool kAnswersEveryId = true;
    static constexpr int kKeyWidth = 12;
    static constexpr bool kBlankBeforeKey = true;
    static constexpr const char* kFormerCutoffKey = nullptr;
    static float FormerCutoff(float hz) noexcept { return hz; }

    qvn::analog::OnePole pole;
    float y1 = 0.0f;

    void Design(float cutoff_hz, float sample_rate) noexcept {
        // Above rate/2pi the filter passes its input unchanged; a frequency at
        // or below 0 (state text) would make it unstable, so it holds instead.
        const float x = std::clamp(qvn::analog::one_pole_coefficient(cutoff_hz, sample_rate), 0.0f, 1.0f);
        pole.Set(std::isfinite(x) ? x : 1.0f);
    }
    float Next(float x) noexcept {
        float y = pole.Next(x, y1);
        if (!std::isfinite(y)) y = 0.0f;
        y1 = y;
        return y;
    }
};

}  // namespace

t_module* create_lowpass1(const char* construction) {
    return qvn::analog::first_order::Create<Lowpass1>(construction);
}
