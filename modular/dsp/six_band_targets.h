#pragma once
// What a six-band equaliser (low-pass, low shelf, two peaks, high shelf,
// high-pass) is set to: its raw targets, each value with its modulation; the
// equaliser limits them. The equaliser kernel (modules/effects/dsp/eq_comp.h)
// reads them; the bands' registered parameters (modular/six_band_parameters.h)
// fill them for the records of several families.

namespace qvn {

struct SixBandTargets {
    float lowpass_freq, lowpass_q;
    float low_gain, low_freq, low_q;
    float high_gain, high_freq, high_q;
    float mid1_gain, mid1_freq, mid1_q;
    float mid2_gain, mid2_freq, mid2_q;
    float highpass_freq, highpass_q;
    float gain;  // linear output gain of the equalised signal
    float on;    // 0 or 1
    bool lowpass_on, highpass_on;
};

}  // namespace qvn
