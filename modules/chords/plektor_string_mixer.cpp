/*
 * Mixes six string inputs into one output and scales the sum by a gain in decibels. Attach may
 * hand over a time_saver_set; with one of six groups Process mixes string by string and leaves out
 * inactive groups, otherwise it mixes sample by sample. Volume ramps live in the parameters'
 * smooth variables, which the mixing loops advance per sample and the skipping paths snap to their
 * end.
 */
#include "modules/chords/plektor_string_mixer.h"

#include "modular/dsp/fast_exp2.h"
#include "modular/time_saver.h"

namespace qvn::chords {

namespace {
// At 20 dB the product is 3.32, and 2^3.32 is a gain of 10.
constexpr float kDecibelsToOctaves = 0.1660964f;  // 2^(dB * this) = 10^(dB / 20)
}  // namespace

void PlektorStringMixer::Declare(std::istream&) {
    static const char* const kNames[6] = {"String1Volume", "String2Volume", "String3Volume",
                                          "String4Volume", "String5Volume", "String6Volume"};
    const int ramp = sample_rate_ / 1000;
    for (int k = 0; k < 6; ++k) {
        volume_[k].InitSmooth(kString1Volume + k, 0.0f, 4.0f, 1.0f, ramp, kNames[k], param_display::kGainDecibels);
        RegisterParameter(&volume_[k], 0);
    }
    output_volume_.InitSmooth(kOutputVolume, -20.0f, 20.0f, 0.0f, ramp, "OutputVolume", param_display::kInteger);
    RegisterParameter(&output_volume_, 0);
}

int PlektorStringMixer::Accepts(int kind) { return kind == ATTACH_POLY_TIME_SAVERS ? 1 : 0; }

bool PlektorStringMixer::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_POLY_TIME_SAVERS) return false;
    // Kept as a plain pointer that later Process calls read, so the set has to outlive its use
    // here.
    savers_ = args.Next<time_saver_set>();
    return true;
}

float PlektorStringMixer::OutputGain() const {
    return fast_exp2(output_volume_.GetInternalValue() * kDecibelsToOctaves);
}

void PlektorStringMixer::SnapAll() {
    for (auto& v : volume_) v.GetSmoothVar(0)->Snap();
    output_volume_.GetSmoothVar(0)->Snap();
}

void PlektorStringMixer::Process(uint32_t frames) {
    float* out = GetOutput(1);
    if (out == nullptr) return;
    const float* in[6];
    for (int k = 0; k < 6; ++k) in[k] = GetInput(k + 1);
    // Groups are indexed 0 to 5 below, so a set of another size takes the plain path.
    if (savers_ == nullptr || savers_->group_count != 6) {
        for (uint32_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < 6; ++k) {
                t_smooth_var& v = *volume_[k].GetSmoothVar(0);
                if (in[k]) sum += in[k][i] * v.current;
                // The ramp moves on even when the input is unconnected.
                v.Advance();
            }
            out[i] = sum;
        }
        ApplyOutputGain(out, frames);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) out[i] = 0.0f;
    // The cleared output is already the result, so no gain is applied.
    if (savers_->active_count == 0) {
        SnapAll();
        return;
    }
    for (int k = 0; k < 6; ++k) {
        t_smooth_var& v = *volume_[k].GetSmoothVar(0);
        time_saver_group& group = savers_->groups[k];
        if (!group.active || in[k] == nullptr) {
            v.Snap();
            continue;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            out[i] += in[k][i] * v.current;
            v.Advance();
        }
        // The group is handed the raw input, so the string's volume has no part in what it
        // follows.
        time_saver_follow(&group, in[k], static_cast<int32_t>(frames));
    }
    ApplyOutputGain(out, frames);
}

void PlektorStringMixer::ApplyOutputGain(float* out, uint32_t frames) {
    t_smooth_var& level = *output_volume_.GetSmoothVar(0);
    // The exponential is worked out once per block and again after each step of a ramp.
    float g = OutputGain();
    for (uint32_t i = 0; i < frames; ++i) {
        out[i] *= g;
        if (level.IsRamping()) {
            level.Advance();
            g = OutputGain();
        }
    }
}

}  // namespace qvn::chords

t_module* create_plektor_string_mixer(const char* construction) {
    return create_standard_module<qvn::chords::PlektorStringMixer>(construction);
}
