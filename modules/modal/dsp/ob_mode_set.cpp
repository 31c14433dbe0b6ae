#include "modules/modal/dsp/ob_mode_set.h"

#include <algorithm>
#include <cmath>

namespace qvn::modal {

namespace {

constexpr double kPi = 3.141592653589793;

// floor(sqrt(a)) in double precision, corrected where the root of a perfect
// square comes out just below the integer. (The table's FloorSquareRoot adds
// a nudge of 1e-12 first, so the two differ just below a square.)
int TruncatedRoot(double a) noexcept {
    if (!(a > 0.0)) return 0;
    int r = static_cast<int>(std::sqrt(a));
    if (static_cast<double>(r + 1) * static_cast<double>(r + 1) == a) ++r;
    return r;
}

void SineShapes(ObModeSet& set, int c) noexcept {
    set.position_count = c + 2;
    sine_mode_shapes(set.shape, c);
}

// Free-beam wave numbers: the first three measured, then the asymptotic
// (i + 1.5) pi; marimba bars: five measured, then a straight fit. (The mode
// table rounds its beam in single precision and fits its bars with other
// constants: only the measured values are shared.)
double BeamBeta(int i) noexcept { return i < 3 ? kFreeBeamBeta[i] : (i + 1.5) * kPi; }

double MarimbaBeta(int i) noexcept { return i < 5 ? kMarimbaBarBeta[i] : 4.44284 * i + 6.6642604; }

void RatiosFromBeta(ObModeSet& set, int c, double (*beta)(int)) noexcept {
    const double beta0 = beta(0);
    for (int i = 0; i < c; ++i) {
        const double r = beta(i) / beta0;
        set.ratio[i] = static_cast<float>(r * r);
    }
}

// Rectangle modes (j, k): x carries j, y (scaled by the aspect ratio b)
// carries k; the first c by frequency, equal ones in generation order. (The
// mode table's rectangle has a fixed aspect on the other axis, scales by
// stored reciprocals and samples a finer grid: the two round differently.)
void Rectangle(ObModeSet& set, int c, double b, bool plate) noexcept {
    struct Pair {
        int j, k;
    };
    const int m = TruncatedRoot(b * c);
    const int n = TruncatedRoot(c / b);
    const int t = integer_square_root(c);
    double key[kObRatioCapacity];
    Pair pair[kObRatioCapacity];
    int count = 0;
    const double norm = 1.0 + b * b;
    for (int j = 1; j <= m + 1; ++j) {
        for (int k = 1; k <= n + 1 && count < kObRatioCapacity; ++k) {
            const double kb = k * b;
            const double sq = kb * kb + static_cast<double>(j) * j;
            key[count] = plate ? sq / norm : std::sqrt(sq) / std::sqrt(norm);
            pair[count] = Pair{j, k};
            ++count;
        }
    }
    exchange_sort(key, pair, count);
    const int modes = std::min(c, count);
    const int p = t + 3;
    set.position_count = p;
    set.mode_count = modes;
    for (int s = 0; s < modes; ++s) {
        set.ratio[s] = static_cast<float>(key[s]);
        float* grid = set.shape + s * p * p;
        for (int r = 0; r < p; ++r) {
            const double row = std::sin(pair[s].j * r * kPi / (t + 2));
            for (int q = 0; q < p; ++q) grid[r * p + q] = static_cast<float>(row * std::sin(pair[s].k * q * kPi / (t + 2)));
        }
    }
}

// u = position * (P - 1) split into a grid index (at most P - 2) and the
// fraction beyond it; NaN reads at 0.
void Split(float position, int p, int& index, float& fraction) noexcept {
    float u = position * static_cast<float>(p - 1);
    if (!(u >= 0.0f)) u = 0.0f;
    const float top = static_cast<float>(p - 1);
    if (u > top) u = top;
    index = std::min(static_cast<int>(u), p - 2);
    fraction = u - static_cast<float>(index);
}

}  // namespace

int ob_mode_count(int quality) noexcept {
    static const int kCount[4] = {4, 16, 30, 70};
    return quality >= 0 && quality < 4 ? kCount[quality] : 30;
}

float ObModeSet::Lookup(int mode, float x, float y) const noexcept {
    const int p = position_count;
    if (p < 2 || mode < 0 || mode >= mode_count) return 0.0f;
    int r = 0;
    float fr = 0.0f;
    Split(x, p, r, fr);
    if (!grid_2d) {
        const float* s = shape + mode * p;
        return 0.5f * (s[r] + (s[r + 1] - s[r]) * fr);
    }
    int q = 0;
    float fq = 0.0f;
    Split(y, p, q, fq);
    const float* s = shape + mode * p * p;
    const float a = 0.5f * ((1.0f - fr) * s[r * p + q] + fr * s[(r + 1) * p + q]);
    const float b = 0.5f * ((1.0f - fr) * s[r * p + q + 1] + fr * s[(r + 1) * p + q + 1]);
    return a + (b - a) * fq;
}

void build_ob_mode_set(const ObModeRequest& request, ObModeSet& set) noexcept {
    if (IsTube(request.type)) {
        set.modal = false;
        return;
    }
    int c = ob_mode_count(request.quality);
    set.modal = true;
    set.grid_2d = false;
    switch (request.type) {
        case kBeam:
            RatiosFromBeta(set, c, BeamBeta);
            break;
        case kMarimbaBar:
            RatiosFromBeta(set, c, MarimbaBeta);
            break;
        case kRectangularMembrane:
        case kRectangularPlate: {
            const double b = std::clamp(static_cast<double>(request.aspect), 1.0, 20.0);
            Rectangle(set, c, std::isfinite(b) ? b : 1.5, request.type == kRectangularPlate);
            set.grid_2d = true;
            return;
        }
        case kManual:
            c = kManualPartials;
            std::copy(request.manual, request.manual + kManualPartials, set.ratio);
            std::sort(set.ratio, set.ratio + kManualPartials);
            break;
        default:  // string, circular membrane and anything unknown: harmonic
            for (int i = 0; i < c; ++i) set.ratio[i] = static_cast<float>(i + 1);
            break;
    }
    set.mode_count = c;
    SineShapes(set, c);
}

}  // namespace qvn::modal
