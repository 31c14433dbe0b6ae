#pragma once
// Measures steady-state gains of the multimode filter kernels and modules by
// correlating their response to a sine with the sine itself.
#include <cmath>
#include <cstdint>
#include <functional>

namespace analog_test {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// The test signal at frame n: 1 at 0 Hz, +-1 at half the rate, else a sine.
inline float SignalAt(double f, int64_t n) {
    if (f == 0.0) return 1.0f;
    if (f == kRate / 2) return (n & 1) ? -1.0f : 1.0f;
    return static_cast<float>(std::sin(kTwoPi * f * static_cast<double>(n) / kRate));
}

// Accumulates the amplitude of the component at f in a stream of outputs.
class Correlator {
public:
    explicit Correlator(double f) : f_(f) {}
    void Add(float y, int64_t n) {
        if (f_ == 0.0 || f_ == kRate / 2) {
            re_ += y * SignalAt(f_, n);
        } else {
            const double w = kTwoPi * f_ * static_cast<double>(n) / kRate;
            re_ += y * std::sin(w);
            im_ += y * std::cos(w);
        }
        ++count_;
    }
    double Amplitude() const {
        const double scale = (f_ == 0.0 || f_ == kRate / 2) ? 1.0 : 2.0;
        return scale * std::sqrt(re_ * re_ + im_ * im_) / static_cast<double>(count_);
    }

private:
    double f_;
    double re_ = 0.0;
    double im_ = 0.0;
    int64_t count_ = 0;
};

// Gain of a kernel at f: runs of `run` frames, half a second to settle, one to measure.
template <class Kernel>
double KernelGain(Kernel& kernel, double f, uint32_t run = 64) {
    float in[256];
    Correlator c(f);
    const int64_t settle = 22050;
    const int64_t total = settle + 44100;
    for (int64_t n = 0; n < total; n += run) {
        for (uint32_t i = 0; i < run; ++i) in[i] = SignalAt(f, n + i);
        kernel.input = in;
        kernel.Process(run);
        if (n >= settle) {
            for (uint32_t i = 0; i < run; ++i) c.Add(kernel.output[i], n + i);
        }
    }
    return c.Amplitude();
}

}  // namespace analog_test
