#pragma once
// "multi_effect": a stereo effect unit with 25 ready-made effects, of which it
// runs the selected one. The effects live in a private graph (MultiEffectImp,
// a SimpleSynth: AudioIn, Clock, the 25 effects, a 25-input selector per
// channel, AudioOut) that a SynthWrapperModule runs between its two inputs
// and two outputs. Each effect gets a built-in preset when the graph is built
// (multi_effect_presets.h).
//
// Parameters (id): OnOff (65535; Off copies the inputs and leaves the effects
// still), Effect (1, 25 names), Sync (2, the 25 sync values), Param1..3 (3..5,
// -1..1: macros that move three of the selected effect's parameters from their
// preset values, at -1 to 0 and at +1 to 127 on the 0..127 scale), and three
// output-only label texts (6..8) naming what the macros move.
//
// The instrument's unit (velmora_xj3_multi_effect.h) is the same class with
// two construction words of its own, which are not saved:
// - a switch fade (seconds) lets the unit switch under sound without a
//   jump: OnOff by message crossfades between the input and the effect that
//   long; a new Effect or Sync first passes the output to the dry input over
//   as long, is then sent (the effects restart their delays and clocks as
//   they do), and the effect's output comes back over as long, after the
//   effect ran unheard for 50 ms. Before the first block (nothing heard
//   yet) every change is immediate;
// - a DC blocker (Hz, 0: none) takes DC off the output while the unit plays
//   (two one-pole high-passes at that corner): the distortions' asymmetric
//   curves make some that follows the sound's level.
//
// Only the selected effect (and its right-channel voice) is processed: per
// chunk at most seven process calls. The three delays share two lines sized
// for ten-odd seconds at the rate, allocated with the module. The choruses'
// lines and the reverbs' rings take memory only once used: when the unit is
// on and such an effect is chosen, they are made resident on the control
// side (at once when the choice comes from there: a state load, a resume, the
// graph's first values; at the control side's next tick when a block brought
// it), so the audio thread takes no page faults for them. With a switch
// fade, an effect switched to in a block waits dry for that until it fades
// in; without one it runs at once.
#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>

#include "modular/chunk.h"
#include "modular/dsp/onoff_fade.h"
#include "modular/simple_synth.h"
#include "modular/taken_range.h"
#include "modules/effect_library/synth_wrapper.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"

namespace qvn::effect_library {

constexpr int32_t kMultiEffectSlots = 25;
constexpr int32_t kMultiEffectMacros = 3;

struct MultiEffectEntry {
    int32_t slot;
    const char* name;
};

// The effect list, entry i naming slot i.
const MultiEffectEntry* multi_effect_list() noexcept;

// Floats per delay line at a sample rate.
int32_t MultiEffectDelayLength(int32_t sample_rate) noexcept;

class MultiEffectImp final : public SimpleSynth {
public:
    // Per slot: the parameter ids of Param1..3 and of Sync (0: none).
    struct SlotIds {
        int32_t macro[kMultiEffectMacros];
        int32_t sync;
    };

    MultiEffectImp() : SimpleSynth("MultiEffect") {}
    ~MultiEffectImp() override;

    bool CreateGraph() override;
    // Runs AudioIn, Clock, the selected effect, the selector and AudioOut.
    bool SkipChunk(int32_t chunk_frames) override;
    // The graph, then the delay lines.
    void Release() override;

    // Null for a slot out of range or a graph that was not built.
    t_module* Effect(int32_t slot) const noexcept;
    // The effect's right-channel voice; null for a stereo (one-voice) effect.
    t_module* EffectCopy(int32_t slot) const noexcept;
    t_module* Selector() const noexcept { return selector_[0]; }
    const SlotIds& Ids(int32_t slot) const noexcept { return ids_[Clamp(slot)]; }
    // The macro's value at the preset (0..127), taken once after loading.
    float Centre(int32_t slot, int32_t macro) const noexcept { return centres_[Clamp(slot)][macro]; }
    int32_t DelayLength() const noexcept { return delay_length_; }

    // A param_message of kind 2 (0..127 scale) to the effect and its copy.
    void SendToEffect(int32_t slot, int32_t param_id, float value) noexcept;
    void SendToSelector(float slot) noexcept;
    void ResetEffect(int32_t slot) noexcept;
    // Control side: the slot's lazily paged buffers (a chorus's lines, a
    // reverb's rings) resident; nothing for the other effects.
    void MakeResident(int32_t slot) noexcept;

private:
    static int32_t Clamp(int32_t slot) noexcept { return slot < 0 ? 0 : slot >= kMultiEffectSlots ? kMultiEffectSlots - 1 : slot; }
    static t_module_factory Factory(const char* type_key);
    bool AddEffects();
    bool Wire(int32_t slot);
    void LoadPresets();
    void TakeCentres();
    void FreeLines() noexcept;

    t_module* audio_in_ = nullptr;
    t_module* clock_ = nullptr;
    t_module* audio_out_ = nullptr;
    t_module* effects_[kMultiEffectSlots][2] = {};
    t_module* selector_[2] = {};
    SlotIds ids_[kMultiEffectSlots] = {};
    float centres_[kMultiEffectSlots][kMultiEffectMacros] = {};
    std::unique_ptr<float[]> left_line_;
    std::unique_ptr<float[]> right_line_;
    int32_t delay_length_ = 0;
};

class MultiEffectModuleBase : public SynthWrapperModule {
public:
    static constexpr const char* kTypeKey = "multi_effect";
    static constexpr int32_t kInputs = 2, kOutputs = 2;
    static constexpr int32_t kOnOffId = 65535;
    static constexpr int32_t kEffectId = 1;
    static constexpr int32_t kSyncId = 2;
    static constexpr int32_t kFirstMacroId = 3;
    static constexpr int32_t kFirstLabelId = 6;
    // The instrument's second construction word, after kSwitchFadeWord.
    static constexpr TakenRange kDcBlockWord{.what = "DC corner in Hz", .min = 0, .max = 100};

    MultiEffectModuleBase() = default;
    ~MultiEffectModuleBase() override = default;

    void Declare(std::istream& in) override;
    void BeforeDestroy() override;
    void Process(uint32_t frames) override;
    void Reset() override;
    void OwnParameterChanged(int param_id, Parameter* param, bool jump) override;
    // kControlTickNotice: the buffers a block asked for made resident.
    int Notify(const char* text) override;

    void GetEffectList(const MultiEffectEntry** table, int32_t* count) const noexcept;
    void UpdateKnobLabels() noexcept;

    MultiEffectImp* Imp() const noexcept { return imp_; }
    // The selected slot.
    int32_t Slot() const noexcept;
    const std::string& Label(int32_t macro) const noexcept { return *labels_[macro].GetStringValue(); }

protected:
    // Set by the instrument's class only, to its factory's name: the
    // construction text holds the switch fade's seconds and the DC
    // blocker's corner before the name, and a refusal names the factory.
    const char* fade_factory_ = nullptr;

private:
    void SendMacro(int32_t slot, int32_t macro) noexcept;
    void SendSync(int32_t slot) noexcept;
    void SendEffect(int32_t slot) noexcept;
    void FlushPending() noexcept;
    // The pre-roll's length in frames; none without a switch fade.
    uint32_t Preroll() const noexcept {
        return fade_.fade.length > 0 ? static_cast<uint32_t>(kPrerollSeconds * static_cast<float>(GetSampleRate())) : 0;
    }
    // The chosen effect's buffers resident while the unit is on: now off the
    // audio thread, else at the control side's next tick.
    void MakeChosenResident() noexcept;
    // The effect's run through the crossfade with the input.
    void ProcessFading(uint32_t frames) noexcept;
    // The DC blocker over the effect's output (`pole` 0: none).
    void BlockDc(uint32_t frames) noexcept;
    void ClearDc() noexcept {
        for (auto& stage : dc_in_) stage[0] = stage[1] = 0.0f;
        for (auto& stage : dc_out_) stage[0] = stage[1] = 0.0f;
    }
    // A change waiting for the output to reach the dry input.
    enum Pending : uint8_t { kNothing = 0, kNewEffect = 1, kNewSync = 2 };

    MultiEffectImp* imp_ = nullptr;
    t_onoff_fade fade_{};  // share of the effect's output against the input
    uint8_t pending_ = kNothing;
    // Frames the effect still runs unheard before a fade in from the dry
    // input (kPrerollSeconds' worth, armed while the output is dry): a
    // chorus, flanger or vibrato fed from silence would start its delayed
    // copy of the sound with a step; run first, its lines hold the sound.
    static constexpr float kPrerollSeconds = 0.05f;
    uint32_t preroll_left_ = 0;
    bool started_ = false;
    bool declared_ = false;
    float dry_[2][kChunkFrames] = {};
    EnumParameter on_off_;
    EnumParameter effect_;
    EnumParameter sync_;
    Parameter_T<LinearDriver, ParameterFloatValue> macros_[kMultiEffectMacros];
    StringParameter labels_[kMultiEffectMacros];
    // The slot + 1 whose buffers a block asked the control side for (0: none).
    std::atomic<int32_t> wanted_resident_{0};
    // Frames a fade-in still waits for the control side to make them
    // resident (armed by the block that asked; a bounded wait, should no
    // tick come).
    static constexpr float kResidencyWaitSeconds = 0.25f;
    uint32_t residency_wait_ = 0;
    float dc_pole_ = 0.0f;
    float dc_in_[2][2] = {}, dc_out_[2][2] = {};  // [stage][channel]: the last input and output
};

}  // namespace qvn::effect_library

t_module* create_multi_effect(const char* construction);
