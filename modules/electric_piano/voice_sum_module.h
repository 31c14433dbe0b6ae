#pragma once
// What the voice mix and the voice bank (electric_piano_xj3_voice_mix.h,
// electric_piano_xj3_voice_bank.h) share as modules: the voice count of
// their words, their parameters (ids 1 to 5), the model switch and the
// chunk's steps around the voice sum (dsp/voice_sum.h). Each of the two
// says where its voices' signals are (its port layout) and what its
// voices are (the models' samples, the time-saver groups, what clearing
// a model means).
//
// Parameters: "spread" (a voice's balance is its pitch times it; glides
// over a hundredth of the rate), "pan", "tine_level" and "reed_level" (the
// models' gains, gliding as the spread does) and "model", which picks the
// model that plays (0 tine, 1 reed: the value truncated toward zero, above
// 0 the reed; below 0, the default, both). A change never jumps: the
// playing model fades out over a hundredth of the rate, its voices are
// cleared, and the other fades in over as long (the electric-piano voice's
// model switcher; its voices run from the fade-out on); asked back during
// the fade-out, the playing model returns to full level at once. While
// nothing sounds (every voice asleep) the change is made at once. A model
// that does not play is not read.
//
// Given the poly time savers (attach kind 6, the script's
// attachPolyTimeSaver) the voice sum watches them for the voices, and
// while every group sleeps the chunk is silence at once.
#include <cstdint>
#include <istream>

#include "modular/standard_module.h"
#include "modular/taken_range.h"
#include "modules/electric_piano/dsp/model_switcher.h"
#include "modules/electric_piano/dsp/voice_sum.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::electric_piano {

class VoiceSumModule : public StandardModule {
public:
    static constexpr int kInputsPerVoice = 3;
    static constexpr int kMaxVoices = kMaxPortCount / kInputsPerVoice;
    // The voice count word, as the types' words give it.
    static constexpr TakenRange kVoicesWord{.what = "number of voices", .min = 1, .max = kMaxVoices};
    static constexpr int kSpreadId = 1;
    static constexpr int kPanId = 2;
    static constexpr int kTineLevelId = 3;
    static constexpr int kReedLevelId = 4;
    static constexpr int kModelId = 5;
    static constexpr int kBothModels = -1;

    void Declare(std::istream& in) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Notify(const char* text) override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    int VoiceCount() const noexcept { return static_cast<int>(sum_.VoiceCount()); }
    // The model that plays (kBothModels: both) and its fade's level.
    int ActiveModel() const noexcept { return active_model_; }
    float ModelLevel() const noexcept { return switcher_.current; }

protected:
    // The voice count V of the words: 3 V inputs and 2 outputs, or false
    // for no module ("ERROR <factory>: the number of voices 0 is outside
    // 1 .. 1365").
    static bool ReadVoiceCount(const char* factory, std::istream& in, int& n_inputs, int& n_outputs);
    // The group voice k sleeps with, of the savers (null: none given) or of
    // the graph.
    virtual time_saver_group* GroupOf(uint32_t k, time_saver_set* savers) noexcept = 0;
    // The voices of `model` cleared: they start from rest when it plays again.
    virtual void ClearVoices(int model) noexcept = 0;
    // The model switched to under held keys (from the other): what its
    // voices do with those keys (a bank's kernels strike none of them).
    virtual void WaitForReleases(int /*model*/) noexcept {}

    // A chunk (at most kChunkFrames) begun: the ramps and the model switch
    // stepped and `b` filled, voice k's pitch at `pitch_port` of its three
    // inputs. False when the chunk is done already (no outputs, or every
    // voice asleep: silence).
    bool BeginChunk(uint32_t frames, VoiceSum::Block& b, uint32_t pitch_port) noexcept;
    // The chunk finished: the outputs silenced unless the voices were
    // summed into them, a model that stopped cleared.
    void EndChunk(bool summed) noexcept;
    // Whether a model runs this chunk (both while the switch fades).
    bool Runs(int model) const noexcept { return runs_[model]; }

    VoiceSum sum_;

private:
    bool StepLevels(uint32_t frames) noexcept;
    // The model switch: whether each model's level holds, each model's share
    // now, the shares of every frame while the switch fades (the sum's
    // LevelAt takes them in), and the exchange at the end of a fade-out.
    bool ModelsHold() const noexcept { return switcher_.remaining == 0 && requested_model_ == active_model_; }
    float ModelShare(int model) const noexcept {
        return active_model_ == kBothModels ? 1.0f : model == active_model_ ? switcher_.current : 0.0f;
    }
    void StepModels(uint32_t frames) noexcept;
    void Exchange() noexcept;
    // The voices of the model that stopped playing, cleared (after the block).
    void ClearModel() noexcept;
    void FindGroups() noexcept;
    void Silence() noexcept;

    time_saver_set* savers_ = nullptr;
    DirectSmoothParameter spread_;
    Parameter_T<LinearDriver, ParameterFloatValue> pan_;
    DirectSmoothParameter level_[2];  // tine, reed
    DirectParameter model_;
    SmoothModelSwitcher switcher_;
    int requested_model_ = kBothModels;
    int active_model_ = kBothModels;
    int cleared_model_ = kBothModels;  // none waiting to be cleared
    bool runs_[2] = {true, true};      // which models run this block
};

}  // namespace qvn::electric_piano
