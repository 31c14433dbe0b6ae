/*
 * Filters a mono signal through a high shelf and then a low shelf, both designed from one gain. A
 * parameter change only raises flags; the next block with both ports bound designs the shelves
 * before it filters. A bypassed block still consumes the flags, so the design is current when the
 * effect is switched on.
 */
#include "modules/effect_library/magic_eq.h"

#include <algorithm>
#include <cmath>

#include "modular/module.h"

using namespace qvn::effect_library;

void MagicEq::Declare(std::istream& /*in*/) {
    on_off_.Init(65535, 1, "on_off", "Off", "On", nullptr);
    gain_.Init(1, -12.0f, 12.0f, 0.0f, "dbgain", 22);
    order_.Init(2, 1, "order", "ordre 1", "ordre 2", nullptr);
    ramped_biquad_init(low_, 30);
    ramped_biquad_init(high_, 30);
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&gain_, 0);
    RegisterParameter(&order_, 0);
}

void MagicEq::ParameterChanged(int param_id, int cause) {
    if (param_id == 65535) return;
    dirty_ = true;
    // Once set, the jump request holds until the next design, so a later gain message in the same
    // block cannot turn it back into a glide.
    jump_ = jump_ || param_id == 2 || cause != PARAM_CHANGED_MESSAGE;
}

void MagicEq::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    const bool second = order_.Index() != 0;
    if (dirty_) {
        dirty_ = false;
        const float rate = static_cast<float>(GetSampleRate());
        // Decibels to linear gain, 10^(dB/20) as a power of two: 12 dB gives 2^1.993, about 3.98.
        const float g = std::exp2(static_cast<float>(gain_.IntValue()) * 0.1660964f);
        const float gh = std::max(g, 1.0f);
        if (second) {
            ramped_biquad_set_low_shelf(low_, 785.3982f / rate, g, 0.707f);
            ramped_biquad_set_high_shelf(high_, 20106.193f / rate, gh, 0.707f);
        } else {
            ramped_biquad_set_shelf(low_, 785.3982f / rate, g);
            ramped_biquad_set_shelf2(high_, 20106.193f / rate, gh);
        }
        if (jump_) {
            ramped_biquad_snap(low_);
            ramped_biquad_snap(high_);
            // The histories belong to the old filter shape, so a jump starts both from silence.
            low_history_.Clear();
            high_history_.Clear();
            jump_ = false;
        }
    }
    if (on_off_.Index() == 0) {
        std::copy(in, in + frames, out);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        if (second)
            out[i] = ramped_biquad_tick(low_, low_history_, ramped_biquad_tick(high_, high_history_, in[i]));
        else
            out[i] = ramped_biquad_tick_first_order(low_, low_history_,
                                                    ramped_biquad_tick_first_order(high_, high_history_, in[i]));
    }
}

t_module* create_magic_eq(const char* construction) { return create_standard_module<MagicEq>(construction); }
