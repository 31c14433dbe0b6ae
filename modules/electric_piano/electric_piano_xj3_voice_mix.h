#pragma once
// "electric_piano_xj3_voice_mix": every voice of the keyboard mixed, placed
// in the stereo field and summed, in one record. Word: the number of voices
// V (1 to 1365). Inputs 3k - 2, 3k - 1 and 3k take voice k's two models
// (tine and reed) and its pitch (octaves from middle C); outputs 1 and 2
// give the left and right sums.
//
// A voice's signal is tine x "tine_level" + reed x "reed_level" (gliding
// over a hundredth of the rate), formed as the two-input mixer forms it: a
// known-silent model (switched off, or asleep) is not read.
//
// "model" picks which model plays (0 tine, 1 reed: the value truncated
// toward zero, above 0 the reed; below 0, the default, both, each as its
// record is switched). A change never jumps: the playing model fades out
// over a hundredth of the rate, its voices are cleared, and the other fades
// in over as long (the electric-piano voice's model switcher, its voices
// run from the fade-out on); asked back during the fade-out, the playing
// model returns to full level at once. In a bank the model switched to
// strikes no key held through the change: each of its kernels hears its
// voice's gate only once the key has come up (the keyboard brings every new
// note with a short gap in the gate), so held notes fade out with the
// switch and the next ones play the new model. While nothing sounds (every voice
// asleep) the change is made at once. A model that does not play is not
// read (a bank does not run it).
//
// Voice k's balance is its pitch times "spread" (gliding over a hundredth of
// the rate) plus "pan", and each voice is placed as the stereo amp places its
// pair (dsp/stereo_placement.h: the balance law and its 2 ms segments). The
// sums add the voices in fours, those sums again in fours and so on: the
// order a tree of four-input mixers adds them in.
//
// Each voice sleeps with the time-saver group of the module that feeds its
// tine input (in the bank, voice k with the poly savers' group k). A
// sleeping voice costs a check: its placement stays where it was, and a new
// pan puts it where it aims at once. Given the poly time
// savers (attach kind 6, the script's attachPolyTimeSaver) the record
// watches them for its voices: it feeds each awake voice's signal to its
// group's follower once a block, as an analyzer watching the signal would
// (so the script adds no check of its own), and while every group sleeps it
// skips the voices at once. Without them a voice counts as asleep only
// while its signal is also known silent. An awake voice with a known-silent
// signal adds nothing; its placement still follows its balance.
//
// The voice bank (electric_piano_xj3_voice_bank.h) is this record with the
// voices' kernels inside: its inputs are the keyboard's, and each voice's two
// models are rendered in the voice's turn of the same loop.
#include <array>
#include <cstdint>
#include <vector>

#include "modular/chunk.h"
#include "modular/standard_module.h"
#include "modular/time_saver.h"
#include "modules/electric_piano/dsp/model_switcher.h"
#include "modules/electric_piano/dsp/stereo_placement.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::electric_piano {

struct BankVoice;
struct BankShared;

class VoiceMix : public StandardModule {
public:
    static constexpr const char* kTypeKey = "electric_piano_xj3_voice_mix";
    static constexpr int kInputsPerVoice = 3;
    static constexpr int kMaxVoices = kMaxPortCount / kInputsPerVoice;
    static constexpr const char* kWords =
        "`voices` (whole number, required, 1 .. 1365): three inputs each (tine, reed, pitch)";
    static constexpr int kSpreadId = 1;
    static constexpr int kPanId = 2;
    static constexpr int kTineLevelId = 3;
    static constexpr int kReedLevelId = 4;
    static constexpr int kModelId = 5;
    static constexpr int kBothModels = -1;

    void ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) override;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Notify(const char* text) override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    int VoiceCount() const noexcept { return static_cast<int>(voices_.size()); }
    // The model that plays (kBothModels: both) and its fade's level.
    int ActiveModel() const noexcept { return active_model_; }
    float ModelLevel() const noexcept { return switcher_.current; }

protected:
    // Set by the bank once it made its voices: each voice's kernels and what
    // they share.
    void OwnVoices(BankVoice* voices, BankShared* shared) noexcept;

private:
    static constexpr uint32_t kNoGroup = UINT32_MAX;  // not one of savers_'s groups
    // What a voice's block needs while it holds still, one cache line a
    // voice in an array walked in order; the rest of the voice is in Voice.
    struct alignas(64) Hot {
        BankVoice* voice = nullptr;  // the voice's kernels, in a bank (null: the models are read from the inputs)
        // The voice's last block was placed at steady gains (left, right)
        // with its pitch held in the counted signal `signal` (its input's,
        // the entry's buffer its own) at `writes` over the frames of that
        // block, at the spread and pan of steady_spread_ and steady_pan_
        // (null: nothing known). Cleared whenever the placement may move or
        // the table is built again: while it stands and the pitch signal is
        // unchanged the next block is the same products.
        const t_signal* signal = nullptr;
        uint32_t group = kNoGroup;  // the voice's group in savers_->groups
        uint32_t writes = 0;
        float left = 0.0f;
        float right = 0.0f;
    };
    static_assert(sizeof(Hot) == 64);
    struct Voice {
        StereoPlacement place;
        // Of the module that feeds its tine input (a bank's voice k: the savers' group k).
        time_saver_group* group = nullptr;
        // The pitch held at held_pitch over the first held_frames frames of
        // the counted signal's buffer at pitch_writes (0 frames: nothing known).
        const t_signal* pitch_signal = nullptr;
        uint32_t pitch_writes = 0;
        float held_pitch = 0.0f;
        uint32_t held_frames = 0;
    };
    // The block's values every voice shares.
    struct Block {
        uint32_t frames;
        bool spread_holds;
        bool levels_hold;
        float held_spread;
        float pan;
        float tine_gain;
        float reed_gain;
        const t_buffer_entry* ports;  // three a voice
        const float* Pitch(uint32_t k, uint32_t port) const noexcept {
            return ports[kInputsPerVoice * k + port].buffer;
        }
    };
    static bool Asleep(const Voice& v) noexcept { return v.group && !v.group->active; }
    void FindGroups() noexcept;
    // A chunk's steps: the spread's and the levels' ramps stepped (whether
    // each holds), what the voices knew of a steady placement forgotten where
    // it moved, then every voice's block by one of two routes.
    void Render(uint32_t frames) noexcept;
    bool StepSpread(uint32_t frames) noexcept;
    bool StepLevels(uint32_t frames) noexcept;
    void ForgetWhatMoved(uint32_t frames, float spread, float pan) noexcept;
    void RenderEvery(const Block& b) noexcept;
    // Every voice's block at steady levels and width, the savers
    // watching (kFrames: the block's frames, 0 for any count).
    template <uint32_t kFrames>
    void RenderSteady(const Block& b) noexcept;
    // A voice's two models' samples this block (null: known silent).
    struct Samples {
        const float* tine;
        const float* reed;
    };
    // A voice's models this block: a bank's kernels render their block
    // while the voice is awake (asleep, it is silent); a mix reads them from
    // its inputs.
    Samples Run(const Hot& h, const t_buffer_entry* in, uint32_t frames, bool asleep) noexcept;
    const float* RunKernel(BankVoice& voice, int model, const t_buffer_entry* in, uint32_t frames,
                           bool pedal) noexcept;
    // The model switch: whether each model's level holds, each model's share
    // now, the shares of every frame while the switch fades (level_at_ takes
    // them in), and the exchange at the end of a fade-out.
    bool ModelsHold() const noexcept { return switcher_.remaining == 0 && requested_model_ == active_model_; }
    float ModelShare(int model) const noexcept {
        return active_model_ == kBothModels ? 1.0f : model == active_model_ ? switcher_.current : 0.0f;
    }
    void StepModels(uint32_t frames) noexcept;
    void Exchange() noexcept;
    // The voices of the model that stopped playing, cleared (after the block).
    void ClearModel() noexcept;
    // A bank's kernels of `model` wait for their keys to come up before they
    // hear the gate: a key held through a switch strikes no note.
    void WaitForReleases(int model) noexcept;
    // The routes of a voice's block. A voice that held still in its last
    // block, placed at the gains it stood at (a fast path; falls back to
    // RenderVoice): whether level 1's unfinished group has a sum now.
    template <uint32_t kFrames>
    bool PlaceAsItStood(uint32_t k, const Block& b, const t_buffer_entry* in, time_saver_group* group,
                        bool filled) noexcept;
    // Voice k's block by every case (a voice not known to hold still).
    void RenderVoice(uint32_t k, const Block& b, const Samples& models) noexcept;
    // Its steps: mixed and placed at once while the pitch holds at steady
    // levels and width (the frames done), and the rest placed frame by frame.
    uint32_t PlaceHeld(uint32_t k, const Block& b, const Samples& models, const float* pitch) noexcept;
    void PlaceRest(Voice& v, const Block& b, const float* x, const float* pitch, uint32_t done, bool quiet) noexcept;
    void Silence() noexcept;
    // Adds (or, into an empty sum, copies) a finished group's sum one level up.
    void Lift(int level, uint32_t frames) noexcept;
    // Every voice's placement may have moved: nothing is known to hold still.
    void ForgetSteady() noexcept;

    std::vector<Voice> voices_;
    // Kernels, group and steady state of every voice.
    std::vector<Hot> hot_;
    BankShared* shared_ = nullptr;  // a bank's (null: a mix)
    bool pedal_ = false;            // a bank's sustain pedal this block
    // Where a voice's pitch is among its three inputs: the mix's third, the bank's second.
    uint32_t PitchPort() const noexcept { return shared_ ? 1 : 2; }
    std::vector<uint8_t> lifts_;  // per voice: levels of the tree whose groups it finishes
    // The spread, pan and block frames the voices' steady states hold at.
    float steady_spread_ = 0.0f;
    float steady_pan_ = 0.0f;
    uint32_t steady_frames_ = 0;
    uint32_t held_builds_ = 0;  // the table the voices' held pitches were seen in
    time_saver_set* savers_ = nullptr;
    bool all_in_savers_ = false;  // every voice sleeps with a group of savers_
    // Items per level of the tree (the voices first); the last level has one.
    std::vector<uint32_t> counts_;
    // Left and right sums of the unfinished group of every level below the
    // top (the top sums straight into the outputs).
    std::vector<float> sums_;
    std::vector<float*> left_;
    std::vector<float*> right_;
    std::vector<uint8_t> filled_;  // per level: its unfinished group has had a voice
    std::array<float, kChunkFrames> spread_at_{};
    std::array<float, kChunkFrames> balance_{};
    std::array<std::array<float, kChunkFrames>, 2> level_at_{};  // the levels of every frame while they glide
    std::array<float, kChunkFrames> signal_{};  // the voice being placed
    DirectSmoothParameter spread_;
    Parameter_T<LinearDriver, ParameterFloatValue> pan_;
    DirectSmoothParameter level_[2];  // tine, reed
    DirectParameter model_;
    SmoothModelSwitcher switcher_;
    int requested_model_ = kBothModels;
    int active_model_ = kBothModels;
    int cleared_model_ = kBothModels;  // none waiting to be cleared
    bool runs_[2] = {true, true};  // which models run this block
};

}  // namespace qvn::electric_piano

t_module* create_electric_piano_xj3_voice_mix(const char* construction);
