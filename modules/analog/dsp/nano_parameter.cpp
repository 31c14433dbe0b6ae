/*
 * Moves a parameter one smoothing step toward its target per call, taking the input pointer's
 * value first and clearing the changed flag last, so that a glide under way then shows only as
 * current differing from target.
 */
#include "modules/analog/dsp/nano_parameter.h"

#include <cmath>

namespace qvn::analog {

float NanoParameter::Update() noexcept {
    TakeInput();
    switch (smoothing) {
        case kFloor:
            target = std::floor(target);
            current = target;
            break;
        case kExponential:
            if (current == target) break;
            if (current < target) {
                // Multiplying 0 would stay at 0, so a rise starts from floor_value: with step 2
                // and a floor of 0.1 the first update gives 0.2.
                if (current == 0.0f) current = floor_value;
                current *= step;
                if (!(current < target)) current = target;
            } else {
                current /= step;
                // Toward 0 the glide would never arrive: it ends below the floor value.
                if (target == 0.0f ? current < floor_value : !(current > target)) current = target;
            }
            break;
        case kLinear:
        case kLinearTimed:
            if (current < target) {
                current += step;
                if (!(current < target)) current = target;
            } else if (current > target) {
                current -= step;
                if (!(current > target)) current = target;
            }
            break;
        default:
            current = target;
            break;
    }
    changed = false;
    return current;
}

}  // namespace qvn::analog
