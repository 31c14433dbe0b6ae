#pragma once
// Measurements of a rendered note as a player hears it: when it starts, how
// hard its sharpest click is, how loud it peaks, how long it rings, how much
// its level wobbles and how bright it is. All levels are in dB re a
// reference (usually the note's own peak); all times in seconds.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace xj3test {

inline double Db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

inline double PeakOf(const std::vector<float>& x, size_t from = 0, size_t to = static_cast<size_t>(-1)) {
    double m = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i) m = std::max(m, static_cast<double>(std::fabs(x[i])));
    return m;
}

// Seconds from sample `start` to the first sample whose size reaches
// `fraction` of the peak after `start` (1 %: -40 dB); -1 for silence.
inline double OnsetSeconds(const std::vector<float>& x, size_t start, double rate, double fraction = 0.01) {
    const double peak = PeakOf(x, start);
    if (!(peak > 0.0)) return -1.0;
    for (size_t i = start; i < x.size(); ++i)
        if (std::fabs(x[i]) >= fraction * peak) return static_cast<double>(i - start) / rate;
    return -1.0;
}

// Largest sample-to-sample step in [from, from + length), in dB re `reference`.
inline double LargestStepDb(const std::vector<float>& x, size_t from, size_t length, double reference) {
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < from + length && i < x.size(); ++i)
        m = std::max(m, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
    return Db(m / reference);
}

// Peak level of consecutive windows of `window` samples from `start`.
inline std::vector<double> Envelope(const std::vector<float>& x, size_t start, size_t window) {
    std::vector<double> env;
    window = std::max<size_t>(window, 1);
    for (size_t i = start; i + window <= x.size(); i += window) env.push_back(PeakOf(x, i, i + window));
    return env;
}

// Window for envelopes of a note at `hz`: 3 ms, or one period of the
// fundamental when that is longer (a shorter window follows the waveform).
inline size_t EnvelopeWindow(double rate, double hz) {
    return static_cast<size_t>(std::ceil(rate * std::max(0.003, 1.0 / hz)));
}

// Seconds after `start` until the envelope falls below `db` re the note's
// peak for good (the last window at or above it ends there); -1 when it
// never falls that far within the signal.
inline double SecondsToFall(const std::vector<float>& x, size_t start, double rate, double db, size_t window) {
    const std::vector<double> env = Envelope(x, start, window);
    const double peak = PeakOf(x, start);
    const double limit = peak * std::pow(10.0, db / 20.0);
    for (size_t k = env.size(); k-- > 0;) {
        if (env[k] >= limit) return k + 1 < env.size() ? static_cast<double>((k + 1) * window) / rate : -1.0;
    }
    return 0.0;
}

// Level (dB re the note's peak) of the envelope window that holds the time
// `seconds` after `start`.
inline double LevelAtDb(const std::vector<float>& x, size_t start, double rate, double seconds, size_t window) {
    const size_t at = start + static_cast<size_t>(seconds * rate);
    return Db(PeakOf(x, at, at + window) / PeakOf(x, start));
}

// Peak-to-peak (dB) of the envelope between t0 and t1 seconds after `start`
// around a least-squares quadratic in time through its dB values: the
// smooth decay taken out, what is left is beating and warble.
inline double RippleDb(const std::vector<float>& x, size_t start, double rate, double t0, double t1, size_t window) {
    const size_t from = start + static_cast<size_t>(t0 * rate);
    std::vector<double> t, y;
    for (size_t i = from; i + window <= start + static_cast<size_t>(t1 * rate) && i + window <= x.size(); i += window) {
        t.push_back(static_cast<double>(i - from) / rate);
        y.push_back(Db(PeakOf(x, i, i + window)));
    }
    if (t.size() < 4) return 0.0;
    // Normal equations of y = a + b t + c t^2.
    double s[5] = {0, 0, 0, 0, 0}, r[3] = {0, 0, 0};
    for (size_t k = 0; k < t.size(); ++k) {
        double p = 1.0;
        for (int j = 0; j < 5; ++j, p *= t[k]) s[j] += p;
        r[0] += y[k];
        r[1] += y[k] * t[k];
        r[2] += y[k] * t[k] * t[k];
    }
    double m[3][4] = {{s[0], s[1], s[2], r[0]}, {s[1], s[2], s[3], r[1]}, {s[2], s[3], s[4], r[2]}};
    for (int c = 0; c < 3; ++c) {
        for (int row = c + 1; row < 3; ++row) {
            const double f = m[row][c] / m[c][c];
            for (int j = c; j < 4; ++j) m[row][j] -= f * m[c][j];
        }
    }
    double coef[3];
    for (int c = 2; c >= 0; --c) {
        double v = m[c][3];
        for (int j = c + 1; j < 3; ++j) v -= m[c][j] * coef[j];
        coef[c] = v / m[c][c];
    }
    double lo = 1e300, hi = -1e300;
    for (size_t k = 0; k < t.size(); ++k) {
        const double d = y[k] - (coef[0] + coef[1] * t[k] + coef[2] * t[k] * t[k]);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return hi - lo;
}

// Power-spectrum centroid (Hz) of [start, start + length).
inline double CentroidHz(const std::vector<float>& x, size_t start, size_t length, double rate) {
    size_t n = 1;
    while (n < length) n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < length && start + i < x.size(); ++i) a[i] = x[start + i];
    // Iterative radix-2 transform.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w(std::cos(-2.0 * M_PI / len), std::sin(-2.0 * M_PI / len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> z(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k, z *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * z;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k <= n / 2; ++k) {
        const double p = std::norm(a[k]);
        weighted += p * k * rate / n;
        total += p;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

}  // namespace xj3test
