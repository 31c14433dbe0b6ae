#include <algorithm>
#include <cmath>

#include "modules/analog/analog_factories.h"
#include "modules/analog/first_order_filter.h"

// The first-order high-pass `highpass1`: y[n] = norm·(in[n] - in[n-1] -
// a1·y[n-1]) with x = pi·cutoff/rate, norm = 1/(1 + x) and a1 = x - 1.
namespace {

// The cutoff range of the high-pass this type replaced, whose texts stored
// the cutoff in Hz under "cutoff_frequency".
constexpr float kFormerLowestHz = 1.0f;
constexpr float kFormerHighestHz = 20000.0f;

struct Highpass1 {
    static constexpr const char* kTypeKey = "highpass1";
    static constexpr const char* kFactory = "create_highpass1";
    // The inverse of 16·2^(v/13) without a rounding term, log2 taken as
    // ln × 1.442695 (a hair below 1/ln 2): a value set reads back one lower.
    static double ReadBack(double hz) noexcept { return 13.0 * (std::log(hz) * 1.442695) - 52.0; }
    static constexpr bool kAnswersEveryId = false;
    static constexpr int kKeyWidth = 10;  // "cutoff" in a field of 11, straight after the indent
    static constexpr bool kBlankBeforeKey = false;
    static constexpr const char* kFormerCutoffKey = "cutoff_frequency";
    static float FormerCutoff(float hz) noexcept { return std::clamp(hz, kFormerLowestHz, kFormerHighestHz); }

    float norm = 1.0f;
    float a1 = -1.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;

    void Design(float cutoff_hz, float sample_rate) noexcept {
        // No upper limit: the pole stays inside the unit circle for any
        // positive x. A cutoff at or below 0, or none at all (state text),
        // gives x = 0, where the filter only passes the input's changes on.
        float x = 3.1415927f * cutoff_hz / sample_rate;
        if (!(x > 0.0f)) x = 0.0f;
        x = std::min(x, 1.0e6f);
        norm = 1.0f / (1.0f + x);
        a1 = x - 1.0f;
    }
    float Next(float in) noexcept {
        if (!std::isfinite(in)) in = 0.0f;
        float y = norm * (in - x1 - a1 * y1);
        if (!std::isfinite(y)) y = 0.0f;
        x1 = in;
        y1 = y;
        return y;
    }
};

}  // namespace

t_module* create_highpass1(const char* construction) {
    return qvn::analog::first_order::Create<Highpass1>(construction);
}
