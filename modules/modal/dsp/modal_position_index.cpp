#include "modules/modal/dsp/modal_position_index.h"

int modal_position_index(float length, float position, int n) {
    const float q = static_cast<float>(n + 1) * position / length;
    const double biased = static_cast<double>(q) + 0.4;
    // Comparisons before the conversion: an infinite or NaN q would make the
    // float-to-int conversion undefined.
    if (!(biased >= 2.0)) return 0;
    if (biased >= static_cast<double>(n)) return n >= 2 ? n - 1 : 0;
    return static_cast<int>(biased) - 1;
}
