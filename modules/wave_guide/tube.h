#pragma once
// "tube" and "tube4": resonators that colour their input like a cylindrical
// tube (or four in series, scattering where the section changes), excited at
// the left end and heard at the right end, which is open or closed.
//
// Construction text of "tube": "rate block radius length ending name";
// of "tube4": "rate block r1 l1 r2 l2 r3 l3 r4 l4 ending name" (metres).
// An ending of 0 closes the far end, any other value leaves it open. The
// output is the wave the far end has just sent back (three times it in
// "tube4"). Message 1 "decay" (0..127) sets the damping of the returning
// waves; the tube is fully damped (damping 0) until it is set.
#include <cstdint>
#include <span>

#include "modules/wave_guide/dsp/network.h"

struct t_module;

namespace qvn::wave_guide {
// What the factories take for their words: each section's radius and length
// (the ending is taken as given), the lengths at the module's rate.
struct TubeType {
    static constexpr const char* kTypeKey = "tube";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
    static constexpr TakenRange kTaken[] = {kCylinderRadius, kCylinderLength};
};
struct Tube4Type {
    static constexpr const char* kTypeKey = "tube4";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
    static constexpr std::span<const TakenRange> kTaken{kSectionWords};
};
}  // namespace qvn::wave_guide

t_module* create_tube(const char* construction);
t_module* create_tube4(const char* construction);
