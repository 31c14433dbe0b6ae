#pragma once
// The mode sets of the Ob resonators ("ob_resonator", "ob_reso_kez"): for
// each object type the frequency ratios of its modes and their shapes sampled
// on a grid, from which the resonator reads the gain of every mode at a
// listening or excitation position. Fixed-size storage: a rebuild on the
// audio thread allocates nothing.
//
// Shapes of a 1-D set: mode i holds `position_count` values from
// i * position_count, value k at position k / (position_count - 1); both ends
// are nodes. Shapes of a 2-D set (membrane, plate): mode i holds
// position_count^2 values from i * position_count^2, row r (x) and column q
// (y) row-major.
#include "modules/modal/dsp/resonator_mode_table.h"

namespace qvn::modal {

constexpr int kObModeCapacity = 81;  // at most 70 are used
constexpr int kObRatioCapacity = 162;  // room for the candidates of a 2-D set
constexpr int kObShapeCapacity = 13122;

// Modes by quality: 0 -> 4, 1 -> 16, 2 -> 30, 3 -> 70, anything else 30.
int ob_mode_count(int quality) noexcept;

struct ObModeRequest {
    int type = kString;  // ObjectType; values outside 0..8 build the string
    int quality = 2;
    float aspect = 1.5f;  // aspect ratio b of membrane and plate, 1..20
    float manual[kManualPartials] = {1.0f, 1.0f, 1.0f, 1.0f};
};

struct ObModeSet {
    int mode_count = 0;
    int position_count = 0;
    bool grid_2d = false;
    bool modal = true;  // false for the two tubes, which keep the set as it was
    float ratio[kObRatioCapacity] = {};
    float shape[kObShapeCapacity] = {};

    // Half the shape of `mode` interpolated at x (1-D) or at (x, y) (2-D);
    // positions are taken inside 0..1.
    float Lookup(int mode, float x, float y) const noexcept;
};

// Builds the set of the request's type. For a tube type only `modal` changes
// (to false); every other type sets it true.
void build_ob_mode_set(const ObModeRequest& request, ObModeSet& set) noexcept;

}  // namespace qvn::modal
