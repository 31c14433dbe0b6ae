#pragma once
// One multimode filter module in a bound tree (the extra modules' rig), with
// constant control inputs, a running frame count for continuous test signals
// and a steady-state gain measurement.
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/multimode_filter_base.h"

namespace analog_test {

using xj3test::sine_gain::Correlator;
using xj3test::sine_gain::SignalAt;

inline t_module* CreateFilter(const std::string& key, const char* text = "44100 1024 flt") {
    if (key == "hp3_multimode_filter") return create_hp3_multimode_filter(text);
    return create_zr3_multimode_filter(text);
}

struct FilterRig {
    explicit FilterRig(const std::string& key, const char* text = "44100 1024 flt") : rig(CreateFilter(key, text)) {}

    qvn::analog::MultimodeFilterBase& Filter() const { return rig.Object<qvn::analog::MultimodeFilterBase>(); }
    void Set(int id, float value) const { rig.Set(id, value); }
    // Inputs 2 to 7 hold these values in every block.
    void Control(int input, float value) { controls[input] = value; }

    // One block of input 1 from signal(frame); returns output 1.
    const float* Block(const std::function<float(int64_t)>& signal, uint32_t n = 512) {
        for (int i = 2; i <= 7; ++i) rig.Fill(i, controls[i], static_cast<int32_t>(n));
        for (uint32_t j = 0; j < n; ++j) rig.In(1)[j] = signal(frame + j);
        rig.Run(static_cast<int32_t>(n));
        frame += n;
        return rig.Out(1);
    }
    void Silence(int blocks) {
        for (int b = 0; b < blocks; ++b) Block([](int64_t) { return 0.0f; });
    }
    // Amplitude ratio at f after a quarter second to settle.
    double Gain(double f) {
        Correlator c(f);
        auto signal = [f](int64_t n) { return SignalAt(f, n); };
        for (int b = 0; b < 22; ++b) Block(signal);
        for (int b = 0; b < 86; ++b) {
            const int64_t start = frame;
            const float* out = Block(signal);
            for (int j = 0; j < 512; ++j) c.Add(out[j], start + j);
        }
        return c.Amplitude();
    }

    xj3test::Rig rig;
    float controls[8] = {};
    int64_t frame = 0;
};

}  // namespace analog_test
