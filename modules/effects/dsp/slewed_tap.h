#pragma once
// A read tap of the chorus and flanger delay lines (8192 samples): three-
// point Lagrange interpolation with 64 fractional phases, whose whole delay
// follows its target by at most one sample per sample, so a jump of the
// modulation never clicks. Phase f reads at delay t + 1 + (f − 32)/64; the
// coefficients are reloaded only when the phase changes.
#include <cstdint>

namespace qvn::effects {

// a multiplies the sample at whole delay t, b at t + 1, c at t + 2; with
// u = (i − 32)/64: a = u(u − 1)/2, b = 1 − u², c = u(u + 1)/2 (every entry
// exact in single precision).
struct ThreePointTable {
    float a[64], b[64], c[64];
};
constexpr ThreePointTable MakeThreePointTable() {
    ThreePointTable t{};
    for (int i = 0; i < 64; ++i) {
        const float u = static_cast<float>(i - 32) / 64.0f;
        t.a[i] = u * (u - 1.0f) * 0.5f;
        t.b[i] = 1.0f - u * u;
        t.c[i] = u * (u + 1.0f) * 0.5f;
    }
    return t;
}
inline constexpr ThreePointTable kThreePointTable = MakeThreePointTable();

struct SlewedTap {
    static constexpr int32_t kLineLength = 8192;
    static constexpr int32_t kLineMask = kLineLength - 1;
    // Targets stay two samples clear of both ends of the line.
    static constexpr float kMinDelay = 2.0f;
    static constexpr float kMaxDelay = 8189.0f;

    int32_t t = 0;  // whole delay
    int32_t f = 0;  // phase 0..63
    int32_t r = 0;  // read index
    float a = 0.0f, b = 0.0f, c = 0.0f;
    float x0 = 0.0f, x1 = 0.0f, x2 = 0.0f;  // the last samples read, newest first

    void Load(int32_t phase) noexcept {
        f = phase & 63;
        a = kThreePointTable.a[f];
        b = kThreePointTable.b[f];
        c = kThreePointTable.c[f];
    }
    // Sits at `delay` (samples) with the coefficients of its phase; the read
    // index is the caller's.
    void Start(float delay) noexcept {
        t = static_cast<int32_t>(delay);
        Load(static_cast<int32_t>((delay - static_cast<float>(t)) * 64.0f));
    }
    void ClearWindow() noexcept { x0 = x1 = x2 = 0.0f; }

    // One sample at target delay d (held inside the line, NaN at its short
    // end); the read index moves on by one.
    float Read(const float* line, float d) noexcept {
        if (!(d >= kMinDelay)) d = kMinDelay;
        if (d > kMaxDelay) d = kMaxDelay;
        const int32_t whole = static_cast<int32_t>(d);
        auto take_phase = [&] {
            const int32_t phase = static_cast<int32_t>((d - static_cast<float>(whole)) * 64.0f);
            if (phase != f) Load(phase);
        };
        if (whole == t) {
            take_phase();
            x2 = x1;
            x1 = x0;
            x0 = line[r];
        } else if (whole < t) {
            // Shorter: skip one sample.
            --t;
            if (t == whole) take_phase();
            x2 = x0;
            x1 = line[r];
            r = (r + 1) & kLineMask;
            x0 = line[r];
        } else {
            // Longer: read the same sample again.
            ++t;
            if (t == whole) take_phase();
            r = (r - 1) & kLineMask;
        }
        const float y = a * x0 + b * x1 + c * x2;
        r = (r + 1) & kLineMask;
        return y;
    }
};

}  // namespace qvn::effects
