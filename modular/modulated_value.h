#pragma once
// A modulatable parameter's value with its auto-modulator's offset applied:
// added (gains, levels, amounts) or as octaves (frequencies, times, ratios).
// For the records of every family that reads ModulatableParameters.
#include "modular/dsp/fast_exp2.h"

namespace qvn {

template <class P>
float PlusOffset(const P& p) noexcept {
    return p.InternalValue() + p.AutoModulator().ramp.current;
}

template <class P>
float TimesOctaves(const P& p) noexcept {
    return p.InternalValue() * fast_exp2(p.AutoModulator().ramp.current);
}

}  // namespace qvn
