/*
 * Filters one input through a cascade of up to four ramped biquad sections, each with its own
 * history. ParameterChanged decides whether new coefficients glide or jump, and Design computes
 * them for the sections in use. Process asks RunningSections and FirstOrder for the same layout
 * that Design used, so the three must agree on which sections run and whether section 0 is
 * first-order.
 */
#include "modules/effect_library/eq_band.h"

#include <cmath>
#include <cstdio>

#include "modular/module.h"

using namespace qvn::effect_library;

void EqBand::Declare(std::istream& /*in*/) {
    on_off_.Init(65535, 1, "on_off", "Off", "On", nullptr);
    gain_.Init(1, -18.0f, 18.0f, 0.0f, "dbgain", 22);
    coarse_.Init(2, 10.0f, 18000.0f, 1000.0f, "freq_coarse", 3);
    fine_.Init(3, 0.97f, 1.03f, 1.0f, "freq_fine", 22);
    q_.Init(4, 0.025f, 19.0f, 0.707f, "q", 22);
    // The labels have to stay in the order of the Type enum, since Index() is compared with its
    // values. The same holds for the order list below, where kOrder6 is index 4, not 6.
    type_.Init(5, kPeak, "type", "Low Shelf", "Peak", "High Shelf", "Lowpass", "Bandpass", "Highpass", nullptr);
    order_.Init(6, kOrder2, "order", "ordre 1", "ordre 2", "ordre 3", "ordre 4", "ordre 6", "ordre 8", nullptr);
    frequency_text_.Init(7, 256, "10 Hz", "");
    // Integer division: 44100 Hz gives a ramp of 1102 samples.
    const int32_t ramp = GetSampleRate() / 40;  // 25 ms
    for (int k = 0; k < kSections; ++k) {
        ramped_biquad_init(section_[k], ramp);
        history_[k].Clear();
    }
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&gain_, 0);
    RegisterParameter(&coarse_, 0);
    RegisterParameter(&fine_, 0);
    RegisterParameter(&q_, 0);
    RegisterParameter(&type_, 0);
    RegisterParameter(&order_, 0);
    RegisterParameter(&frequency_text_, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET | PARAM_TEXT_VALUE);
}

// An order 3 low-pass or high-pass is one first-order section followed by one second-order
// section. Peak and band-pass have no first-order form here, so they answer false even at order 1.
bool EqBand::FirstOrder() const noexcept {
    const int type = type_.Index(), order = order_.Index();
    if (type == kPeak || type == kBandpass) return false;
    if (type == kLowShelf || type == kHighShelf) return order == kOrder1;
    return order == kOrder1 || order == kOrder3;
}

// Sections for the passes are half the order, rounded up: order 3 runs two, order 8 runs four.
int EqBand::RunningSections() const noexcept {
    const int type = type_.Index();
    if (type != kLowpass && type != kHighpass && type != kBandpass) return 1;
    switch (order_.Index()) {
        case kOrder3: case kOrder4: return 2;
        case kOrder6: return 3;
        case kOrder8: return 4;
        default: return 1;
    }
}

// Only running sections are redesigned. The others keep stale coefficients and history, which does
// no harm because an order or type change comes here with jump set and clears whatever starts
// running.
void EqBand::Design(bool jump) noexcept {
    const float rate = static_cast<float>(GetSampleRate());
    const float f = coarse_.InternalValue() * fine_.InternalValue();
    char text[32];
    std::snprintf(text, sizeof text, "%d Hz", static_cast<int>(f));
    frequency_text_.SetStringValue(text);  // the reserve holds it: no allocation

    const int type = type_.Index(), order = order_.Index();
    const bool passes = type == kLowpass || type == kHighpass || type == kBandpass;
    float q = q_.InternalValue();
    if (passes) {
        switch (order) {
            // Cascaded sections multiply their resonances, so the requested q is spread over them:
            // q = 4 at order 4 gives each of the two sections 2, and q = 8 at order 6 gives each
            // of the three 2. An order 3 band-pass runs two equal sections and so takes the square
            // root as well.
            case kOrder3: q = type == kBandpass ? std::sqrt(q) : std::pow(q, 1.189207f); break;
            case kOrder4: q = std::sqrt(q); break;
            case kOrder6: q = std::cbrt(q); break;
            case kOrder8: q = std::sqrt(std::sqrt(q)); break;
            default: break;
        }
    }
    // The factor is log2(10)/20, turning decibels into a linear gain: 6 dB gives 2^0.9966, about
    // 1.995.
    const float g = std::exp2(static_cast<float>(gain_.IntValue()) * 0.1660964f);
    const float w = 6.2831855f * f / rate;
    // Covers the passes only; first-order shelves are chosen by order in their own cases.
    const bool odd = FirstOrder() && passes;
    const int sections = RunningSections();
    for (int k = 0; k < sections; ++k) {
        t_ramped_biquad& s = section_[k];
        switch (type) {
            case kLowShelf:
                if (order == kOrder1)
                    ramped_biquad_set_shelf(s, w, g);
                else
                    ramped_biquad_set_low_shelf(s, w, g, q);
                break;
            case kPeak: ramped_biquad_set_peak_q(s, w, g, q); break;
            case kHighShelf:
                if (order == kOrder1)
                    ramped_biquad_set_shelf2(s, w, g);
                else
                    ramped_biquad_set_high_shelf(s, w, g, q);
                break;
            case kLowpass:
                if (k == 0 && odd)
                    ramped_biquad_set_one_pole_lowpass(s, 6.2831855f * (f > 7000.0f ? 7000.0f : f) / rate);
                else
                    ramped_biquad_set_lowpass(s, w, 0.0f, q, 0.0f);
                break;
            case kBandpass: ramped_biquad_set_bandpass(s, w, 0.0f, q, 0.0f); break;
            case kHighpass:
                if (k == 0 && odd)
                    ramped_biquad_set_one_pole_highpass(s, w);
                else
                    ramped_biquad_set_highpass(s, w, 0.0f, q, 0.0f);
                break;
            default: break;
        }
        if (jump) {
            // Snapping and clearing go together: old history run through suddenly different
            // coefficients could produce a burst.
            ramped_biquad_snap(s);
            history_[k].Clear();
        }
    }
}

void EqBand::ParameterChanged(int param_id, int cause) {
    // The switch is read in Process, and the frequency text is an output of Design, so neither
    // calls for new coefficients.
    if (param_id == 65535 || param_id == 7) return;
    // A type or order change alters what the sections are, and gliding between unrelated filters
    // would pass through meaningless coefficients, so it jumps even when it comes from a message.
    Design(cause != PARAM_CHANGED_MESSAGE || param_id == 5 || param_id == 6);
}

void EqBand::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    if (on_off_.Index() == 0) {
        for (uint32_t i = 0; i < frames; ++i) out[i] = in[i];
        return;
    }
    const int sections = RunningSections();
    const bool first_order = FirstOrder();
    // The layout is read once and holds for the whole block; each sample passes through all
    // running sections before the next one is read.
    for (uint32_t i = 0; i < frames; ++i) {
        float x = in[i];
        for (int k = 0; k < sections; ++k)
            x = (k == 0 && first_order) ? ramped_biquad_tick_first_order(section_[0], history_[0], x)
                                        : ramped_biquad_tick(section_[k], history_[k], x);
        out[i] = x;
    }
}

t_module* create_eq_band(const char* construction) { return create_standard_module<EqBand>(construction); }
