#pragma once
// Fixed 4x oversampler of the amplifier shapers: a 28-tap linear-phase
// interpolator and a 28-tap linear-phase decimator. A shaper upsamples each
// input sample into four sub-samples, bends them, and decimates them back, so
// the harmonics its curve creates above the input band are filtered out
// instead of folding down.
//
// Each filter delays by 13.5 high-rate samples; with the 3 high-rate samples
// by which an output follows its input the chain delays by 6 input samples,
// with a gain of about 1.01 at DC.
#include "modules/effects/dsp/oversamplers.h"

namespace qvn::effects {

// Full responses, symmetric about the middle (r[27 - i] == r[i]); the
// decimator sums to about 1.02.
inline constexpr OversamplerTaps<28> kVantrelOversampler4xTaps = {
    {0.018858137f,  0.01988761f,   0.00850794f,   -0.017732484f, -0.054287862f, -0.088450692f, -0.101523592f,
     -0.07426718f,  0.0059052032f, 0.138559744f,  0.307367744f,  0.48237044f,   0.6272136f,    0.70926164f,
     0.70926164f,   0.6272136f,    0.48237044f,   0.307367744f,  0.138559744f,  0.0059052032f, -0.07426718f,
     -0.101523592f, -0.088450692f, -0.054287862f, -0.017732484f, 0.00850794f,   0.01988761f,   0.018858137f},
    {0.017751541f,  0.009610795f,  0.0059792236f, -0.0025829927f, -0.014477533f, -0.025783444f, -0.03102163f,
     -0.024771456f, -0.0036704033f, 0.031916603f, 0.07725215f,    0.123992056f,  0.16225173f,   0.18336505f,
     0.18336505f,   0.16225173f,   0.123992056f,  0.07725215f,    0.031916603f,  -0.0036704033f, -0.024771456f,
     -0.03102163f,  -0.025783444f, -0.014477533f, -0.0025829927f, 0.0059792236f, 0.009610795f,  0.017751541f}};

class VantrelOversampler4x final : public PolyphaseOversampler4x<28, kVantrelOversampler4xTaps> {};

static_assert(sizeof(VantrelOversampler4x) == 30 * sizeof(float), "the oversampler is its 30 history values");

}  // namespace qvn::effects
