#pragma once
// Measurements of rendered sound, shared by every test that listens: the
// level and spectrum of a stretch of samples (RMS, the magnitude of one tone,
// the strongest frequency, the energy of a band, the fundamental), and, for a
// played note, when it starts, how hard its sharpest click is, how loud it
// peaks, how long it rings, how much its level wobbles and how bright it is.
// Levels of a note are in dB re a reference (usually its own peak); times in
// seconds. Plus the steady test signals the measurements are made on. At the
// end, in sections of their own: clicks (bursts above 8 kHz against a
// reference take, spikes of the second difference, DC), aliasing
// (energy between the harmonics) and the steady-state gain of a kernel or
// module by correlating its response to a sine with the sine itself.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace xj3test {

inline double Db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

inline double Rms(const std::vector<float>& x, size_t start, size_t len) {
    double s = 0.0;
    for (size_t i = start; i < start + len && i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
    return len > 0 ? std::sqrt(s / static_cast<double>(len)) : 0.0;
}

// RMS level of x[start, start + len) in dB re 1; -400 for silence.
inline double RmsDb(const std::vector<float>& x, size_t start, size_t len) {
    const double rms = Rms(x, start, len);
    return rms > 0.0 ? 20.0 * std::log10(rms) : -400.0;
}

// RMS level (dB re 1) of both channels together over [start, start + len):
// the power of the two averaged, as the pair is heard.
inline double StereoRmsDb(const std::vector<float>& left, const std::vector<float>& right, size_t start,
                          size_t len) {
    const double l = Rms(left, start, len), r = Rms(right, start, len);
    const double power = 0.5 * (l * l + r * r);
    return power > 0.0 ? 10.0 * std::log10(power) : -400.0;
}

// The mono mix of two channels, (left + right) / 2: what a mono speaker plays.
inline std::vector<float> MonoMix(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> m(std::min(left.size(), right.size()));
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (left[i] + right[i]);
    return m;
}

// Amplitude of the component at `hz` in x[first, first + n) with no window:
// exact when the stretch spans a whole number of periods of every frequency
// in it. At 0 Hz and half the rate it is the mean of x times the cosine.
inline double ToneAmplitude(const std::vector<float>& x, size_t first, size_t n, double hz, double rate) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
        re += x[first + i] * std::cos(phase);
        im -= x[first + i] * std::sin(phase);
    }
    const double scale = (hz == 0.0 || hz == rate / 2) ? 1.0 : 2.0;
    return scale * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

// Energy (sum of squared amplitudes) of the components between lo_hz and
// hi_hz, stepping by `bin_hz`.
inline double BandEnergy(const std::vector<float>& x, size_t first, size_t n, double lo_hz, double hi_hz,
                         double bin_hz, double rate) {
    double e = 0.0;
    for (double f = lo_hz; f <= hi_hz; f += bin_hz) {
        const double a = ToneAmplitude(x, first, n, f, rate);
        e += a * a;
    }
    return e;
}

// Hann-windowed DFT magnitude of x[start, start + len) at freq (Hz),
// normalised so a sine of amplitude a gives about a; for any stretch.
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

// The fundamental of x[start, start + len): the lowest spectral peak within
// 20 dB of the strongest one between 30 Hz and 4 kHz (2 Hz steps), refined
// to 0.01 Hz.
inline double FundamentalHz(const std::vector<float>& x, size_t start, size_t len, double rate) {
    std::vector<double> spectrum;
    const double low = 30.0, step = 2.0;
    for (double f = low; f <= 4000.0; f += step) spectrum.push_back(ToneMagnitude(x, start, len, f, rate));
    const double strongest = *std::max_element(spectrum.begin(), spectrum.end());
    size_t peak = 0;
    for (size_t k = 1; k + 1 < spectrum.size(); ++k) {
        if (spectrum[k] >= 0.1 * strongest && spectrum[k] >= spectrum[k - 1] && spectrum[k] >= spectrum[k + 1]) {
            peak = k;
            break;
        }
    }
    double best = low + step * static_cast<double>(peak), best_magnitude = 0.0;
    for (double f = best - step; f <= best + step; f += 0.01) {
        const double m = ToneMagnitude(x, start, len, f, rate);
        if (m > best_magnitude) {
            best_magnitude = m;
            best = f;
        }
    }
    return best;
}

// Amplitude decay rate (1/s) of the component at freq between two windows
// of `window` seconds starting at t0 and t1 seconds.
inline double DecayRate(const std::vector<float>& x, double rate, double freq, double t0, double t1, double window) {
    const size_t len = static_cast<size_t>(window * rate);
    const double m0 = ToneMagnitude(x, static_cast<size_t>(t0 * rate), len, freq, rate);
    const double m1 = ToneMagnitude(x, static_cast<size_t>(t1 * rate), len, freq, rate);
    return std::log(m0 / m1) / (t1 - t0);
}

// Frequency from the rising zero crossings in [from, from + count).
inline double CrossingFrequency(const std::vector<float>& x, size_t from, size_t count, double rate) {
    size_t first = 0;
    size_t last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < from + count && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return rate * (crossings - 1) / static_cast<double>(last - first);
}

inline std::vector<float> Sine(double hz, double amplitude, size_t n, double rate) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
    return x;
}

// White noise in [-amplitude, amplitude) from a fixed seed.
inline std::vector<float> Noise(size_t n, float amplitude, uint32_t seed) {
    std::vector<float> v(n);
    for (float& f : v) {
        seed = seed * 1664525u + 1013904223u;
        f = amplitude * 2.0f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
    return v;
}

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

// In-place iterative radix-2 transform (the size a power of two).
inline void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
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
}

// Power spectrum of [start, start + length), zero-padded to a power of two
// n: bins 0 .. n/2, bin k at k * rate / n Hz, scaled so that the bins summed
// give the stretch's mean square (Parseval; the bins between 0 and n/2 count
// twice, for their mirror images).
struct PowerSpectrum {
    std::vector<double> power;
    double bin_hz = 0.0;
};

inline PowerSpectrum PowerSpectrumOf(const std::vector<float>& x, size_t start, size_t length, double rate) {
    size_t n = 1;
    while (n < length) n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < length && start + i < x.size(); ++i) a[i] = x[start + i];
    Fft(a);
    PowerSpectrum s;
    s.bin_hz = rate / static_cast<double>(n);
    s.power.resize(n / 2 + 1);
    const double scale = 1.0 / (static_cast<double>(n) * static_cast<double>(std::max<size_t>(length, 1)));
    for (size_t k = 0; k <= n / 2; ++k) s.power[k] = (k == 0 || k == n / 2 ? 1.0 : 2.0) * std::norm(a[k]) * scale;
    return s;
}

// Power-spectrum centroid (Hz) of [start, start + length).
inline double CentroidHz(const std::vector<float>& x, size_t start, size_t length, double rate) {
    const PowerSpectrum s = PowerSpectrumOf(x, start, length, rate);
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < s.power.size(); ++k) {
        weighted += s.power[k] * static_cast<double>(k) * s.bin_hz;
        total += s.power[k];
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// The A-weighting curve (IEC 61672) as a power gain at `hz`: 1 (0 dB) at 1 kHz.
inline double AWeightPower(double hz) {
    const double f2 = hz * hz;
    const double ra = 12194.0 * 12194.0 * f2 * f2 /
                      ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                       (f2 + 12194.0 * 12194.0));
    return ra * ra * std::pow(10.0, 2.0 / 10.0);
}

// A-weighted RMS level (dB re 1) of [start, start + length): how loud a
// stretch sounds, the ear's lesser weight on low and very high frequencies
// taken into account.
inline double AWeightedRmsDb(const std::vector<float>& x, size_t start, size_t length, double rate) {
    const PowerSpectrum s = PowerSpectrumOf(x, start, length, rate);
    double sum = 0.0;
    for (size_t k = 1; k < s.power.size(); ++k) sum += s.power[k] * AWeightPower(static_cast<double>(k) * s.bin_hz);
    return sum > 0.0 ? 10.0 * std::log10(sum) : -400.0;
}

// Seconds a sound takes to fall by 60 dB at the rate its RMS level (in
// windows of `window` seconds) falls between t0 and t1 seconds after `start`:
// the least-squares slope of the level in dB, extended to 60 dB. Infinity
// when the level does not fall.
inline double T60Seconds(const std::vector<float>& x, size_t start, double rate, double t0, double t1,
                         double window = 0.05) {
    const size_t w = std::max<size_t>(1, static_cast<size_t>(window * rate));
    double n = 0.0, st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0;
    const size_t end = std::min(x.size(), start + static_cast<size_t>(t1 * rate));
    for (size_t i = start + static_cast<size_t>(t0 * rate); i + w <= end; i += w) {
        const double t = static_cast<double>(i - start) / rate, y = RmsDb(x, i, w);
        n += 1.0;
        st += t;
        sy += y;
        stt += t * t;
        sty += t * y;
    }
    if (n < 2.0) return 0.0;
    const double slope = (n * sty - st * sy) / (n * stt - st * st);  // dB per second
    return slope < 0.0 ? -60.0 / slope : std::numeric_limits<double>::infinity();
}

}  // namespace xj3test

// ---------------------------------------------------------------------------
// Clicks: a discontinuity told apart from the instrument's own attacks.
//
// A click is broadband: it shows above 8 kHz, where a note's body has little
// energy. A mallet strike has some there too, so a burst counts as a click
// only against a reference take of the same events in which nothing clicks
// (e.g. the same arpeggio with enough voices that none is stolen): a burst
// whose level stands `margin` dB above the reference's near the same time.
// Changes of a control are judged by the second difference of the signal
// (a step or a kink in it gives a spike there), against the same take's
// own second difference just before the change.
namespace xj3test::clicks {

// Fourth-order Butterworth high-pass (two biquads) of x at `hz`.
inline std::vector<double> HighPass(const std::vector<float>& x, double rate, double hz) {
    std::vector<double> y(x.begin(), x.end());
    for (double q : {0.54119610, 1.30656296}) {
        const double w = 2.0 * M_PI * hz / rate, alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (double& v : y) {
            const double in = v;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

// Peak of both channels above `hz` in consecutive windows of `window`
// seconds: the burst levels of a stereo take (linear).
inline std::vector<double> BurstLevels(const std::vector<float>& left, const std::vector<float>& right, double rate,
                                       double hz = 8000.0, double window = 0.002) {
    const std::vector<double> l = HighPass(left, rate, hz), r = HighPass(right, rate, hz);
    const size_t w = std::max<size_t>(1, static_cast<size_t>(window * rate));
    std::vector<double> levels;
    for (size_t i = 0; i + w <= l.size() && i + w <= r.size(); i += w) {
        double m = 0.0;
        for (size_t k = i; k < i + w; ++k) m = std::max(m, std::max(std::fabs(l[k]), std::fabs(r[k])));
        levels.push_back(m);
    }
    return levels;
}

// The loudest burst, dBFS.
inline double LoudestBurstDb(const std::vector<double>& levels) {
    return Db(levels.empty() ? 0.0 : *std::max_element(levels.begin(), levels.end()));
}

// The loudest millisecond above `hz` of a stereo take, dBFS: the largest RMS
// of any 1 ms stretch (sliding a sample at a time) of either channel after
// the high-pass. What an ear hears as the brightest tick, where a burst's
// peak (LoudestBurstDb) also counts a single sharp sample.
inline double LoudestMillisecondDb(const std::vector<float>& left, const std::vector<float>& right, double rate,
                                   double hz = 8000.0) {
    const size_t w = std::max<size_t>(1, static_cast<size_t>(0.001 * rate));
    double loudest = 0.0;
    for (const std::vector<float>* x : {&left, &right}) {
        const std::vector<double> y = HighPass(*x, rate, hz);
        double sum = 0.0;
        for (size_t i = 0; i < y.size(); ++i) {
            sum += y[i] * y[i];
            if (i >= w) sum -= y[i - w] * y[i - w];
            if (i + 1 >= w) loudest = std::max(loudest, sum);
        }
    }
    return Db(std::sqrt(std::max(loudest, 0.0) / static_cast<double>(w)));
}

struct Count {
    int clicks = 0;           // bursts that stand out of the reference
    double worst_db = -400.0;  // how far the worst one stands out (dB)
    size_t worst_window = 0;
};

// Bursts of `take` at least `floor_db` dBFS and `margin_db` above the
// loudest window of `reference` within `slack` windows of the same time.
// Windows of one burst (less than 10 ms apart) count once.
inline Count Clicks(const std::vector<double>& take, const std::vector<double>& reference, double margin_db = 6.0,
                    double floor_db = -60.0, size_t slack = 2) {
    Count c;
    const double floor = std::pow(10.0, floor_db / 20.0), margin = std::pow(10.0, margin_db / 20.0);
    size_t last = 0;
    bool any = false;
    for (size_t i = 0; i < take.size(); ++i) {
        double ref = 0.0;
        for (size_t k = i >= slack ? i - slack : 0; k <= i + slack && k < reference.size(); ++k)
            ref = std::max(ref, reference[k]);
        const double excess = Db(take[i] / std::max(ref, 1e-12));
        if (take[i] >= floor && excess > c.worst_db) {
            c.worst_db = excess;
            c.worst_window = i;
        }
        if (take[i] < floor || take[i] < margin * ref) continue;
        if (!any || i - last > 5) ++c.clicks;
        any = true;
        last = i;
    }
    return c;
}

// The DC of x[from, from + len) in dB re its RMS: a Hann-weighted mean, so
// the partials of a stretch that is no whole number of their periods do
// not pass for DC.
inline double DcDb(const std::vector<float>& x, size_t from, size_t len) {
    double mean = 0.0, weights = 0.0;
    for (size_t i = 0; i < len && from + i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(len));
        mean += w * x[from + i];
        weights += w;
    }
    return Db(std::fabs(mean / std::max(weights, 1e-30)) / std::max(Rms(x, from, len), 1e-30));
}

// Largest |x[i] - 2 x[i-1] + x[i-2]| over [from, to).
inline double LargestSecondDifference(const std::vector<float>& x, size_t from, size_t to) {
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 2); i < to && i < x.size(); ++i)
        m = std::max(m, std::fabs(static_cast<double>(x[i]) - 2.0 * x[i - 1] + x[i - 2]));
    return m;
}

// The spike a change at sample `at` leaves: the largest second difference in
// the `after` samples from it, in dB over the largest in the `before`
// samples up to it (the take's own).
inline double SpikeDb(const std::vector<float>& x, size_t at, size_t before, size_t after) {
    const double own = LargestSecondDifference(x, at > before ? at - before : 0, at);
    return Db(LargestSecondDifference(x, at, at + after) / std::max(own, 1e-30));
}

// The spike a change at frame `at` of a held sound leaves in a stereo take:
// the largest second difference in the 100 ms from it, in dB over the
// sound's own (the larger of the half second before and of the settled
// sound from 0.2 s to 0.5 s after), the worse channel. The take runs at
// least half a second on each side of the change.
inline double ChangeSpikeDb(const std::vector<float>& left, const std::vector<float>& right, size_t at, double rate) {
    const auto r = static_cast<size_t>(rate), window = r / 10;
    double own = 0.0, spike = 0.0;
    for (const std::vector<float>* x : {&left, &right}) {
        own = std::max({own, LargestSecondDifference(*x, at - r / 2, at),
                        LargestSecondDifference(*x, at + r / 5, at + r / 2)});
        spike = std::max(spike, LargestSecondDifference(*x, at, at + window));
    }
    return Db(spike / std::max(own, 1e-30));
}

// The spike a change at sample `at` leaves, judged against the take's busy
// moments rather than its single worst: the largest second difference in
// the `after` samples from it, in dB over the 99.9th percentile of those in
// the `before` samples up to it.
inline double SpikeOverPercentileDb(const std::vector<float>& x, size_t at, size_t before, size_t after) {
    std::vector<double> own;
    for (size_t i = std::max<size_t>(at > before ? at - before : 0, 2); i < at && i < x.size(); ++i)
        own.push_back(std::fabs(static_cast<double>(x[i]) - 2.0 * x[i - 1] + x[i - 2]));
    if (own.empty()) return 0.0;
    const size_t rank = std::min(own.size() - 1, static_cast<size_t>(0.999 * static_cast<double>(own.size())));
    std::nth_element(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(rank), own.end());
    return Db(LargestSecondDifference(x, at, at + after) / std::max(own[rank], 1e-30));
}

}  // namespace xj3test::clicks

// ---------------------------------------------------------------------------
// Aliasing: energy a nonlinearity folds back from above half the rate lands
// between the harmonics of the note. What lies outside +-tolerance of every
// harmonic k f0 (k >= 0, so DC counts as harmonic) is inharmonic.
namespace xj3test::aliasing {

// Power spectrum (|X|^2, bins 0..n/2) of x[start, start + len), Blackman-
// Harris windowed (sidelobes below -92 dB), zero-padded to a power of two.
inline std::vector<double> PowerSpectrum(const std::vector<float>& x, size_t start, size_t len, size_t* size) {
    size_t n = 1;
    while (n < len) n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < len && start + i < x.size(); ++i) {
        const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(len - 1);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = w * x[start + i];
    }
    Fft(a);
    std::vector<double> p(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) p[k] = std::norm(a[k]);
    if (size) *size = n;
    return p;
}

// What is heard: up to 20 kHz (at high rates a voice has partials above it).
constexpr double kTopHz = 20000.0;

// Energy outside +-`tolerance` of every harmonic of f0, in dB re the whole
// stretch's energy, both up to kTopHz.
inline double InharmonicDb(const std::vector<float>& x, size_t start, size_t len, double f0, double rate,
                           double tolerance = 0.03) {
    size_t n = 0;
    const std::vector<double> p = PowerSpectrum(x, start, len, &n);
    double total = 0.0, off = 0.0;
    for (size_t k = 0; k < p.size(); ++k) {
        const double hz = static_cast<double>(k) * rate / static_cast<double>(n);
        if (hz > kTopHz) break;
        const double h = std::round(hz / f0);
        total += p[k];
        if (std::fabs(hz - h * f0) > tolerance * std::max(h, 1.0) * f0) off += p[k];
    }
    return 10.0 * std::log10(std::max(off, 1e-300) / std::max(total, 1e-300));
}

// The same judged as a listener's analyser does: a Blackman window, the
// harmonics of the fundamental found in the spectrum (the strongest bin
// within 10 % of `f0`), what lies from 20 Hz to kTopHz.
inline double InharmonicOfMeasuredDb(const std::vector<float>& x, size_t start, size_t len, double f0, double rate,
                                     double tolerance = 0.03) {
    size_t n = 1;
    while (n < len) n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < len && start + i < x.size(); ++i) {
        const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(len - 1);
        a[i] = (0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2 * t)) * x[start + i];
    }
    Fft(a);
    const double bin = rate / static_cast<double>(n);
    double fundamental = f0, strongest = -1.0;
    for (size_t k = 0; k <= n / 2; ++k) {
        const double hz = static_cast<double>(k) * bin;
        if (std::fabs(hz - f0) <= 0.1 * f0 && std::norm(a[k]) > strongest) {
            strongest = std::norm(a[k]);
            fundamental = hz;
        }
    }
    double total = 0.0, off = 0.0;
    for (size_t k = 0; k <= n / 2; ++k) {
        const double hz = static_cast<double>(k) * bin;
        if (hz < 20.0 || hz > kTopHz) continue;
        const double h = std::max(1.0, std::round(hz / fundamental));
        total += std::norm(a[k]);
        if (std::fabs(hz - h * fundamental) > tolerance * h * fundamental) off += std::norm(a[k]);
    }
    return 10.0 * std::log10(std::max(off, 1e-300) / std::max(total, 1e-300));
}

}  // namespace xj3test::aliasing

// ---- steady-state gain by correlation with a sine, at 44.1 kHz -----------------
namespace xj3test::sine_gain {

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

}  // namespace xj3test::sine_gain
