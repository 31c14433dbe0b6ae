#pragma once
// The modal modules' tests run each module in the shared module rig, and
// measure what comes out.
#include <cmath>
#include <cstddef>
#include <vector>

#include "tests/support/module_rig.h"

namespace modal_test {

using xj3test::kChunk;
using xj3test::Rig;

inline double Rms(const std::vector<float>& x, size_t from, size_t count) {
    double sum = 0.0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(count));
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

}  // namespace modal_test
