/*
 * Builds the frequency ratios and sampled mode shapes of an object type, then turns an excitation
 * position into one gain per mode. build_mode_table picks a builder by type, which writes ratio,
 * shape and points; the position functions read these back, so a build has to come first. The
 * membranes and the plate number their modes by two indices, so they collect more candidates than
 * needed and sort them by frequency. Clear also resets gains and filter states, which a build
 * leaves alone.
 */
#include "modules/modal/dsp/resonator_mode_table.h"

#include <algorithm>
#include <cmath>

#include "modules/modal/dsp/bessel.h"

namespace qvn::modal {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kModesByQuality[5] = {4, 17, 31, 71, 31};

// floor(sqrt(v)) for a non-integer radicand.
int FloorSquareRoot(double v) noexcept { return static_cast<int>(std::floor(std::sqrt(v) + 1e-12)); }

template <class T>
void SineModeShapes(T* shape, int n) noexcept {
    // For n = 4 there are 6 points, so mode 2 starts at index 6 and its point 1 is sin(2 pi / 5),
    // about 0.951.
    const int points = n + 2;
    for (int k = 1; k <= n; ++k)
        for (int j = 0; j < points; ++j)
            shape[(k - 1) * points + j] =
                static_cast<T>(std::sin(static_cast<double>(j * k) * kPi / static_cast<double>(n + 1)));
}

// The sine shapes, in single precision where asked (the beam's).
void SineShapes(ModeTable& t, int n, bool single_precision) noexcept {
    t.points = n + 2;
    if (!single_precision) {
        SineModeShapes(t.shape, n);
        return;
    }
    // The argument and the sine are both worked out in float and only then widened, so the values
    // differ slightly from the double path.
    for (int k = 1; k <= n; ++k) {
        double* shape = t.shape + (k - 1) * t.points;
        for (int j = 0; j < t.points; ++j)
            shape[j] = std::sin(static_cast<float>(j * k) * 3.1415927f / static_cast<float>(n + 1));
    }
}

void BuildBeam(ModeTable& t, int n) noexcept {
    static constexpr float kFirst[3] = {static_cast<float>(kFreeBeamBeta[0]), static_cast<float>(kFreeBeamBeta[1]),
                                        static_cast<float>(kFreeBeamBeta[2])};
    const float beta0 = kFirst[0];
    for (int j = 0; j < n; ++j) {
        const float beta = j < 3 ? kFirst[j] : static_cast<float>(j) * 3.1415927f + 4.712389f;
        // Bending frequencies follow the square of the wave number. Mode 1 gives (7.853 / 4.73)^2,
        // about 2.756; mode 3, the first from the fit, gives about 8.933.
        const float r = beta / beta0;
        t.ratio[j] = static_cast<double>(r * r);
    }
    SineShapes(t, n, true);
}

void BuildMarimbaBar(ModeTable& t, int n) noexcept {
    for (int j = 0; j < n; ++j) {
        const double beta = j < 5 ? kMarimbaBarBeta[j] : 4.442883061877372 * j + 6.664324592816058;
        // The factor is 1 / 4.73^2, which makes the first ratio 1. The second is 9.413^2 times it,
        // about 3.96.
        t.ratio[j] = beta * beta * 0.04469693244952598;
    }
    SineShapes(t, n, false);
}

// Zeros of J_m for the first K orders and K zeros each, ascending; the first
// N are the modes, their shapes J_m along a whole diameter.
void BuildCircularMembrane(ModeTable& t, int n) noexcept {
    // For n = 71 this is 11, giving 121 candidates, which fits the kMaxRatios arrays.
    const int k_count = integer_square_root(n) + 3;
    double zero[kMaxRatios];
    int order[kMaxRatios];
    int count = 0;
    for (int m = 0; m < k_count; ++m) {
        for (int k = 1; k <= k_count && count < kMaxRatios; ++k) {
            zero[count] = static_cast<double>(bessel_j_zero(m, k));
            order[count] = m;
            ++count;
        }
    }
    // The order moves along with its zero, so each shape below uses the Bessel order its ratio
    // came from.
    exchange_sort(zero, order, count);
    t.points = n + 21;
    for (int i = 0; i < n; ++i) {
        double* shape = t.shape + i * t.points;
        for (int j = 0; j < t.points; ++j) {
            // r runs from -1 to 1 across the diameter; with n = 4 there are 25 points and j = 12
            // is the centre.
            const double r = 2.0 * static_cast<double>(j) / static_cast<double>(n + 20) - 1.0;
            shape[j] = static_cast<double>(bessel_j(order[i], static_cast<float>(zero[i] * r)));
        }
        // zero[0] is the smallest only after the sort, so this division has to come later. The
        // first ratio is 1.
        t.ratio[i] = zero[i] / zero[0];
    }
}

// Rectangle of aspect 1.3, modes (j, i) by frequency; the membrane's ratios
// follow the square root of (1.3 j)^2 + i^2, the plate's the value itself,
// both scaled so that mode (1, 1) is 1.
void BuildRectangle(ModeTable& t, int n, bool plate) noexcept {
    struct Pair {
        int j, i;
    };
    // The loops below try (a + 1)(b + 1) pairs, which is more than sqrt(n / 1.3) * sqrt(1.3 n) =
    // n. For n = 71, a = 7 and b = 9 give 80.
    const int a = FloorSquareRoot(static_cast<double>(n) / 1.3);
    const int b = FloorSquareRoot(1.3 * static_cast<double>(n));
    double frequency[kMaxRatios];
    Pair pair[kMaxRatios];
    int count = 0;
    for (int j = 1; j <= a + 1; ++j) {
        for (int i = 1; i <= b + 1 && count < kMaxRatios; ++i) {
            const double x = 1.3 * j;
            const double sq = x * x + static_cast<double>(i * i);
            // The factors are 1 / 2.69 and its square root, 2.69 being 1.3^2 + 1. Pair (1, 2) has
            // sq = 5.69, so the plate gets about 2.115 and the membrane about 1.454.
            frequency[count] = plate ? sq * 0.3717472118959107 : std::sqrt(sq) * 0.6097107608496923;
            pair[count] = Pair{j, i};
            ++count;
        }
    }
    exchange_sort(frequency, pair, count);
    const int p = integer_square_root(n) + 7;
    t.points = p;
    const int modes = std::min(n, count);
    for (int m = 0; m < modes; ++m) {
        t.ratio[m] = frequency[m];
        double* shape = t.shape + m * p * p;
        for (int r = 0; r < p; ++r) {
            // Rows follow index j and columns index i, so y in mode_position_gains moves along j
            // and x along i.
            const double row = std::sin(pair[m].j * kPi * r / (p - 1));
            for (int c = 0; c < p; ++c) shape[r * p + c] = row * std::sin(pair[m].i * kPi * c / (p - 1));
        }
    }
}

void BuildManual(ModeTable& t, const ModeSettings& s) noexcept {
    // All four partials are built whatever the quality; ModeCount limits how many get gains. The
    // ratios are taken as given, neither sorted nor scaled to a first ratio of 1.
    for (int k = 0; k < kManualPartials; ++k) t.ratio[k] = s.manual[k];
    t.points = kManualPartials + 2;
    SineModeShapes(t.shape, kManualPartials);
}

}  // namespace

int integer_square_root(int n) noexcept {
    // The rounded root is only a first guess; the two loops then settle on s * s <= n < (s + 1) *
    // (s + 1).
    int s = static_cast<int>(std::sqrt(static_cast<double>(n)));
    while (s > 0 && s * s > n) --s;
    while ((s + 1) * (s + 1) <= n) ++s;
    return s;
}

void sine_mode_shapes(double* shape, int n) noexcept { SineModeShapes(shape, n); }
void sine_mode_shapes(float* shape, int n) noexcept { SineModeShapes(shape, n); }

int ModeCount(int type, int quality) noexcept {
    // A negative quality gives one manual partial here, and 4 modes for the other types through
    // the clamp below.
    if (type == kManual) return quality >= 0 && quality < 4 ? quality + 1 : 1;
    return kModesByQuality[std::clamp(quality, 0, 4)];
}

void ModeTable::Clear() noexcept {
    active = 0;
    for (double& g : gain) g = 1.0;
    for (ModeFilter& m : mode) m = ModeFilter{};
    sum_b = 0.0;
    sum_gain_b = 0.0;
    // Default settings give 4 modes with ratios 1 to 4 on 6 points. The build writes neither
    // active nor gain, so the values set above remain.
    build_mode_table(ModeSettings{}, *this);
}

void build_mode_table(const ModeSettings& settings, ModeTable& table) {
    if (IsTube(settings.type)) return;
    const int n = ModeCount(settings.type, settings.quality);
    // Set on each modal build, so a table that held a plate is not read as a grid once it holds a
    // string.
    table.two_dimensional = settings.type == kRectangularMembrane || settings.type == kRectangularPlate;
    switch (settings.type) {
        case kBeam:
            BuildBeam(table, n);
            break;
        case kMarimbaBar:
            BuildMarimbaBar(table, n);
            break;
        case kCircularMembrane:
            BuildCircularMembrane(table, n);
            break;
        case kRectangularMembrane:
            BuildRectangle(table, n, false);
            break;
        case kRectangularPlate:
            BuildRectangle(table, n, true);
            break;
        case kManual:
            BuildManual(table, settings);
            break;
        default:  // kString and anything unknown
            for (int k = 0; k < n; ++k) table.ratio[k] = k + 1;
            SineShapes(table, n, false);
            break;
    }
}

void set_position_gains(const ModeSettings& settings, ModeTable& table, double x, double y) {
    mode_position_gains(settings, table, x, y, table.gain);
}

void mode_position_gains(const ModeSettings& settings, const ModeTable& table, double x, double y, double* gain) {
    // The count comes from the settings but the layout from the table, so both must describe the
    // same type and quality.
    const int n = std::min(ModeCount(settings.type, settings.quality), kMaxModes);
    const int p = table.points;
    // Without two points there is no interval to interpolate in; gain is then left as it was.
    if (p < 2) return;
    // The cut lies at ratio 1 to 21 and the exponent at 0 to 4. With low_cut_mode 0.45 and
    // low_cut_slope 0.25, the cut is 10 and a mode of ratio 5 is halved.
    const double low_cut = 1.0 + 20.0 * settings.low_cut_mode;
    const double slope = 4.0 * settings.low_cut_slope;
    // Positions stay inside the shape, so the interpolation reads only
    // points 0 .. p - 1 (NaN lands on 0).
    const auto split = [p](double position, int& index, double& fraction) {
        double u = position * (p - 1);
        if (!(u >= 0.0)) u = 0.0;
        if (u > p - 1) u = p - 1;
        // Position 1 with p = 6 gives u = 5, index 4 and fraction 1, so index + 1 is still the
        // last point.
        index = std::min(static_cast<int>(u), p - 2);
        fraction = u - index;
    };
    int i = 0;
    int r = 0;
    double t = 0.0;
    double s = 0.0;
    split(x, i, t);
    if (table.two_dimensional) split(y, r, s);
    for (int k = 0; k < n; ++k) {
        double g;
        if (table.two_dimensional) {
            const double* grid = table.shape + k * p * p;
            // Interpolates along x in two neighbouring rows, then between those rows by s.
            const double a = (1.0 - t) * grid[r * p + i] + t * grid[r * p + i + 1];
            const double b = (1.0 - t) * grid[(r + 1) * p + i] + t * grid[(r + 1) * p + i + 1];
            g = std::fabs(a + (b - a) * s) * 0.5;
        } else {
            const double* shape = table.shape + k * p;
            g = std::fabs(shape[i] + (shape[i + 1] - shape[i]) * t) * 0.5;
        }
        if (low_cut > table.ratio[k]) g *= std::pow(table.ratio[k] / low_cut, slope);
        // Applied after the low cut, so the cut cannot take a gain below the floor. g is not
        // negative here, so the minus branch serves exactly 0, such as a string struck at x = 0.
        if (std::fabs(g) < settings.gain_floor) g = g > 0.0 ? settings.gain_floor : -settings.gain_floor;
        gain[k] = g;
    }
}

}  // namespace qvn::modal
