#include "modular/dsp/onoff_fade.h"

#include <cstring>

void onoff_fade_mix(t_onoff_fade& f, const float* in, float* out, size_t n) noexcept {
    if (!f.fading) return;
    size_t i = 0;
    for (; i < n && f.fade.IsRamping(); ++i) {
        out[i] = (out[i] - in[i]) * f.fade.current + in[i];
        f.fade.Advance();
    }
    if (f.fade.IsRamping()) return;
    // Arrived: the rest of the block is the effect's output as it is, or the
    // input (exactly, not through the mix's rounding).
    if (f.fade.current == 0.0f && out != in) std::memmove(out + i, in + i, (n - i) * sizeof(float));
    f.fading = false;
}
