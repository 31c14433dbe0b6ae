#include "modular/dsp/onoff_fade.h"

void onoff_fade_mix(t_onoff_fade& f, const float* in, float* out, size_t n) noexcept {
    if (!f.fading) return;
    for (size_t i = 0; i < n; ++i) {
        out[i] = (out[i] - in[i]) * f.fade.current + in[i];
        f.fade.Advance();
    }
    if (f.fade.current == f.fade.target) f.fading = false;
}
