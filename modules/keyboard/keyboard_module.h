#pragma once
// The keyboard module records: a plain t_module whose state is one
// KeyboardModule, a thin adapter that maps the record's parameters, MIDI
// input, ports and callbacks onto a PolyKeyboardCore.
//
// All keyboard types share it; they differ by a KeyboardModuleConfig:
//   poly_keyboard family  - four outputs per voice, modulatable tuning,
//                           selectable bend source, arpeggiator switch
//                           registered with the arpeggiator's parameters;
//   zb_polyvkey family    - three outputs per voice, a smaller parameter set;
//   velmora_zb_polyvkey   - the zb keyboard with the instrument's own note
//                           behaviour and up to 128 voices.
#include <cstdint>
#include <memory>

#include "modular/midi_channel_binding.h"
#include "modules/keyboard/dsp/poly_keyboard_core.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

struct t_module;
struct t_buffer_entry;
struct t_midi_input;
struct time_saver_group;
struct time_saver_set;

namespace qvn::keyboard {

struct KeyboardModuleConfig {
    const char* factory_name;  // for messages
    const char* type_text;     // the record's type text
    PolyKeyboardVariant variant;
    bool own_midi_input = false;     // input 2 is a MIDI event port feeding a private input
    bool note_event_output = false;  // each voice's fourth output is a note-event port
    bool poly_family_parameters = true;
    int polyphony_max = 62;          // range of the `polyphony` parameter
};

// The zb family's configuration, shared by its variants and the product keyboard.
KeyboardModuleConfig ZbPolyvkeyConfig(const char* factory);

class KeyboardModule final : public PolyKeyboardHost {
public:
    using IntParam = Parameter_T<LinearDriver, ParameterIntValue>;
    using FloatParam = Parameter_T<LinearDriver, ParameterFloatValue>;
    using ExpParam = Parameter_T<ExponentialDriver, ParameterFloatValue>;
    using ExpZeroParam = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

    static constexpr int kArpCurrentStepId = 145;
    static constexpr int kUnisonModeId = 7;

    // Parses the construction text "rate block bend-range channel polyphony name"
    // and builds the record; null (with a message) when the text is malformed.
    static t_module* Create(const KeyboardModuleConfig& config, const char* construction);

    KeyboardModule(t_module* record, const KeyboardModuleConfig& config, float sample_rate, int capacity,
                   float bend_range, int channel_word);
    ~KeyboardModule();
    KeyboardModule(const KeyboardModule&) = delete;
    KeyboardModule& operator=(const KeyboardModule&) = delete;

    PolyKeyboardCore& Core() { return *core_; }
    int Channel() const { return binding_.channel; }

    // Record callbacks.
    void Process(int frames);
    void ParameterChanged(int id, int cause);
    void ConvertVersion1State();
    int Attach(int kind, t_midi_input* input, intptr_t frame_position);
    // The per-voice CPU time-saver groups: note-ons wake their voice's group.
    int AttachTimeSavers(time_saver_set* savers);
    int Accepts(int kind) const;
    int ChannelPlusOne() const { return binding_.ChannelNumber(); }
    void SetChannelPlusOne(int n);

    // PolyKeyboardHost
    void WakeVoice(int voice) override;
    bool VoiceActive(int voice) override;
    void NoteOut(int voice, uint32_t frame, int key, int velocity) override;

private:
    void RegisterArpeggiatorParameters(bool with_active);
    void RegisterKeyboardParameters();
    void Register(Parameter* p, int flags);
    void SyncSettings();
    // The steps of Process. The output buffers from the table (false: a
    // signal output is not bound into a graph).
    bool TakeOutputs(const t_buffer_entry* table);
    void ReadOwnInput(t_midi_input* midi, int frames);  // the own-input variant's events of input 2
    PolyKeyboardInput ReadInput(t_midi_input* midi);      // tuning events, and the tracker's state
    void CountWrites(const t_buffer_entry* table);      // the voice outputs' write counts
    void PostArpStep();
    // The auto-modulators' ramps, which move without a parameter change.
    void SyncModulations();
    void UpdateReferenceDisplay();
    void Post(int id);
    void PostIfSaved(int id);
    void ApplyForcedUnisonMode();
    time_saver_group* VoiceGroup(int voice) const;
    float TuningFine() const;

    t_module* record_;
    KeyboardModuleConfig config_;
    std::unique_ptr<PolyKeyboardCore> core_;
    // The synth's input (or the variant's own); channel 0..15, 16 = all channels.
    MidiChannelBinding binding_;
    bool owns_midi_ = false;
    time_saver_set* time_savers_ = nullptr;
    // What outputs_ was taken from: the table, its build count, the outputs
    // and signals per voice it covered; and whether a signal had no buffer.
    // (Before outputs_: every chunk reads these, beside the members above.)
    const t_buffer_entry* outputs_table_ = nullptr;
    uint32_t outputs_builds_ = 0;
    int outputs_count_ = -1;
    int outputs_signals_ = -1;
    bool outputs_unbound_ = true;
    int outputs_bound_ = 0;  // output entries behind outputs_
    bool registering_ = true;
    // A parameter changed since the core's settings were last copied from them.
    bool settings_dirty_ = true;
    // The arpeggiator step arp_current_step_ shows (only this module sets it).
    int shown_step_ = Arpeggiator::kStepDisplayNone;
    float* outputs_[128 * 4] = {};

    // Arpeggiator
    IntParam arp_step_[16];
    IntParam arp_length_, arp_octave_range_, arp_octave_span_, arp_note_order_, arp_sync_, arp_latch_;
    ExpParam arp_rate_;
    IntParam arp_use_long_arp_step_, arp_current_step_, arp_active_;
    // Keyboard
    IntParam digits_[5];
    IntParam tuning_int_, tuning_dec_, tuning_type_, tuning_note_ref_;
    ModulatableParameter<FloatParam> tuning_fine_modulatable_;  // poly family
    FloatParam tuning_fine_plain_;                              // zb family
    FloatParam mixer_tuning_fine_, master_tuning_fine_, master_tuning_ref_;
    IntParam octave_detune_, semitone_detune_;
    FloatParam stretch_, error_, velocity_curve_;
    IntParam mono_poly_, voice_mode_, unisson_mode_;
    ModulatableParameter<ExpZeroParam> unisson_detune_modulatable_;
    ExpZeroParam unisson_detune_plain_;
    ExpZeroParam unisson_delay_;
    IntParam alt_unison_on_, alt_unison_mode_, do_hold_pedal_, unused_15_, polyphony_;
    FloatParam pitch_bend_range_;
    DirectParameter pitch_wheel_midi_source_, pitch_bend_active_, pitch_wheel_midi_source_direction_;
};

}  // namespace qvn::keyboard
