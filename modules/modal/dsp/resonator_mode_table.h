#pragma once
// The mode table of one resonator of the dual modal resonator
// ("lyrofane_3_resonator"): which frequency ratios and mode shapes the
// selected object type has, and how strongly each mode is excited at a
// position. Fixed-size storage, so rebuilding a table on the audio thread
// (the object type is a parameter) allocates nothing.
#include <cstdint>
#include <utility>

namespace qvn::modal {

// Object types, the values of "type_a" / "type_b".
enum ObjectType : int {
    kString = 0,
    kBeam = 1,
    kMarimbaBar = 2,
    kCircularMembrane = 3,
    kRectangularMembrane = 4,
    kRectangularPlate = 5,
    kClosedTube = 6,
    kOpenTube = 7,
    kManual = 8,
};
constexpr int kObjectTypeCount = 9;

inline bool IsTube(int type) noexcept { return type == kClosedTube || type == kOpenTube; }

constexpr int kMaxRatios = 162;      // also the largest count of sorted candidates
constexpr int kMaxModes = 81;        // mode filters per resonator
constexpr int kShapeValues = 26244;  // the largest table: 71 plate modes on 15 * 15 points
constexpr int kManualPartials = 4;

// Measured wave numbers of the lowest modes: a free beam's first three, a
// marimba bar's first five (higher modes follow each set's own fit).
constexpr double kFreeBeamBeta[3] = {4.73, 7.853, 10.996};
constexpr double kMarimbaBarBeta[5] = {4.73, 9.413, 15.45, 20.71, 24.58};

// floor(sqrt(n)), exact for perfect squares.
int integer_square_root(int n) noexcept;

// n mode shapes on n + 2 points, both ends nodes: mode k (1-based) at point j
// is sin(j k pi / (n + 1)), computed in double; mode k starts at (k - 1)(n + 2).
void sine_mode_shapes(double* shape, int n) noexcept;
void sine_mode_shapes(float* shape, int n) noexcept;

// Neighbour-exchange sort of `key` ascending, moving `payload` along; only a
// strictly greater left key swaps, so equal keys keep their order.
template <class K, class T>
void exchange_sort(K* key, T* payload, int n) noexcept {
    for (int pass = 0; pass < n; ++pass) {
        bool swapped = false;
        for (int i = 0; i + 1 < n - pass; ++i) {
            if (!(key[i] > key[i + 1])) continue;
            std::swap(key[i], key[i + 1]);
            std::swap(payload[i], payload[i + 1]);
            swapped = true;
        }
        if (!swapped) break;
    }
}

// Modes N run for a type and quality: qualities 0..4 give 4, 17, 31, 71 and
// 31 modes (above 4 as 4); manual partials run quality + 1 of the four below
// quality 4 and a single one from there on.
int ModeCount(int type, int quality) noexcept;

// What a table is built from: the type and quality, the four manual ratios
// (current smoothed values) and the low cut applied to the position gains.
struct ModeSettings {
    int type = kString;
    int quality = 0;
    double manual[kManualPartials] = {1.0, 1.0, 1.0, 1.0};
    double low_cut_mode = 0.0;   // effective value, 0..1
    double low_cut_slope = 0.0;  // 0..1
    double gain_floor = 0.0001;  // smallest gain magnitude: no mode is ever silenced outright
};

// One mode's two-pole filter: feedback a1, a2; output weights c1, g; direct
// weight b; states s1, s2; for resonator A the sensitivities d1, d2 of c1 and
// a1 to the pitch-modulation input and the bound h of the modulated a1.
struct ModeFilter {
    double a1, a2, c1, g, b, s1, s2, d1, d2, h;
};

struct ModeTable {
    int active;            // modes run; at most the table's mode count
    int points;            // sample points of a shape along one side
    bool two_dimensional;  // shapes are points * points grids, rows first
    double ratio[kMaxRatios];
    double shape[kShapeValues];  // mode i starts at i * points (or i * points^2)
    double gain[kMaxRatios];     // at the current excitation position
    ModeFilter mode[kMaxModes];
    double sum_b;
    double sum_gain_b;

    // Gains 1, states and coefficients 0, a string of quality 0.
    void Clear() noexcept;
};

// Fills ratios, shapes and points for the settings' type and quality. Tube
// types keep the table as it is (their sound comes from a wave guide).
void build_mode_table(const ModeSettings& settings, ModeTable& table);

// The gain of each of the first N modes for an excitation at (x, y), both in
// 0..1 (y is used by the two-dimensional shapes only): half the magnitude of
// the interpolated mode shape, reduced below the low-cut ratio, and kept at
// least the settings' gain floor in magnitude (a gain of 0 becomes minus
// the floor).
void set_position_gains(const ModeSettings& settings, ModeTable& table, double x, double y);
// The same gains written to `gain` (kMaxRatios long), for owners that share
// one read-only table.
void mode_position_gains(const ModeSettings& settings, const ModeTable& table, double x, double y, double* gain);

}  // namespace qvn::modal
