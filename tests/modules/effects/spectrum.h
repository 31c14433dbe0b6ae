#pragma once
// Small spectrum helpers for the effect tests: the amplitude of one frequency
// over a window, and the share of a window's energy inside a band. Windows
// span a whole number of periods of every frequency asked for, so no
// windowing is needed.
#include <cmath>
#include <cstddef>
#include <vector>

namespace effects_test {

constexpr double kPi = 3.14159265358979323846;

// Peak amplitude of the component at `hz` in x[first, first + n).
inline double Amplitude(const std::vector<float>& x, size_t first, size_t n, double hz, double rate) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * kPi * hz * static_cast<double>(i) / rate;
        re += x[first + i] * std::cos(phase);
        im -= x[first + i] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

// Energy (sum of squared amplitudes) of the bins between lo_hz and hi_hz,
// stepping by `bin_hz`.
inline double BandEnergy(const std::vector<float>& x, size_t first, size_t n, double lo_hz, double hi_hz,
                         double bin_hz, double rate) {
    double e = 0.0;
    for (double f = lo_hz; f <= hi_hz; f += bin_hz) {
        const double a = Amplitude(x, first, n, f, rate);
        e += a * a;
    }
    return e;
}

inline double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

inline std::vector<float> Sine(double hz, double amplitude, size_t n, double rate) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / rate));
    return x;
}

}  // namespace effects_test
