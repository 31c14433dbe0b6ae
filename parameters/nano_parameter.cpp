/*
 * Performs one smoothing step per call: takes the target from the input, moves current toward it
 * as kind demands and returns it. Glides stop exactly on the target, after which further calls
 * change nothing until the input does.
 */
#include "parameters/nano_parameter.h"

#include <cmath>

float NanoParameter::Update() noexcept {
    SetTarget(*input);
    // The self-comparisons are false for NaN, so no step is computed from one.
    if (target != current && target == target && current == current) {
        switch (kind) {
            case kFloor:
                target = std::floor(target);
                current = target;
                break;
            case kExponential:
                if (current < target) {
                    if (current == 0.0f) {
                        // Multiplying 0 would stay at 0, so the climb starts at floor. With floor
                        // 0.01, step 2 and target 0.03, the updates give 0.01, 0.02, 0.03.
                        current = floor;  // a later update glides down if floor overshoots
                    } else {
                        current *= step;
                        if (current > target) current = target;
                    }
                } else {
                    // Needs a step above 1 to fall. With step 2 and floor 0.01, 0.03 goes to
                    // 0.015, then 0.0075, which ends as 0.
                    current /= step;
                    if (current < target) {
                        current = target;
                    } else if (target == 0.0f && current < floor) {
                        // Toward 0 the glide would never arrive: it ends below the floor value.
                        current = 0.0f;
                    }
                }
                break;
            case kLinear:
            // SetTarget has already worked out the timed step: from 0 to 1 with time 4 it is 0.25
            // per update.
            case kLinearTimed:
                if (target > current) {
                    current += step;
                    if (current > target) current = target;
                } else {
                    current -= step;
                    if (current < target) current = target;
                }
                break;
            default:
                current = target;
                break;
        }
    }
    // Cleared even when nothing moved, so TakeInput reports a fresh parameter only until the next
    // Update.
    fresh = false;
    return current;
}
