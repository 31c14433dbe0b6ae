/*
 * Wraps the polyphonic voice core as a module record of the synth graph. Create parses the
 * construction text, makes the record with its ports and callbacks, and builds the module inside
 * the record's state memory. Parameter changes mark the settings dirty; the next Process copies
 * them into the core, turns the channel tracker into the core's input, has the voice buffers
 * written, and then reports signal writes, a forced unison mode and the arpeggiator step. MIDI
 * arrives through Attach before the block, or from the module's own event port, which is reread at
 * each chunk.
 */
#include "modules/keyboard/keyboard_module.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale>
#include <new>
#include <sstream>
#include <string>

#include "modular/fast_paths.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "platform/os.h"

namespace qvn::keyboard {

namespace {

// Registration flags of the parameter tables.
constexpr int kNeither = PARAM_NO_LOAD | PARAM_NO_SAVE;
// For values the module computes itself, the reference digits and the arpeggiator's current step:
// a message or a state must not overwrite them.
constexpr int kNeitherNotSettable = PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET;
// For the hertz tuning of version 1 states: it still has to load so that ConvertVersion1State can
// read it, but new states leave it out.
constexpr int kLoadedNotSaved = PARAM_NO_SAVE;


// Null for a null record, so the callbacks below do nothing or return 0 in that case.
KeyboardModule* Self(t_module* m) { return m ? module_state_as<KeyboardModule>(m) : nullptr; }

void ProcessCallback(t_module* m, int32_t frames) {
    if (KeyboardModule* k = Self(m)) k->Process(frames);
}

void ParameterChangedCallback(t_module* m, int32_t id, int32_t cause) {
    if (KeyboardModule* k = Self(m)) k->ParameterChanged(id, cause);
}

void ResetCallback(t_module* m) {
    if (KeyboardModule* k = Self(m)) k->Core().Reset();
}

// Runs the destructor without freeing memory, because the object was placed in the record's own
// state block.
void DestroyCallback(t_module* m) {
    if (KeyboardModule* k = Self(m)) k->~KeyboardModule();
}

void TickCallback(t_module*) {}

// The variable arguments depend on the kind, so an unknown kind leaves before any is read. Time
// savers bring one pointer; MIDI brings the input and then its frame position, each passed as an
// intptr_t and read in that order.
int32_t AttachCallback(t_module* m, int32_t kind, ...) {
    KeyboardModule* k = Self(m);
    if (!k || (kind != ATTACH_MIDI_INPUT && kind != ATTACH_POLY_TIME_SAVERS)) return 0;
    va_list args;
    va_start(args, kind);
    if (kind == ATTACH_POLY_TIME_SAVERS) {
        auto* savers = reinterpret_cast<time_saver_set*>(va_arg(args, intptr_t));
        va_end(args);
        return k->AttachTimeSavers(savers);
    }
    auto* input = reinterpret_cast<t_midi_input*>(va_arg(args, intptr_t));
    const intptr_t frame = va_arg(args, intptr_t);
    va_end(args);
    return k->Attach(kind, input, frame);
}

// The attach without a frame position: the note list's frames count from 0.
void AttachMidiCallback(t_module* m, t_midi_input* input) {
    if (KeyboardModule* k = Self(m)) k->Attach(ATTACH_MIDI_INPUT, input, 0);
}

int32_t AcceptsCallback(t_module* m, int32_t kind) {
    KeyboardModule* k = Self(m);
    return k ? k->Accepts(kind) : 0;
}

int32_t GetChannelCallback(t_module* m) {
    KeyboardModule* k = Self(m);
    return k ? k->ChannelPlusOne() : 0;
}

int32_t SetChannelCallback(t_module* m, int32_t n) {
    if (KeyboardModule* k = Self(m)) k->SetChannelPlusOne(n);
    return 0;
}

// The default loader goes first, since the conversion works on the tuning values it has just put
// into the parameters. The loader's result is returned whether or not a conversion followed.
int32_t LoadStateCallback(t_module* m, std::istream& in) {
    const int32_t result = module_default_load_state(m, in);
    KeyboardModule* k = Self(m);
    if (k && module_get_loaded_version(m) <= 1 && module_get_version(m) >= 2) k->ConvertVersion1State();
    return result;
}

void InitInt(KeyboardModule::IntParam& p, int id, int min, int max, int def, const char* name, int display = 0) {
    p.Init(id, static_cast<float>(min), static_cast<float>(max), static_cast<float>(def), name, display);
}


// A whole-number parameter's value: its float already holds a whole number,
// so the plain conversion rounds as std::lround would, without the call (this
// runs for about thirty parameters every block).
int AsInt(const KeyboardModule::IntParam& p) { return static_cast<int>(p.InternalValue()); }

}  // namespace

// ---- construction -------------------------------------------------------------

t_module* KeyboardModule::Create(const KeyboardModuleConfig& config, const char* construction) {
    // A null text becomes an empty one, which fails at the first extraction and is reported as
    // malformed.
    std::istringstream in{std::string(construction ? construction : "")};
    // The classic locale keeps the point as decimal separator, whatever locale the host process
    // has set.
    in.imbue(std::locale::classic());
    float rate = 0.0f, bend_range = 0.0f;
    int block = 0, channel_word = 0, polyphony = 0;
    std::string name;
    // Written as !(rate > 0) so that a NaN rate is refused together with zero and negative ones.
    if (!(in >> rate >> block >> bend_range >> channel_word >> polyphony >> name) || !(rate > 0.0f) ||
        rate > PolyKeyboardCore::kMaxSampleRate || !std::isfinite(bend_range)) {
        report_malformed_construction(config.factory_name, construction);
        return nullptr;
    }
    if (name.size() > 63) name.resize(63);
    // Clamped before the ports are counted, so that the record's outputs and the core's capacity
    // agree: 16 voices with 4 outputs each give 64 ports.
    polyphony =
        static_cast<int>(clamp_taken(config.factory_name, VoiceCountWord(config.variant.max_capacity), polyphony));
    channel_word = static_cast<int>(clamp_taken(config.factory_name, kMidiChannelWord, channel_word));
    // The block size tells the two meanings of channel word 1 apart. After "1024" it becomes 0 and
    // follows the synth; after a block of 1 it stays 1 and fixes the binding to channel index 0.
    if (block != 1 && channel_word == 1) channel_word = 0;  // follow the synth's channel

    const int inputs = config.own_midi_input ? 2 : 1;
    const int outputs = polyphony * config.variant.outputs_per_voice;
    // The state keeps its own record: placed with record_new. Its slots go in
    // before it is built (its parameters' first values reach
    // parameter_changed), its destroy once it stands.
    t_module* m = record_new(config.factory_name, sizeof(KeyboardModule), inputs, outputs, config.type_text,
                             name.c_str());
    if (!m) return nullptr;
    // A module with its own MIDI port listens to all channels, so its slots for asking and setting
    // the channel stay null.
    const bool own_input = config.own_midi_input;
    qvn::InstallRecord(m, {.process = ProcessCallback,
                           .tick = TickCallback,
                           .load_state = LoadStateCallback,
                           .attach = AttachCallback,
                           .attach_midi = AttachMidiCallback,
                           .accepts = AcceptsCallback,
                           .reset = ResetCallback,
                           .aux_query_1 = own_input ? nullptr : SetChannelCallback,
                           .aux_query_2 = own_input ? nullptr : GetChannelCallback,
                           .parameter_changed = ParameterChangedCallback});
    // LoadStateCallback compares this version with the loaded one to decide whether the old tuning
    // needs converting.
    module_set_version(m, 2);
    try {
        new (module_state(m)) KeyboardModule(m, config, rate, polyphony, bend_range, channel_word);
    } catch (...) {
        qvn::os::SayProblem("ERROR %s: out of memory\n", config.factory_name);
        // The destroy slot is still unset here, so freeing the record does not run the destructor
        // on a state whose constructor never finished.
        module_free(m);
        return nullptr;
    }
    qvn::InstallRecord(m, {.destroy = DestroyCallback});
    return m;
}

KeyboardModule::KeyboardModule(t_module* record, const KeyboardModuleConfig& config, float sample_rate,
                               int capacity, float bend_range, int channel_word)
    : record_(record), config_(config) {
    // The core has to exist before the parameters are registered: their defaults read its capacity
    // and bend range, and ParameterChanged can already be called while they are set up.
    core_ = std::make_unique<PolyKeyboardCore>(config_.variant, sample_rate, capacity, bend_range);

    // This kind of module makes a private MIDI input, fed from event port 2 by ReadOwnInput, and
    // overrides the channel word with 17, whatever the text said.
    if (config_.own_midi_input) {
        module_set_input_events(record_, 2);
        binding_.midi_in = midi_input_new();
        if (!binding_.midi_in) throw std::bad_alloc();
        owns_midi_ = true;
        midi_input_set_omni(binding_.midi_in, true);
        channel_word = 17;
    }
    if (config_.note_event_output) {
        // Port numbers count from 1 and a voice has four outputs, so the note events of voice 0
        // leave at output 4 and those of voice 2 at output 12.
        for (int v = 0; v < core_->Capacity(); ++v) module_set_output_events(record_, 4 * (v + 1));
    }
    if (channel_word < 0) channel_word = 0;
    if (channel_word > 17) channel_word = 17;
    // Word 0 follows the input's channel. The others shift down by one: 1 to 16 become indices 0
    // to 15, and 17 becomes 16, the value for every channel.
    binding_.follow_input = channel_word == 0;
    binding_.channel = channel_word == 0 ? 0 : channel_word - 1;

    if (config_.poly_family_parameters) {
        RegisterArpeggiatorParameters(true);
    } else {
        RegisterArpeggiatorParameters(false);
    }
    RegisterKeyboardParameters();
    // From here on UpdateReferenceDisplay may post its digits. The settings are copied once now,
    // so the core holds the registered defaults before the first chunk.
    registering_ = false;
    SyncSettings();
}

KeyboardModule::~KeyboardModule() {
    // An attached input belongs to whoever attached it; only the one made in the constructor is
    // freed.
    if (owns_midi_ && binding_.midi_in) midi_input_free(binding_.midi_in);
    binding_.midi_in = nullptr;
}

void KeyboardModule::Register(Parameter* p, int flags) { module_register_parameter(record_, p, flags); }

// arp_active is initialised here for both families, but registered here only when with_active is
// set. Otherwise RegisterKeyboardParameters registers it after voice_mode, which gives the two
// families different registration orders.
void KeyboardModule::RegisterArpeggiatorParameters(bool with_active) {
    char name[16];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(name, sizeof name, "arp_step_%d", i);
        // The sixteen steps take ids 120 to 135, directly below arp_active at 136.
        InitInt(arp_step_[i], 120 + i, 0, 1, 1, name);
        Register(&arp_step_[i], 0);
    }
    InitInt(arp_length_, 137, 0, 15, 15, "arp_length");
    Register(&arp_length_, 0);
    InitInt(arp_octave_range_, 138, 0, 4, 0, "arp_octave_range");
    Register(&arp_octave_range_, 0);
    InitInt(arp_octave_span_, 139, 0, 2, 1, "arp_octave_span");
    Register(&arp_octave_span_, 0);
    InitInt(arp_note_order_, 140, 0, 5, 0, "arp_note_order");
    Register(&arp_note_order_, 0);
    InitInt(arp_sync_, 141, 0, 24, 17, "arp_sync");
    Register(&arp_sync_, 0);
    InitInt(arp_latch_, 143, 0, 1, 0, "arp_latch");
    Register(&arp_latch_, 0);
    arp_rate_.Init(142, 1.0f, 50.0f, 5.0f, "arp_rate", 0);
    Register(&arp_rate_, 0);
    InitInt(arp_use_long_arp_step_, 144, 0, 1, 0, "arp_use_long_arp_step");
    Register(&arp_use_long_arp_step_, 0);
    // One value more than there are steps: 16 shows that the arpeggiator is not playing, and is
    // also the starting value.
    InitInt(arp_current_step_, kArpCurrentStepId, 0, 16, 16, "arp_current_step");
    Register(&arp_current_step_, kNeitherNotSettable);
    InitInt(arp_active_, 136, 0, 1, 0, "arp_active", 9);
    if (with_active) Register(&arp_active_, 0);
}

void KeyboardModule::RegisterKeyboardParameters() {
    const bool poly = config_.poly_family_parameters;
    // The digits take ids 20 to 24, which UpdateReferenceDisplay relies on when it posts 20 + i.
    // The leading digit may go up to 15, the others stay decimal.
    InitInt(digits_[0], 20, 0, 15, 0, "");
    for (int i = 1; i < 5; ++i) InitInt(digits_[i], 20 + i, 0, 9, 0, "");
    for (auto& d : digits_) Register(&d, kNeitherNotSettable);

    InitInt(tuning_int_, 10, 377, 504, 440, "tuning_int");
    Register(&tuning_int_, kLoadedNotSaved);
    InitInt(tuning_dec_, 11, 0, 99, 0, "tuning_dec");
    Register(&tuning_dec_, kLoadedNotSaved);
    InitInt(tuning_type_, 18, 0, 1, 0, "tuning_type");
    Register(&tuning_type_, 0);
    InitInt(tuning_note_ref_, 16, 0, 127, 69, "tuning_note_ref");
    Register(&tuning_note_ref_, 0);
    // Both families use id 17 for the fine tuning, so ParameterChanged and saved states need not
    // know which object is behind it. The range of 1/24 octave is half a semitone, 50 cents,
    // either way.
    if (poly) {
        tuning_fine_modulatable_.Init(17, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "tuning_fine", 0);
        Register(&tuning_fine_modulatable_, 0);
        mixer_tuning_fine_.Init(146, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "mixer_tuning_fine", 0);
        Register(&mixer_tuning_fine_, 0);
        master_tuning_fine_.Init(147, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "master_tuning_fine", 0);
        Register(&master_tuning_fine_, 0);
        master_tuning_ref_.Init(148, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "master_tuning_ref", 0);
        Register(&master_tuning_ref_, 0);
    } else {
        tuning_fine_plain_.Init(17, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "tuning_fine", 0);
        Register(&tuning_fine_plain_, 0);
    }
    InitInt(octave_detune_, 12, -3, 3, 0, "octave_detune");
    Register(&octave_detune_, 0);
    InitInt(semitone_detune_, 13, -12, 12, 0, "semitone_detune");
    Register(&semitone_detune_, 0);
    stretch_.Init(2, 0.992f, 1.008f, 1.0f, "stretch", 0);
    Register(&stretch_, 0);
    error_.Init(3, 0.0f, 0.02f, 0.0f, "error", 0);
    Register(&error_, 0);
    velocity_curve_.Init(4, 0.0f, 2.0f, 1.0f, "velocity_curve", 0);
    Register(&velocity_curve_, 0);
    InitInt(mono_poly_, 5, 0, 1, 1, "mono_poly");
    Register(&mono_poly_, 0);
    InitInt(voice_mode_, 6, 0, 2, 2, "voice_mode");
    Register(&voice_mode_, 0);
    if (!poly) Register(&arp_active_, 0);
    InitInt(unisson_mode_, kUnisonModeId, 0, 2, 0, "unisson_mode");
    Register(&unisson_mode_, 0);
    if (poly) {
        unisson_detune_modulatable_.Init(8, 0.001f, 1.0f, 0.005f, "unisson_detune", 0);
        Register(&unisson_detune_modulatable_, 0);
    } else {
        unisson_detune_plain_.Init(8, 0.001f, 1.0f, 0.005f, "unisson_detune", 0);
        Register(&unisson_detune_plain_, 0);
    }
    unisson_delay_.Init(9, 0.002f, 0.1f, 0.005f, "unisson_delay", 0);
    Register(&unisson_delay_, 0);
    // These two are another way to set unisson_mode: ParameterChanged combines them into it, and
    // SyncSettings does not read them.
    InitInt(alt_unison_on_, 28, 0, 1, 0, "alt_unison_on");
    Register(&alt_unison_on_, kNeither);
    InitInt(alt_unison_mode_, 29, 0, 1, 0, "alt_unison_mode");
    Register(&alt_unison_mode_, kNeither);
    InitInt(do_hold_pedal_, 14, 0, 1, 1, "do_hold_pedal");
    Register(&do_hold_pedal_, 0);
    InitInt(unused_15_, 15, 0, 1, 0, "");
    Register(&unused_15_, kNeither);
    const int capacity = core_->Capacity();
    // The parameter counts voices minus 2, so a capacity of 16 starts at 14. Capacities of 1 and 2
    // both start at 0, as the value may not go negative.
    InitInt(polyphony_, 26, 0, config_.polyphony_max, capacity - 2 < 0 ? 0 : capacity - 2, "polyphony");
    Register(&polyphony_, kNeither);
    // Its default is the range given in the construction text, read back from the core.
    pitch_bend_range_.Init(25, 0.0f, 1.0f, core_->BendRange(), poly ? "pitch_bend_range" : "", 0);
    Register(&pitch_bend_range_, kNeither);
    if (poly) {
        pitch_wheel_midi_source_.Init(30, -kUnboundedParameter, kUnboundedParameter, 1.0f, "pitch_wheel_midi_source");
        Register(&pitch_wheel_midi_source_, 0);
        pitch_bend_active_.Init(32, -kUnboundedParameter, kUnboundedParameter, 1.0f, "pitch_bend_active");
        Register(&pitch_bend_active_, 0);
        pitch_wheel_midi_source_direction_.Init(31, -kUnboundedParameter, kUnboundedParameter, 1.0f, "pitch_wheel_midi_source_direction");
        Register(&pitch_wheel_midi_source_direction_, 0);
    }
}

// ---- parameters ----------------------------------------------------------------

float KeyboardModule::TuningFine() const {
    return config_.poly_family_parameters ? tuning_fine_modulatable_.InternalValue()
                                          : tuning_fine_plain_.InternalValue();
}

// Inline, as is ApplyForcedUnisonMode: Process runs both every chunk.
inline void KeyboardModule::SyncModulations() {
    // These ramp values are fetched for each chunk even when no change marked the settings dirty.
    // The family without modulated parameters keeps the zeros written by SyncSettings.
    if (!config_.poly_family_parameters) return;
    PolyKeyboardSettings& s = core_->Settings();
    s.tuning_fine_modulation = tuning_fine_modulatable_.AutoModulator().ramp.current;
    s.unisson_detune_modulation = unisson_detune_modulatable_.AutoModulator().ramp.current;
}

// Copies the whole parameter set into the core and clears the dirty mark. Settings the plain
// family lacks are written as zero.
void KeyboardModule::SyncSettings() {
    settings_dirty_ = false;
    PolyKeyboardSettings& s = core_->Settings();
    const bool poly = config_.poly_family_parameters;
    s.tuning_int = AsInt(tuning_int_);
    s.tuning_dec = AsInt(tuning_dec_);
    s.tuning_type = AsInt(tuning_type_);
    s.tuning_note_ref = AsInt(tuning_note_ref_);
    s.tuning_fine = TuningFine();
    s.tuning_fine_modulation = poly ? tuning_fine_modulatable_.AutoModulator().ramp.current : 0.0f;
    s.mixer_tuning_fine = poly ? mixer_tuning_fine_.InternalValue() : 0.0f;
    s.master_tuning_fine = poly ? master_tuning_fine_.InternalValue() : 0.0f;
    s.master_tuning_ref = poly ? master_tuning_ref_.InternalValue() : 0.0f;
    s.octave_detune = AsInt(octave_detune_);
    s.semitone_detune = AsInt(semitone_detune_);
    s.stretch = stretch_.InternalValue();
    s.error = error_.InternalValue();
    s.velocity_curve = velocity_curve_.InternalValue();
    s.mono_poly = AsInt(mono_poly_);
    s.voice_mode = AsInt(voice_mode_);
    s.unisson_mode = AsInt(unisson_mode_);
    s.unisson_detune = poly ? unisson_detune_modulatable_.InternalValue() : unisson_detune_plain_.InternalValue();
    s.unisson_detune_modulation = poly ? unisson_detune_modulatable_.AutoModulator().ramp.current : 0.0f;
    s.unisson_delay = unisson_delay_.InternalValue();
    s.do_hold_pedal = AsInt(do_hold_pedal_);
    s.polyphony = AsInt(polyphony_);
    // The plain family has no such parameters and keeps the defaults of PolyKeyboardSettings, 1
    // for all three.
    if (poly) {
        s.pitch_wheel_midi_source = pitch_wheel_midi_source_.value;
        s.pitch_bend_active = pitch_bend_active_.value;
        s.pitch_wheel_midi_source_direction = pitch_wheel_midi_source_direction_.value;
    }
    s.arp_active = AsInt(arp_active_);
    ArpeggiatorSettings& a = s.arp;
    for (int i = 0; i < 16; ++i) a.steps[i] = AsInt(arp_step_[i]);
    a.length = AsInt(arp_length_);
    a.octave_range = AsInt(arp_octave_range_);
    a.octave_span = AsInt(arp_octave_span_);
    a.note_order = AsInt(arp_note_order_);
    a.sync = AsInt(arp_sync_);
    a.latch = AsInt(arp_latch_);
    a.rate = arp_rate_.InternalValue();
    a.use_long_step = AsInt(arp_use_long_arp_step_);
}

// Without a GUI writer on the record there is nobody to tell, and the call does nothing.
void KeyboardModule::Post(int id) {
    if (record_->gui_writer) record_->gui_writer->PostParameter(record_, id);
}

void KeyboardModule::PostIfSaved(int id) {
    if (record_->saved) Post(id);
}

// Works out the reference frequency's digits from the fine tuning and the reference key's pitch.
// Setting a digit cannot lead back here, because ids 20 to 24 have no case of their own in
// ParameterChanged.
void KeyboardModule::UpdateReferenceDisplay() {
    int digits[5];
    PolyKeyboardCore::ReferenceDigits(TuningFine(), core_->KeyPitch(AsInt(tuning_note_ref_)), digits);
    for (int i = 0; i < 5; ++i) digits_[i].SetInternalValue(static_cast<float>(digits[i]));
    // While the constructor is still registering parameters, the digits are set but not posted.
    if (!registering_)
        for (int i = 0; i < 5; ++i) PostIfSaved(20 + i);
}

inline void KeyboardModule::ApplyForcedUnisonMode() {
    // Taking the flag clears it, so one forced change is written back once. Without the
    // write-back, the next SyncSettings would copy the old parameter over the mode the core chose.
    if (!core_->TakeUnisonModeChanged()) return;
    unisson_mode_.SetInternalValue(static_cast<float>(core_->Settings().unisson_mode));
    PostIfSaved(kUnisonModeId);
}

void KeyboardModule::ParameterChanged(int id, int cause) {
    // Every change of a parameter's value is announced here (messages, state
    // text, modulators), so the settings are copied again only after one.
    settings_dirty_ = true;
    // The dirty mark above is set even when there is no core yet.
    if (!core_) return;
    switch (id) {
        case 143:
            // Switching latch off lets go of the latched notes; switching it on needs nothing at
            // this point.
            if (AsInt(arp_latch_) == 0) core_->ClearArpLatch();
            break;
        case 17:
            UpdateReferenceDisplay();
            break;
        case 25:
            // Only a message changes the core's range. Registering the default or loading a state
            // leaves the range from the construction text in force.
            if (cause == PARAM_CHANGED_MESSAGE) core_->SetBendRange(pitch_bend_range_.InternalValue());
            break;
        case 26:
            if (cause == PARAM_CHANGED_MESSAGE) {
                // The core gets the current settings first, then the new voice count. Too few
                // voices may force another unison mode, which is written back at once instead of
                // after the next chunk.
                SyncSettings();
                core_->SetPolyphony(AsInt(polyphony_));
                ApplyForcedUnisonMode();
            }
            break;
        case 28:
        case 29:
            // Off gives mode 0. On gives the alternative mode plus one, so 0 selects mode 1 (two
            // voices per note) and 1 selects mode 2 (four).
            unisson_mode_.SetInternalValue(
                AsInt(alt_unison_on_) >= 1 ? static_cast<float>(AsInt(alt_unison_mode_) + 1) : 0.0f);
            break;
        default:
            break;
    }
}

// Turns a version 1 tuning in hertz into fine, semitone and octave values around key 60. Each step
// calls ParameterChanged with the loaded cause, so the reference display follows the fine tuning.
void KeyboardModule::ConvertVersion1State() {
    tuning_type_.SetInternalValue(0.0f);
    ParameterChanged(18, PARAM_CHANGED_LOADED);
    tuning_note_ref_.SetInternalValue(60.0f);
    ParameterChanged(16, PARAM_CHANGED_LOADED);
    Parameter& fine = config_.poly_family_parameters ? static_cast<Parameter&>(tuning_fine_modulatable_)
                                                     : static_cast<Parameter&>(tuning_fine_plain_);
    fine.SetInternalValue(0.0f);
    ParameterChanged(17, PARAM_CHANGED_LOADED);

    // The old semitone and octave values go into the calculation, so this must come before the
    // lines that overwrite them.
    const auto t = PolyKeyboardCore::ConvertVersion1Tuning(AsInt(tuning_int_), AsInt(tuning_dec_),
                                                           AsInt(semitone_detune_), AsInt(octave_detune_));
    fine.SetInternalValue(t.tuning_fine);
    ParameterChanged(17, PARAM_CHANGED_LOADED);
    semitone_detune_.SetInternalValue(static_cast<float>(t.semitone_detune));
    ParameterChanged(13, PARAM_CHANGED_LOADED);
    octave_detune_.SetInternalValue(static_cast<float>(t.octave_detune));
    ParameterChanged(12, PARAM_CHANGED_LOADED);
    // Posted once all five values stand, so the GUI is not sent half of a conversion.
    for (int id : {18, 16, 17, 13, 12}) Post(id);
    SyncSettings();
}

// ---- MIDI input and channel ---------------------------------------------------------

int KeyboardModule::Attach(int kind, t_midi_input* input, intptr_t frame_position) {
    // A module with its own input refuses an attached one, which would replace the private input
    // in the binding.
    if (kind != ATTACH_MIDI_INPUT || config_.own_midi_input) return 0;
    binding_.AttachInput(input, 0);
    // A negative position counts as 0; converted directly, -1 would become frame 4294967295.
    core_->BeginBlock(static_cast<uint32_t>(frame_position < 0 ? 0 : frame_position));
    return 1;
}

// A return of 0 means that this kind of attachment is not taken.
int KeyboardModule::Accepts(int kind) const {
    if (kind != ATTACH_MIDI_INPUT || config_.own_midi_input) return 0;
    return binding_.ChannelNumber();
}

void KeyboardModule::SetChannelPlusOne(int n) { binding_.SetChannelNumber(n); }

int KeyboardModule::AttachTimeSavers(time_saver_set* savers) {
    // The set is used through this pointer at later wake-ups, so it must stay alive as long as the
    // module may run with it.
    time_savers_ = savers;
    return 1;
}

// Null without a set or for a voice beyond its groups, so a set with fewer groups than voices is
// fine: the rest are not woken and count as inactive.
time_saver_group* KeyboardModule::VoiceGroup(int voice) const {
    if (!time_savers_ || !time_savers_->groups || voice < 0 || voice >= time_savers_->group_count) return nullptr;
    return &time_savers_->groups[voice];
}

void KeyboardModule::WakeVoice(int voice) {
    if (time_saver_group* g = VoiceGroup(voice)) time_saver_wake(g);
}

bool KeyboardModule::VoiceActive(int voice) {
    const time_saver_group* g = VoiceGroup(voice);
    return g && g->active != 0;
}

// ---- block --------------------------------------------------------------------------------

void KeyboardModule::NoteOut(int voice, uint32_t frame, int key, int velocity) {
    // The core calls this for every variant; only those with event outputs have a port 4 * (voice
    // + 1) to write to. Key and velocity are masked to the seven bits of a MIDI data byte.
    if (!config_.note_event_output) return;
    if (MidiEventList* list = module_output_events(record_, 4 * (voice + 1)))
        list->Add(frame, 0x90, static_cast<uint8_t>(key & 0x7F), static_cast<uint8_t>(velocity & 0x7F));
}

// Fills outputs_ with the voice buffers and returns false while a signal output has none. The
// answer is cached with the table, so an unbound module is not scanned again at each chunk.
bool KeyboardModule::TakeOutputs(const t_buffer_entry* table) {
    const int opv = core_->OutputsPerVoice();
    const int signals = config_.variant.channel_output ? opv : 3;  // the fourth may be an event port
    const int count = core_->Capacity() * opv;
    // Kept while the table stands (a fast path: off, they are taken every chunk).
    if (table != outputs_table_ || record_->table_builds != outputs_builds_ || count != outputs_count_ ||
        signals != outputs_signals_ || !qvn::FastPaths()) [[unlikely]] {
        const t_buffer_entry* const out_entries = table + record_->n_inputs;
        const int bound = record_->n_outputs;
        bool unbound = false;  // a signal output without a buffer: not bound into a graph
        for (int i = 0, k = 0; i < count; ++i) {
            // Outputs beyond the record's port count get a null buffer, and count as unbound if
            // they carry a signal.
            float* const buffer = i < bound ? out_entries[i].buffer : nullptr;
            outputs_[i] = buffer;
            // k is the output's place within its voice. With four outputs, of which three are
            // signals, index 6 (k = 2) needs a buffer, while index 7 (k = 3) may go without.
            unbound |= buffer == nullptr && k < signals;
            if (++k == opv) k = 0;
            // Its own wire signals count their writes (see CountWrites).
            t_signal* const signal = i < bound ? out_entries[i].signal : nullptr;
            if (signal && !signal->unread && signal->buffer == buffer) signal->counted = 1;
        }
        outputs_bound_ = count < bound ? count : bound;
        outputs_table_ = table;
        // The build count is part of the key because a table rebuilt in place keeps its address
        // while its buffers may differ.
        outputs_builds_ = record_->table_builds;
        outputs_count_ = count;
        outputs_signals_ = signals;
        outputs_unbound_ = unbound;
    }
    return !outputs_unbound_;
}

void KeyboardModule::ReadOwnInput(t_midi_input* midi, int frames) {
    // The private input holds one chunk's events only, so the previous ones go first.
    midi_input_clear(midi);
    if (const MidiEventList* in = module_input_events(record_, 2)) {
        for (uint64_t i = 0; i < in->Count(); ++i) {
            const MidiEvent& e = in->GetConst(i);
            // Offsets count from the chunk's start; in a chunk of 64 frames, 63 is taken and 64 is
            // dropped.
            if (e.frame_offset < static_cast<uint32_t>(frames)) midi_input_add_event_first_channel(midi, e);
        }
    }
    // The events just added count from this chunk's first frame, hence position 0.
    core_->BeginBlock(0);
}

// Builds the core's view of this chunk. Without a tracker the defaults stand: no notes, no pedal
// and a centred bend of 8192.
PolyKeyboardInput KeyboardModule::ReadInput(t_midi_input* midi) {
    PolyKeyboardInput input;
    const t_midi_channel_state* tracker = nullptr;
    if (midi) {
        // Tuning events retune single keys; RetuneKey checks the key's range.
        const MidiEventList& events = midi->events;
        for (uint64_t i = 0; i < events.Count(); ++i) {
            const MidiEvent& e = events.GetConst(i);
            // data2 is the key and extra_value its offset in octaves. As this runs before the
            // core's Process, notes starting in the same chunk already use the new tuning.
            if (e.status == 0xF0 && e.data1 == 0x80) core_->RetuneKey(e.data2, e.extra_value);
        }
        tracker = binding_.Tracker();
    }
    input.has_midi = midi != nullptr;
    if (tracker) {
        input.notes = tracker->notes;
        // Limited to the size of the tracker's note array, so the core cannot read past its end.
        input.note_count = tracker->note_count < 0 ? 0
                           : (tracker->note_count > kMidiTrackerNotes ? kMidiTrackerNotes : tracker->note_count);
        input.sustain = tracker->sustain != 0;
        // All sound off (controller 120) silences the keys as all notes off does.
        input.all_notes_off = tracker->all_notes_off != 0 || tracker->all_sound_off != 0;
        input.pitch_bend = static_cast<int>(tracker->pitch_bend & 0x3FFF);
        input.controls = tracker->values;
    }
    // The clock is fetched even without MIDI, since it comes from a signal input and not from the
    // tracker.
    input.clock = module_input_buffer(record_, 1);
    return input;
}

// Raises each bound output signal's write count after the core has written. A rested chunk left
// the buffers as they were, so the counts stay too.
void KeyboardModule::CountWrites(const t_buffer_entry* table) {
    // Readers of the voice outputs skip their checks while the counts stay.
    if (core_->Rested()) return;
    const t_buffer_entry* const out_entries = table + record_->n_inputs;
    for (int i = 0; i < outputs_bound_; ++i) {
        if (t_signal* const signal = out_entries[i].signal) ++signal->writes;
    }
}

void KeyboardModule::PostArpStep() {
    if (!record_->saved) return;
    const int step = core_->ArpDisplayStep();
    // Posted only when the step differs from the last one shown, not at every chunk.
    if (step != shown_step_) {
        shown_step_ = step;
        arp_current_step_.SetInternalValue(static_cast<float>(step));
        Post(kArpCurrentStepId);
    }
}

// A chunk: the outputs taken, the MIDI read, the voices written, the
// counts and the arpeggiator's step told.
void KeyboardModule::Process(int frames) {
    if (frames <= 0) return;
    // The output buffers straight from the record's table, taken again only
    // when the table was built again (up to 512 ports at 128 voices).
    const t_buffer_entry* const table = record_->buffer_table;
    if (!table || !TakeOutputs(table)) return;  // not bound into a graph
    t_midi_input* const midi = binding_.midi_in;
    // Must precede ReadInput, which reads the events and the tracker that this refills.
    if (config_.own_midi_input && midi) ReadOwnInput(midi, frames);
    if (settings_dirty_) {
        SyncSettings();
    } else {
        SyncModulations();
    }
    // The module passes itself as host, so the core calls back into WakeVoice, VoiceActive and
    // NoteOut during this call.
    core_->Process(ReadInput(midi), outputs_, frames, this);
    CountWrites(table);
    // The core may have changed the unison mode while processing, so this has to follow it and
    // come before the next SyncSettings.
    ApplyForcedUnisonMode();
    PostArpStep();
}

}  // namespace qvn::keyboard
