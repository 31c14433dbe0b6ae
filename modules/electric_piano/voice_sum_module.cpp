#include "modules/electric_piano/voice_sum_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

bool VoiceSumModule::ReadVoiceCount(const char* factory, std::istream& in, int& n_inputs, int& n_outputs) {
    long long voices = 0;
    n_outputs = 2;
    if (!read_taken_count(in, factory, kVoicesWord, voices)) return false;
    n_inputs = static_cast<int>(kInputsPerVoice * voices);
    return true;
}

void VoiceSumModule::Declare(std::istream& in) {
    long long words = 0;
    in >> words;  // the voice count again: the instance name follows it
    sum_.Init(sample_rate_, static_cast<uint32_t>(host_module_->n_inputs / kInputsPerVoice));
    spread_.InitSmooth(kSpreadId, 0.0f, kUnboundedParameter, 0.0f, CentiRate(sample_rate_), "spread");
    pan_.Init(kPanId, -1.0f, 1.0f, 0.0f, "pan", 22);
    level_[0].InitSmooth(kTineLevelId, 0.0f, kUnboundedParameter, 1.0f, CentiRate(sample_rate_), "tine_level");
    level_[1].InitSmooth(kReedLevelId, 0.0f, kUnboundedParameter, 1.0f, CentiRate(sample_rate_), "reed_level");
    model_.Init(kModelId, -1.0f, 1.0f, static_cast<float>(kBothModels), "model");
    switcher_.Init(static_cast<float>(sample_rate_));
    RegisterParameter(&spread_, 0);
    RegisterParameter(&pan_, 0);
    RegisterParameter(&level_[0], 0);
    RegisterParameter(&level_[1], 0);
    RegisterParameter(&model_, 0);
}

void VoiceSumModule::FindGroups() noexcept {
    sum_.FindGroups(savers_, [this](uint32_t k) { return GroupOf(k, savers_); });
}

int VoiceSumModule::Notify(const char* text) {
    // The graph is wired: each voice finds the group it sleeps with.
    if (text && std::strcmp(text, "synth_created") == 0) FindGroups();
    return 0;
}

int VoiceSumModule::Accepts(int kind) { return kind == ATTACH_POLY_TIME_SAVERS ? 1 : 0; }

bool VoiceSumModule::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_POLY_TIME_SAVERS) return false;
    savers_ = args.Next<time_saver_set>();
    FindGroups();
    return true;
}

void VoiceSumModule::ParameterChanged(int param_id, int cause) {
    if (param_id == kModelId) {
        const float value = model_.GetInternalValue();
        const int model = value < 0.0f ? kBothModels : (std::trunc(value) > 0.0f ? 1 : 0);
        if (model == requested_model_) return;
        requested_model_ = model;
        const bool silent = sum_.AllAsleep();
        // The model switched to starts from rest: its voices hear a key held
        // now only once it comes up (a switch strikes no note).
        if (model != kBothModels && active_model_ != kBothModels && model != active_model_) WaitForReleases(model);
        if (cause == PARAM_CHANGED_REGISTERED || silent || model == kBothModels || active_model_ == kBothModels) {
            Exchange();
            ClearModel();
            switcher_.Settle();
        } else if (active_model_ != model) {
            switcher_.Switch();  // fade out, then the exchange
        } else {
            switcher_.Settle();  // asked back during the fade-out
        }
        sum_.ForgetSteady();
        return;
    }
    if (cause == PARAM_CHANGED_REGISTERED || param_id != kPanId) return;
    sum_.AimAt(pan_.InternalValue(), cause != PARAM_CHANGED_MESSAGE);
}

// The model asked for plays from now; the voices of the one that played are
// cleared (as the pick-up's memory is at its exchange), so they start from
// rest when it plays again.
void VoiceSumModule::Exchange() noexcept {
    const int old = active_model_;
    active_model_ = requested_model_;
    // Cleared once the block they sound in to the exchange is rendered.
    if (old != kBothModels && old != active_model_) cleared_model_ = old;
}

void VoiceSumModule::ClearModel() noexcept {
    if (cleared_model_ == kBothModels) return;
    ClearVoices(cleared_model_);
    cleared_model_ = kBothModels;
}

void VoiceSumModule::StepModels(uint32_t frames) noexcept {
    float* const tine = sum_.LevelAt(0);
    float* const reed = sum_.LevelAt(1);
    for (uint32_t j = 0; j < frames; ++j) {
        const float share = switcher_.Tick();
        tine[j] *= active_model_ == 0 ? share : active_model_ == 1 ? 0.0f : 1.0f;
        reed[j] *= active_model_ == 1 ? share : active_model_ == 0 ? 0.0f : 1.0f;
        if (requested_model_ != active_model_ && switcher_.FadedOut()) {
            Exchange();
            switcher_.FadeIn();
        }
    }
}

void VoiceSumModule::Reset() {
    StandardModule::Reset();
    sum_.Snap();
}

bool VoiceSumModule::StepLevels(uint32_t frames) noexcept {
    // The levels of every frame, stepped as the spread is, with the models'
    // shares while the model switch fades. Both models of a voice run while
    // the switch goes on; otherwise only the one that plays.
    t_smooth_var& tine_level = level_[0].ramp;
    t_smooth_var& reed_level = level_[1].ramp;
    const bool models_hold = ModelsHold();
    for (int m = 0; m < 2; ++m)
        runs_[m] = active_model_ == kBothModels || active_model_ == m || requested_model_ == m;
    const bool levels_hold = tine_level.remaining <= 0 && reed_level.remaining <= 0 && models_hold;
    if (levels_hold) return true;
    float* const tine = sum_.LevelAt(0);
    float* const reed = sum_.LevelAt(1);
    for (uint32_t j = 0; j < frames; ++j) {
        tine[j] = tine_level.current;
        reed[j] = reed_level.current;
        tine_level.Advance();
        reed_level.Advance();
    }
    if (!models_hold) {
        StepModels(frames);
    } else if (active_model_ != kBothModels) {
        float* const silent = sum_.LevelAt(1 - active_model_);
        std::fill(silent, silent + frames, 0.0f);
    }
    return false;
}

bool VoiceSumModule::BeginChunk(uint32_t frames, VoiceSum::Block& b, uint32_t pitch_port) noexcept {
    float* out_left = GetOutput(1);
    float* out_right = GetOutput(2);
    if (!out_left || !out_right) return false;
    sum_.Begin(out_left, out_right);
    const float held_spread = spread_.ramp.current;
    const bool spread_holds = sum_.StepSpread(spread_.ramp, frames);
    const bool levels_hold = StepLevels(frames);
    if (sum_.AllAsleep()) {
        Silence();
        ClearModel();
        return false;
    }
    const float pan = pan_.InternalValue();
    sum_.ForgetWhatMoved(frames, held_spread, pan, host_module_->table_builds);
    // The voices' pitches, one of three inputs a voice (the outputs were
    // found, so the table is there).
    b = VoiceSum::Block{frames,
                        spread_holds,
                        levels_hold,
                        held_spread,
                        pan,
                        level_[0].ramp.current * ModelShare(0),
                        level_[1].ramp.current * ModelShare(1),
                        host_module_->buffer_table + pitch_port,
                        kInputsPerVoice};
    return true;
}

void VoiceSumModule::EndChunk(bool summed) noexcept {
    if (!summed) Silence();
    ClearModel();
}

void VoiceSumModule::Silence() noexcept {
    module_silence_output(host_module_, 1);
    module_silence_output(host_module_, 2);
}

}  // namespace qvn::electric_piano
