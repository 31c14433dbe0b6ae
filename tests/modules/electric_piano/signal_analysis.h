#pragma once
// Helpers for the voice tests: rendering a voice from gate, pitch and
// velocity signals in 512-sample blocks, and small spectrum tools (windowed
// single-frequency DFT, peak search, decay rates) over the result.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace ep_test {

// One note: gate up from sample `rise` to sample `fall` (exclusive), pitch
// and velocity input constant unless `pitch_at` gives the pitch per sample.
struct Note {
    size_t rise = 0;
    size_t fall = 0;
    float pitch = 0.0f;
    float velocity = 0.0f;  // input scale -1..1
    std::function<float(size_t)> pitch_at;
};

template <class Voice>
std::vector<float> Render(Voice& voice, const Note& note, size_t total, size_t block = 512) {
    std::vector<float> out(total), gate(block), pitch(block), velocity(block);
    for (size_t start = 0; start < total; start += block) {
        const size_t n = std::min(block, total - start);
        for (size_t k = 0; k < n; ++k) {
            const size_t t = start + k;
            gate[k] = (t >= note.rise && t < note.fall) ? 1.0f : 0.0f;
            pitch[k] = note.pitch_at ? note.pitch_at(t) : note.pitch;
            velocity[k] = note.velocity;
        }
        voice.Process(gate.data(), pitch.data(), velocity.data(), out.data() + start, n);
    }
    return out;
}

inline float Peak(const std::vector<float>& x, size_t start, size_t end) {
    float m = 0.0f;
    for (size_t i = start; i < end && i < x.size(); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

// Hann-windowed DFT magnitude of x[start, start + len) at freq (Hz),
// normalised so a sine of amplitude a gives about a.
inline double ToneMagnitude(const std::vector<float>& x, size_t start, size_t len, double freq, double rate) {
    // Phasor and window advanced by rotation: no trigonometry per sample.
    const double step = 2.0 * M_PI * freq / rate, wstep = 2.0 * M_PI / len;
    const double cs = std::cos(step), sn = std::sin(step), wcs = std::cos(wstep), wsn = std::sin(wstep);
    double pr = 1.0, pi = 0.0;                                   // e^{-i step k}
    double wr = std::cos(0.5 * wstep), wi = std::sin(0.5 * wstep);  // e^{i wstep (k + 0.5)}
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t k = 0; k < len; ++k) {
        const double w = 0.5 - 0.5 * wr;
        const double s = x[start + k] * w;
        re += s * pr;
        im += s * pi;
        wsum += w;
        const double npr = pr * cs + pi * sn, npi = pi * cs - pr * sn;
        pr = npr;
        pi = npi;
        const double nwr = wr * wcs - wi * wsn, nwi = wi * wcs + wr * wsn;
        wr = nwr;
        wi = nwi;
    }
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

// Frequency of the strongest component between lo and hi (Hz): a coarse scan
// then a golden-section refinement of the windowed magnitude.
inline double PeakFrequency(const std::vector<float>& x, size_t start, size_t len, double rate, double lo,
                            double hi) {
    const int steps = 120;
    double best = lo, best_mag = -1.0;
    for (int k = 0; k <= steps; ++k) {
        const double f = lo + (hi - lo) * k / steps;
        const double m = ToneMagnitude(x, start, len, f, rate);
        if (m > best_mag) {
            best_mag = m;
            best = f;
        }
    }
    double a = best - (hi - lo) / steps, b = best + (hi - lo) / steps;
    const double r = 0.6180339887;
    for (int it = 0; it < 40; ++it) {
        const double c = b - r * (b - a), d = a + r * (b - a);
        if (ToneMagnitude(x, start, len, c, rate) > ToneMagnitude(x, start, len, d, rate))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}

// Amplitude decay rate (1/s) of the component at freq between two windows
// starting at t0 and t1 seconds.
inline double DecayRate(const std::vector<float>& x, double rate, double freq, double t0, double t1, double window) {
    const size_t len = static_cast<size_t>(window * rate);
    const double m0 = ToneMagnitude(x, static_cast<size_t>(t0 * rate), len, freq, rate);
    const double m1 = ToneMagnitude(x, static_cast<size_t>(t1 * rate), len, freq, rate);
    return std::log(m0 / m1) / (t1 - t0);
}

inline double Rms(const std::vector<float>& x, size_t start, size_t len) {
    double s = 0.0;
    for (size_t i = start; i < start + len; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / len);
}

}  // namespace ep_test
