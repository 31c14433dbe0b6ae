/*
 * Hosts 25 effects in a private module graph and plays the chosen one. MultiEffectImp builds the
 * graph: audio input and clock feed the effects, whose outputs meet in a two-voice selector before
 * the audio output. MultiEffectModuleBase turns its own parameters into messages to the chosen
 * effect and selector, and runs the graph inside Process. Audible effect and sync changes are held
 * in pending_ until the output has faded to the dry input, then sent before it fades back. When
 * the graph cannot be built, imp_ is not set and the input passes through.
 */
#include "modules/effect_library/multi_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modular/audio_thread.h"
#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/sync/sync_clock.h"
#include "modular/taken_range.h"
#include "modular/zeroed_buffer.h"
#include "modules/effect_library/dsp/ping_pong_delay.h"
#include "modules/effect_library/dsp/reverberator.h"
#include "modules/effect_library/dsp/sync_chorus.h"
#include "modules/effect_library/multi_effect_presets.h"
#include "modules/effect_library/reverberator.h"
#include "modules/effect_library/sync_ping_pong_delay.h"
#include "modules/effect_library/zb_sync_chorus.h"
#include "modules/effects/phaser.h"
#include "modules/module_families.h"
#include "platform/os.h"

namespace qvn::effect_library {

namespace {

// Each row's slot equals its index. The slot also selects the rows of kSlots and kSlotLabels and
// the selector input slot + 1, so a new order must be applied to all of them.
constexpr MultiEffectEntry kEffectList[kMultiEffectSlots] = {
    {0, "Chorus (Mono)"},   {1, "Chorus (Stereo)"}, {2, "Flanger (Mono)"}, {3, "Flanger (Stereo)"},
    {4, "Vibrato"},         {5, "Ping Pong Delay"}, {6, "Digital Delay"},  {7, "Tape Delay"},
    {8, "Phaser"},          {9, "Auto Wah"},        {10, "Wah Wah"},       {11, "Notch Filter"},
    {12, "Distortion"},     {13, "Tremolo (Mono)"}, {14, "Tremolo (Stereo)"}, {15, "Auto Wah 2"},
    {16, "Wah Wah 2"},      {17, "Auto Wah 3"},     {18, "3 Band Eq"},     {19, "Distortion 2"},
    {20, "Distortion 3"},   {21, "Distortion 4"},   {22, "Club Reverb"},   {23, "Hall Reverb"},
    {24, "Large Hall Reverb"}};

// The three delays over the shared lines.
constexpr int32_t kFirstDelaySlot = 5;
constexpr int32_t kDelaySlots = 3;

// How a slot's effect is wired to the clock and the audio input.
enum class Wiring { kClockAndStereo, kClockResetAndMono, kMono, kClockResetAndStereo, kStereo };

// An id of 0 means that the effect has no such parameter, and nothing is sent for it: slot 9 has
// sync 0, so a Sync change does not reach the auto wah.
struct SlotSpec {
    Wiring wiring;
    MultiEffectImp::SlotIds ids;
};

// Param1, Param2, Param3 and Sync of each slot, as the effect types number them.
constexpr SlotSpec kSlots[kMultiEffectSlots] = {
    {Wiring::kClockAndStereo, {{17, 20, 10}, 4}},      // choruses, flangers, vibrato: mix, depth, alt_tempo
    {Wiring::kClockAndStereo, {{17, 20, 10}, 4}},
    {Wiring::kClockAndStereo, {{17, 20, 10}, 4}},
    {Wiring::kClockAndStereo, {{17, 20, 10}, 4}},
    {Wiring::kClockAndStereo, {{17, 20, 10}, 4}},
    {Wiring::kClockAndStereo, {{10, 6, 5}, 1}},        // delays: wet, feedback, delay
    {Wiring::kClockAndStereo, {{10, 6, 5}, 1}},
    {Wiring::kClockAndStereo, {{10, 6, 5}, 1}},
    {Wiring::kClockResetAndMono, {{4, 2, 8}, 7}},      // phaser: depth, feedback, speed
    {Wiring::kMono, {{1, 3, 4}, 0}},                   // auto wah: cutoff, depth, env_follow_freq
    {Wiring::kClockResetAndMono, {{1, 3, 5}, 4}},      // wahs: cutoff, depth, speed
    {Wiring::kClockResetAndMono, {{1, 3, 5}, 4}},
    {Wiring::kMono, {{1, 2, 3}, 0}},                   // distortion: drive, tone, level
    {Wiring::kClockResetAndStereo, {{4, 2, 9}, 10}},   // tremolos: wave_mix, depth, speed
    {Wiring::kClockResetAndStereo, {{4, 2, 9}, 10}},
    {Wiring::kMono, {{1, 3, 4}, 0}},
    {Wiring::kClockResetAndMono, {{1, 3, 5}, 4}},
    {Wiring::kMono, {{1, 3, 4}, 0}},
    {Wiring::kMono, {{1, 2, 3}, 0}},                   // equaliser: low, mid, high gain
    {Wiring::kMono, {{3, 100, 4}, 0}},                 // waveshapers: pre_gain, tone, post_gain
    {Wiring::kMono, {{3, 100, 4}, 0}},
    {Wiring::kMono, {{3, 100, 4}, 0}},
    {Wiring::kStereo, {{6, 2, 4}, 0}},                 // reverbs: mix, decay, cutoff
    {Wiring::kStereo, {{6, 2, 4}, 0}},
    {Wiring::kStereo, {{6, 2, 4}, 0}}};

// The knob labels of each slot.
struct Labels {
    const char* text[kMultiEffectMacros];
};
constexpr Labels kMixDepthRate{{"mix", "depth", "rate"}};
constexpr Labels kDelay{{"wet", "feedback", "time"}};
constexpr Labels kWah{{"freq", "depth", "rate"}};
constexpr Labels kDrive{{"pre", "tone", "post"}};
constexpr Labels kTremolo{{"unused", "depth", "rate"}};
constexpr Labels kEq{{"low", "mid", "high"}};
constexpr Labels kReverb{{"mix", "decay", "cutoff"}};
// Indexed by slot, in step with kSlots: a knob's text must describe the parameter id in the same
// place there.
constexpr const Labels* kSlotLabels[kMultiEffectSlots] = {
    &kMixDepthRate, &kMixDepthRate, &kMixDepthRate, &kMixDepthRate, &kMixDepthRate, &kDelay, &kDelay, &kDelay,
    &kMixDepthRate, &kWah,          &kWah,          &kWah,          &kDrive,        &kTremolo, &kTremolo, &kWah,
    &kWah,          &kWah,          &kEq,           &kDrive,        &kDrive,        &kDrive,   &kReverb,  &kReverb,
    &kReverb};

// Calls the module's handler directly with a message on the stack, so the value is handed over
// before this returns. A null module is skipped, which lets callers address the second voice of
// effects that have just one.
void SendOldSchool(t_module* m, int32_t param_id, float value) noexcept {
    if (!m || !m->set_parameter) return;
    param_message message{};
    message.kind = PARAM_OLD_SCHOOL_FLOAT;
    message.param_id = param_id;
    message.module_id = m->module_id;
    message.value.as_float = value;
    m->set_parameter(m, &message);
}

void ResetModule(t_module* m) noexcept {
    if (m && m->reset) m->reset(m);
}

void ProcessModule(t_module* m, int32_t frames) noexcept {
    if (m && m->process) m->process(m, frames);
}

}  // namespace

const MultiEffectEntry* multi_effect_list() noexcept { return kEffectList; }

// Doubles the length with the rate to keep about the same time: 2^21 samples at 48000 Hz and 2^22
// at 96000 Hz are both about 43.7 seconds. The limits sit one above the nominal rates, so 48000
// itself still takes 2^21. Each result is a power of two.
int32_t MultiEffectDelayLength(int32_t sample_rate) noexcept {
    if (sample_rate < 24001) return 1 << 20;
    if (sample_rate < 48001) return 1 << 21;
    if (sample_rate < 96001) return 1 << 22;
    return 1 << 23;
}

// ---- the private graph ----------------------------------------------------------------------

MultiEffectImp::~MultiEffectImp() { MultiEffectImp::Release(); }

void MultiEffectImp::FreeLines() noexcept {
    left_line_.reset();
    right_line_.reset();
    delay_length_ = 0;
}

void MultiEffectImp::Release() {
    // The delays use the lines to the end: the graph goes first.
    SimpleSynth::Release();
    // Clearing the pointers makes the accessors answer null and lets Release run twice, as it does
    // when the owner calls it and the destructor follows.
    audio_in_ = clock_ = audio_out_ = nullptr;
    std::memset(effects_, 0, sizeof effects_);
    selector_[0] = selector_[1] = nullptr;
    FreeLines();
}

// Gives the first voice, or null for a slot out of range or not built.
t_module* MultiEffectImp::Effect(int32_t slot) const noexcept {
    return slot >= 0 && slot < kMultiEffectSlots ? effects_[slot][0] : nullptr;
}

// Gives the second voice, which is null for effects made as a single module with stereo outputs.
t_module* MultiEffectImp::EffectCopy(int32_t slot) const noexcept {
    return slot >= 0 && slot < kMultiEffectSlots ? effects_[slot][1] : nullptr;
}

// Both voices get the same value, so the two sides of a two-voice effect stay alike.
void MultiEffectImp::SendToEffect(int32_t slot, int32_t param_id, float value) noexcept {
    if (slot < 0 || slot >= kMultiEffectSlots) return;
    SendOldSchool(effects_[slot][0], param_id, value);
    SendOldSchool(effects_[slot][1], param_id, value);
}

// Each selector voice carries one side of the output, so both must be moved to the same slot.
void MultiEffectImp::SendToSelector(float slot) noexcept {
    SendOldSchool(selector_[0], 1, slot);
    SendOldSchool(selector_[1], 1, slot);
}

void MultiEffectImp::ResetEffect(int32_t slot) noexcept {
    if (slot < 0 || slot >= kMultiEffectSlots) return;
    // A delay clears the lines on reset only when it wrote into them itself;
    // what another delay left there must not come back through this one.
    if (slot >= kFirstDelaySlot && slot < kFirstDelaySlot + kDelaySlots) {
        // For slot 6 this clears through slots 5 and 7, and then the reset below deals with what
        // slot 6 wrote itself.
        for (int32_t other = kFirstDelaySlot; other < kFirstDelaySlot + kDelaySlots; ++other) {
            // Clearing through the delay also drops its dirty mark, so the
            // lines are not wiped again on every later switch.
            if (other != slot && effects_[other][0]) PingPongDelayOf(effects_[other][0]).ClearLines();
        }
    }
    ResetModule(effects_[slot][0]);
    ResetModule(effects_[slot][1]);
}

// The choruses' and the reverbs' buffers take memory only once used.
void MultiEffectImp::MakeResident(int32_t slot) noexcept {
    t_module* e = Effect(slot);
    // An effect built without a type key stops here, before strcmp would read a null pointer.
    if (!e || !e->type_key) return;
    if (std::strcmp(e->type_key, ZbSyncChorusType::kTypeKey) == 0) SyncChorusOf(e).MakeResident();
    if (std::strcmp(e->type_key, ReverberatorType::kTypeKey) == 0) ReverberatorOf(e).MakeResident();
}

// The factory of a type of the private graph, from the families' type table.
t_module_factory MultiEffectImp::Factory(const char* type_key) {
    // Reports a missing type and returns null; the callers then abandon the build.
    const ModuleTypeRow* row = find_module_type_row(type_key);
    if (!row || !row->factory) {
        qvn::os::SayProblem("ERROR MultiEffectImp::Factory: no family builds the type '%s'\n", type_key);
        return nullptr;
    }
    return row->factory;
}

// Creates and wires the effects in a fixed order and stops at the first failure. Modules made up
// to then stay in the graph, and the owner's Release removes them.
bool MultiEffectImp::AddEffects() {
    // Only the chosen effect's rings and lines become resident, when chosen.
    const DeferResidency deferred;
    // One row of the build tables. A type without a key must bring its own factory; words is the
    // construction text, or null. With two_voices the effect becomes two modules, one for each
    // side, otherwise one module with stereo outputs.
    struct Made {
        int32_t slot;
        const char* name;
        const char* type_key;  // null: the factory below
        const char* words;
        bool two_voices;
        t_module_factory factory = nullptr;
    };
    // Creation order fixes the module ids; the delays come between the
    // choruses and the phaser (made by a direct call, see below). The
    // phaser has no type key: its factory is called.
    static constexpr Made kBeforeDelays[] = {
        {0, "ChorusMono", "zb_sync_chorus", nullptr, false},
        {1, "ChorusStereo", "zb_sync_chorus", nullptr, false},
        {2, "FlangerMono", "zb_sync_chorus", nullptr, false},
        {3, "FlangerStereo", "zb_sync_chorus", nullptr, false},
        {4, "Vibrato", "zb_sync_chorus", nullptr, false},
    };
    // Slot 17 stands before slot 16 here. As the row order decides the module ids, sorting the
    // table by slot would change them.
    static constexpr Made kAfterDelays[] = {
        {8, "Phaser", nullptr, "550.0 0.5 0.0 0.0", true, create_sync_phaser_with_settings},
        {9, "AutoWah", "auto_wah", nullptr, true},
        {10, "LfoWah", "wah", nullptr, true},
        {11, "LfoNotch", "wah", nullptr, true},
        {12, "BrokenDistortion", "distortion", nullptr, true},
        {13, "TremoloMono", "tremolo_with_wave_mix", nullptr, false},
        {14, "TremoloStereo", "tremolo_with_wave_mix", nullptr, false},
        {15, "AutoWah2", "auto_wah_minus_20_db", nullptr, true},
        {17, "AutoWah3", "auto_wah_minus_20_db", nullptr, true},
        {16, "LfoWah2", "wah", nullptr, true},
        {18, "ThreeBandEq", "effect_eq_3", nullptr, true},
        {19, "Distortion2", "dist_waveshaper_with_tone", nullptr, true},
        {20, "Distortion3", "dist_waveshaper_with_tone", nullptr, true},
        {21, "Distortion4", "dist_waveshaper_with_tone", nullptr, true},
        {22, "ClubReverb", "reverberator", nullptr, false},
        {23, "HallReverb", "reverberator", nullptr, false},
        {24, "LargeHallReverb", "reverberator", nullptr, false},
    };
    // Makes one effect and wires it. Wire is reached only when all the voices asked for exist,
    // since it uses them without a check.
    auto add = [this](const Made& e) {
        const t_module_factory factory = e.factory ? e.factory : Factory(e.type_key);
        if (!factory) return false;
        t_module** voices = effects_[e.slot];
        if (e.two_voices) {
            SetPolyphony(2);
            AddPolyModules(voices, e.name, factory, true, e.words);
        } else {
            voices[0] = AddModule(e.name, factory, true, e.words);
        }
        return voices[0] && (!e.two_voices || voices[1]) && Wire(e.slot);
    };
    for (const Made& e : kBeforeDelays)
        if (!add(e)) return false;
    // The three delays take the shared lines by a direct call: a text could
    // name any address.
    static constexpr const char* kDelayNames[kDelaySlots] = {"PingPongDelay", "DigitalDelay", "TapeDelay"};
    for (int32_t i = 0; i < kDelaySlots; ++i) {
        const int32_t slot = kFirstDelaySlot + i;
        // The lines stay owned by this object and are passed as bare pointers, so they must
        // outlive the three delay modules. All three share the same memory, which is why
        // ResetEffect treats them as a group.
        effects_[slot][0] = AddMadeModule(
            create_sync_ping_pong_delay_shared(static_cast<float>(sample_rate), left_line_.get(), right_line_.get(),
                                               delay_length_, kDelayNames[i]),
            kDelayNames[i], true);
        if (!effects_[slot][0] || !Wire(slot)) return false;
    }
    for (const Made& e : kAfterDelays)
        if (!add(e)) return false;
    return true;
}

// Connects the inputs of one effect from the clock and the audio input, which must both exist
// already. The input numbers follow the wiring kind: the phaser takes clock outputs 1 and 3 on its
// inputs 1 and 2 and the audio on input 3.
bool MultiEffectImp::Wire(int32_t slot) {
    t_module* e = effects_[slot][0];
    bool ok = true;
    // Remembers a failure but lets the remaining connections of the slot be tried.
    auto check = [&ok](int32_t result) { ok = ok && result >= 0; };
    switch (kSlots[slot].wiring) {
        case Wiring::kClockAndStereo:
            check(ConnectModules(clock_, 1, e, 1, false));
            check(ConnectModules(audio_in_, 1, e, 2, false));
            check(ConnectModules(audio_in_, 2, e, 3, false));
            break;
        case Wiring::kClockResetAndMono:
            check(ConnectModules(clock_, 1, e, 1, false));
            check(ConnectModules(clock_, 3, e, 2, false));
            // A mono effect has a voice for each side, so the audio outputs from 1 on are spread
            // over the voices of input 3.
            check(ConnectMonoToPolyModules(audio_in_, 1, 1, e, 3));
            break;
        case Wiring::kMono:
            check(ConnectMonoToPolyModules(audio_in_, 1, 1, e, 1));
            break;
        case Wiring::kClockResetAndStereo:
            check(ConnectModules(clock_, 1, e, 1, false));
            check(ConnectModules(clock_, 3, e, 2, false));
            check(ConnectModules(audio_in_, 1, e, 3, false));
            check(ConnectModules(audio_in_, 2, e, 4, false));
            break;
        case Wiring::kStereo:
            check(ConnectModules(audio_in_, 1, e, 1, false));
            check(ConnectModules(audio_in_, 2, e, 2, false));
            break;
    }
    return ok;
}

// Builds the graph from its sources to its output, as each step connects to modules made before
// it. A false return may leave part of the graph and the lines in place for Release.
bool MultiEffectImp::CreateGraph() {
    delay_length_ = MultiEffectDelayLength(sample_rate);
    // The empty parentheses zero the samples, so a delay starts on silence. With nothrow a lack of
    // memory gives null, which is reported below instead of thrown.
    left_line_.reset(new (std::nothrow) float[static_cast<size_t>(delay_length_)]());
    right_line_.reset(new (std::nothrow) float[static_cast<size_t>(delay_length_)]());
    if (!left_line_ || !right_line_) {
        qvn::os::SayProblem("ERROR MultiEffectImp::CreateGraph: no memory for two delay lines of %d floats\n",
                            static_cast<int>(delay_length_));
        FreeLines();
        return false;
    }
    const t_module_factory audio_in = Factory("stereo_audio_in"), transport = Factory("transport"),
                           selector = Factory("selector2"), audio_out = Factory("stereo_audio_out");
    if (!audio_in || !transport || !selector || !audio_out) return false;
    audio_in_ = AddModule("AudioIn", audio_in, false, nullptr);
    clock_ = AddModule("Clock", transport, true, nullptr);
    if (!audio_in_ || !clock_ || !AddEffects()) return false;

    SetPolyphony(2);
    AddPolyModules(selector_, "Selector", selector, true, "25");
    if (!selector_[0] || !selector_[1]) return false;
    // Selector inputs count from 1, so slot 0 feeds input 1 and slot 24 feeds input 25.
    for (int32_t slot = 0; slot < kMultiEffectSlots; ++slot) {
        t_module* e = effects_[slot][0];
        // A stereo effect's two outputs feed the two selector voices; a
        // two-voice effect feeds each selector voice from its own voice.
        const int32_t result = effects_[slot][1] ? ConnectModules(e, 1, selector_[0], slot + 1, false)
                                                 : ConnectMonoToPolyModules(e, 1, 1, selector_[0], slot + 1);
        if (result < 0) return false;
    }
    audio_out_ = AddModule("AudioOut", audio_out, false, nullptr);
    if (!audio_out_ || ConnectPolyToMonoModules(selector_[0], 1, audio_out_, 1, 1) < 0) return false;

    // The order matters: TakeCentres needs the ids, and it must read the values that the presets
    // have just set, as these become the middle positions of the knobs.
    for (int32_t slot = 0; slot < kMultiEffectSlots; ++slot) ids_[slot] = kSlots[slot].ids;
    LoadPresets();
    TakeCentres();
    return true;
}

void MultiEffectImp::LoadPresets() {
    for (const MultiEffectPreset& p : multi_effect_presets()) {
        // A preset goes to the clock or to the first voice of its slot; one whose module does not
        // exist is skipped.
        t_module* m = p.slot == kClockPreset ? clock_ : Effect(p.slot);
        if (!m) continue;
        // One stream per text: a module's reader takes every block a stream holds.
        std::istringstream text(p.text);
        LoadModuleState(m->module_id, text, false);
    }
}

// Records the current value of each macro's target as the knob's centre, read from the first
// voice. A macro without a target gets 0, which is not used because SendMacro stops at its id.
void MultiEffectImp::TakeCentres() {
    for (int32_t slot = 0; slot < kMultiEffectSlots; ++slot) {
        for (int32_t k = 0; k < kMultiEffectMacros; ++k) {
            const int32_t id = ids_[slot].macro[k];
            centres_[slot][k] = id > 0 ? GetParameterValue(effects_[slot][0]->module_id, id) : 0.0f;
        }
    }
}

// Runs one chunk through the chosen effect alone instead of the whole graph, so the other effects
// cost no time and stand still. Sources run before the modules that read them. Returns false when
// there is no selector yet.
bool MultiEffectImp::SkipChunk(int32_t chunk_frames) {
    if (!selector_[0]) return false;
    int32_t slot = static_cast<int32_t>(GetParameterValue(selector_[0]->module_id, 1));
    slot = Clamp(slot);
    ProcessModule(audio_in_, chunk_frames);
    ProcessModule(clock_, chunk_frames);
    ProcessModule(effects_[slot][0], chunk_frames);
    ProcessModule(effects_[slot][1], chunk_frames);
    ProcessModule(selector_[0], chunk_frames);
    ProcessModule(selector_[1], chunk_frames);
    ProcessModule(audio_out_, chunk_frames);
    return true;
}

// ---- the module ---------------------------------------------------------------------------------

void MultiEffectModuleBase::Declare(std::istream& in) {
    // Both stay 0 without a fade factory, which means switching without a fade and no DC blocking.
    float fade_seconds = 0.0f, dc_hz = 0.0f;
    // The two numbers are read in this order, each after its own word. A bad text throws before
    // the graph is allocated.
    if (fade_factory_ && !(read_taken_number(in, fade_factory_, kSwitchFadeWord, fade_seconds) &&
                           read_taken_number(in, fade_factory_, kDcBlockWord, dc_hz)))
        throw std::invalid_argument("fade words");
    auto* imp = new MultiEffectImp();
    if (imp->Init(0, 0, this, Queue(), GetSampleRate(), nullptr, nullptr, 4, 1)) {
        // Stored only after a successful build, so the other methods can take a non-null imp_ as a
        // complete graph.
        imp_ = imp;
        SetSubSynth(imp_);
    } else {
        // Without its graph the unit passes its input through.
        qvn::os::SayProblem("ERROR MultiEffectModuleBase::Declare: the effects could not be built\n");
        imp->Release();
        delete imp;
    }

    std::vector<std::string> names;
    for (const MultiEffectEntry& e : kEffectList) names.emplace_back(e.name);
    std::vector<std::string> sync_names;
    fill_sync_value_names(sync_names);
    on_off_.Init(kOnOffId, 1, "OnOff", "Off", "On", nullptr);
    // The fade length is in whole samples: 0.01 seconds at 48000 Hz gives 480.
    onoff_fade_init(fade_, static_cast<int32_t>(fade_seconds * static_cast<float>(GetSampleRate())), true);
    // The pole is e^(-2 pi f / rate): 10 Hz at 48000 Hz gives about 0.9987. A pole of 0 turns
    // BlockDc off.
    dc_pole_ = dc_hz > 0.0f ? std::exp(-6.2831855f * dc_hz / static_cast<float>(GetSampleRate())) : 0.0f;
    effect_.InitFromVector(kEffectId, 0, "Effect", names);
    sync_.InitFromVector(kSyncId, 0, "Sync", sync_names);
    static constexpr const char* kMacroNames[] = {"Param1", "Param2", "Param3"};
    static constexpr const char* kFirstLabels[] = {"param 1", "param 2", "param 3"};
    for (int32_t k = 0; k < kMultiEffectMacros; ++k) {
        macros_[k].Init(kFirstMacroId + k, -1.0f, 1.0f, 0.0f, kMacroNames[k], 0);
        labels_[k].Init(kFirstLabelId + k, 50, kFirstLabels[k], "");
    }
    // Registering Effect selects slot 0; Sync and the macros then send theirs.
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&effect_, 0);
    RegisterParameter(&sync_, 0);
    for (auto& macro : macros_) RegisterParameter(&macro, 0);
    // The labels are rewritten by UpdateKnobLabels when the effect changes, so they are registered
    // as neither saved, loaded nor set from outside.
    for (auto& label : labels_) RegisterParameter(&label, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
    // From here on a chosen effect's buffers are made resident: not for the
    // defaults the registration applies, which a graph sets as it wants next.
    declared_ = true;
}

// The wrapper lets go of the graph before it is released and deleted, so it keeps no pointer to
// freed memory.
void MultiEffectModuleBase::BeforeDestroy() {
    SetSubSynth(nullptr);
    if (!imp_) return;
    imp_->Release();
    delete imp_;
    imp_ = nullptr;
}

// Takes one of three paths: the fade path while a fade runs or a change waits, the effect when
// switched on, and otherwise the plain input. started_ tells OwnParameterChanged that audio has
// run, so later changes may be faded.
void MultiEffectModuleBase::Process(uint32_t frames) {
    started_ = true;
    if (imp_ && (fade_.fading || pending_ != kNothing)) {
        ProcessFading(frames);
        return;
    }
    if (on_off_.Index() != 0 && imp_) {
        SynthWrapperModule::Process(frames);
        BlockDc(frames);
        return;
    }
    // While bypassed the pre-roll is set back to its full length for the next switch-on.
    preroll_left_ = Preroll();
    const float* in[2] = {GetInput(1), GetInput(2)};
    float* out[2] = {GetOutput(1), GetOutput(2)};
    for (int c = 0; c < 2; ++c) {
        if (!out[c]) continue;
        if (in[c]) {
            // Input and output may be the same buffer, which needs no copy; memmove also allows a
            // partial overlap.
            if (in[c] != out[c]) std::memmove(out[c], in[c], sizeof(float) * frames);
        } else {
            std::memset(out[c], 0, sizeof(float) * frames);
        }
    }
}

// A chunk (at most kChunkFrames) while the output crosses between the effect
// and the input.
void MultiEffectModuleBase::ProcessFading(uint32_t frames) noexcept {
    const float* in[2] = {GetInput(1), GetInput(2)};
    float* out[2] = {GetOutput(1), GetOutput(2)};
    if (!out[0] || !out[1]) return;
    const uint32_t n = std::min<uint32_t>(frames, kChunkFrames);
    // The input is saved before the effect runs, since the effect writes the outputs and these may
    // share the input's memory.
    for (int c = 0; c < 2; ++c) {
        if (in[c])
            std::memcpy(dry_[c], in[c], sizeof(float) * n);
        else
            std::memset(dry_[c], 0, sizeof(float) * n);
    }
    // Fading in from the dry input, the effect not heard yet.
    const bool starting = onoff_fade_active(fade_) && fade_.on && fade_.fade.current == 0.0f;
    // The wait is counted down in samples, so if the control side does not answer, the effect
    // still starts once the count reaches 0.
    if (starting && residency_wait_ > 0 && wanted_resident_.load(std::memory_order_acquire) != 0) {
        // The chosen effect's buffers are not resident yet (the control side
        // makes them so at its next tick): the effect waits unrun, as its
        // first writes would take page faults here.
        residency_wait_ -= std::min(residency_wait_, n);
        for (int c = 0; c < 2; ++c) std::memcpy(out[c], dry_[c], sizeof(float) * n);
        return;
    }
    if (starting && preroll_left_ > 0) {
        // The effect runs unheard first.
        SynthWrapperModule::Process(n);
        BlockDc(n);
        for (int c = 0; c < 2; ++c) std::memcpy(out[c], dry_[c], sizeof(float) * n);
        preroll_left_ -= std::min(preroll_left_, n);
        return;
    }
    if (onoff_fade_active(fade_)) {
        SynthWrapperModule::Process(n);
        BlockDc(n);
        // The output is dry + (effect - dry) * share: with dry 0.2, effect 1.0 and share 0.25 it
        // is 0.4. The share advances once a frame, after both channels have used it.
        for (uint32_t i = 0; i < n; ++i) {
            const float share = fade_.fade.current;
            for (int c = 0; c < 2; ++c) out[c][i] = (out[c][i] - dry_[c][i]) * share + dry_[c][i];
            fade_.fade.Advance();
        }
        if (fade_.fade.current == fade_.fade.target) fade_.fading = false;
    } else {
        for (int c = 0; c < 2; ++c) std::memcpy(out[c], dry_[c], sizeof(float) * n);
    }
    // At rest on the dry input the pre-roll is restored, so the next fade-in again runs the effect
    // unheard first.
    if (!fade_.on && fade_.fade.current == 0.0f) preroll_left_ = Preroll();
    // At the dry input: the waiting change goes out, and the effect comes back.
    if (!fade_.fading && !fade_.on && pending_ != kNothing) {
        FlushPending();
        if (on_off_.Index() != 0) onoff_fade_in(fade_);
    }
}

// Removes a constant offset in place with two first-order stages, y = x - x1 + r * y1. From rest
// with r = 0.9, a steady input of 1 leaves the first stage as 1, 0.9, 0.81 and so on towards 0.
void MultiEffectModuleBase::BlockDc(uint32_t frames) noexcept {
    if (dc_pole_ == 0.0f) return;
    const float r = dc_pole_;
    for (int c = 0; c < 2; ++c) {
        float* y = GetOutput(c + 1);
        if (!y) continue;
        for (int stage = 0; stage < 2; ++stage) {
            // The memory is kept for each stage and channel, so the filter continues across blocks
            // without a step.
            float x1 = dc_in_[stage][c], y1 = dc_out_[stage][c];
            for (uint32_t i = 0; i < frames; ++i) {
                const float x = y[i];
                y1 = x - x1 + r * y1;
                x1 = x;
                y[i] = y1;
            }
            dc_in_[stage][c] = x1;
            dc_out_[stage][c] = y1;
        }
    }
}

// Reads the slot now and not when the change came in, so several effect changes during one fade
// end in a single switch to the latest.
void MultiEffectModuleBase::FlushPending() noexcept {
    const int32_t slot = Slot();
    if (pending_ & kNewEffect) SendEffect(slot);
    if (pending_ & kNewSync) SendSync(slot);
    pending_ = kNothing;
}

// Resets all the slots, not just the chosen one, so an effect picked later does not bring back an
// old tail.
void MultiEffectModuleBase::Reset() {
    SynthWrapperModule::Reset();
    ClearDc();
    if (!imp_) return;
    for (int32_t slot = 0; slot < kMultiEffectSlots; ++slot) imp_->ResetEffect(slot);
    MakeChosenResident();
}

void MultiEffectModuleBase::MakeChosenResident() noexcept {
    if (!imp_ || !declared_ || on_off_.Index() == 0) return;
    if (OnAudioThread()) {
        // The slot is stored plus one, so that 0 can mean no request: slot 0 is asked for as 1. On
        // the audio thread the work is left to Notify, and ProcessFading holds the effect back
        // meanwhile.
        wanted_resident_.store(Slot() + 1, std::memory_order_release);
        residency_wait_ = static_cast<uint32_t>(kResidencyWaitSeconds * static_cast<float>(GetSampleRate()));
    } else {
        imp_->MakeResident(Slot());
    }
}

int MultiEffectModuleBase::Notify(const char* text) {
    if (!imp_ || !text || std::strcmp(text, kControlTickNotice) != 0) return 0;
    // Takes the request and clears it in one step, so one stored after this point stays for the
    // next tick.
    const int32_t wanted = wanted_resident_.exchange(0, std::memory_order_acq_rel);
    if (wanted > 0) imp_->MakeResident(wanted - 1);
    return 0;
}

// The table is a constant and stays valid; either pointer may be null when the caller does not
// want that part.
void MultiEffectModuleBase::GetEffectList(const MultiEffectEntry** table, int32_t* count) const noexcept {
    if (table) *table = kEffectList;
    if (count) *count = kMultiEffectSlots;
}

// Holds the index inside the table, so the result can be used as an array index: -1 gives slot 0
// and 30 gives slot 24.
int32_t MultiEffectModuleBase::Slot() const noexcept {
    int32_t index = effect_.Index();
    if (index < 0) index = 0;
    if (index >= kMultiEffectSlots) index = kMultiEffectSlots - 1;
    return kEffectList[index].slot;
}

void MultiEffectModuleBase::SendMacro(int32_t slot, int32_t macro) noexcept {
    // Needs a built graph: imp_ is used unchecked here and in SendSync and SendEffect, so the
    // callers test it first.
    const int32_t id = imp_->Ids(slot).macro[macro];
    if (id <= 0) return;
    // -1 .. 0 .. +1 onto 0 .. centre .. 127, linear on each side.
    const float p = macros_[macro].GetInternalValue();
    const float c = imp_->Centre(slot, macro);
    // With a centre of 40, a knob at -0.5 sends 20, at 0 sends 40 and at 0.5 sends 83.5. The two
    // halves meet at the centre, so a p too small to change p + 1 in float does no harm on the
    // lower branch.
    const float value = p + 1.0f > 1.0f ? (127.0f - c) * p + c : c * (1.0f + p);
    imp_->SendToEffect(slot, id, value);
}

void MultiEffectModuleBase::SendSync(int32_t slot) noexcept {
    const int32_t id = imp_->Ids(slot).sync;
    if (id > 0) imp_->SendToEffect(slot, id, static_cast<float>(sync_.Index()));
}

// Moves the selector, brings the effect to the present knob and sync settings, and resets it last
// so that it starts afresh with those settings.
void MultiEffectModuleBase::SendEffect(int32_t slot) noexcept {
    imp_->SendToSelector(static_cast<float>(slot));
    for (int32_t k = 0; k < kMultiEffectMacros; ++k) SendMacro(slot, k);
    SendSync(slot);
    imp_->ResetEffect(slot);
}

// Decides for each change whether it goes out at once or waits for a fade. An effect change that
// is heard marks kNewEffect and starts the fade-out; at the dry input ProcessFading sends it and
// fades back in.
void MultiEffectModuleBase::OwnParameterChanged(int param_id, Parameter* /*param*/, bool jump) {
    if (!imp_) return;
    const int32_t slot = Slot();
    // Heard changes wait for the output to pass to the dry input.
    const bool fade = !jump && started_ && fade_.fade.length > 0;
    const bool heard = fade && onoff_fade_active(fade_);
    // A change that does not fade first sends what was waiting, so older changes are not left
    // behind it.
    if (!fade && pending_ != kNothing) FlushPending();
    switch (param_id) {
        case kOnOffId:
            // From rest when it starts playing: the blocker's memory is of long ago.
            if (on_off_.Index() != 0 && !onoff_fade_active(fade_)) ClearDc();
            // While a change waits, switching on does not turn the fade around: the output goes on
            // to the dry input, and ProcessFading fades in after the change is sent.
            onoff_fade_switch(fade_, on_off_.Index() != 0 && pending_ == kNothing, fade);
            break;
        case kEffectId:
            // The labels follow the new choice at once, even when the sound changes later.
            UpdateKnobLabels();
            if (heard) {
                pending_ |= kNewEffect;
                onoff_fade_out(fade_);
            } else {
                SendEffect(slot);
            }
            break;
        case kSyncId:
            if (heard) {
                pending_ |= kNewSync;
                onoff_fade_out(fade_);
            } else {
                SendSync(slot);
            }
            break;
        case kFirstMacroId:
        case kFirstMacroId + 1:
        case kFirstMacroId + 2:
            // Knob moves are sent without a fade. If an effect change is waiting, they already go
            // to the new slot, and SendEffect sends them again at the switch.
            SendMacro(slot, param_id - kFirstMacroId);
            break;
        default:
            break;
    }
    // Comes after the switch, when the new state is settled; for a bypassed module the call does
    // nothing.
    if (param_id == kOnOffId || param_id == kEffectId) MakeChosenResident();
}

// Needs no graph, since the texts come from the constant table of the chosen slot.
void MultiEffectModuleBase::UpdateKnobLabels() noexcept {
    const Labels* row = kSlotLabels[Slot()];
    // Within the room the labels reserved: no allocation.
    for (int32_t k = 0; k < kMultiEffectMacros; ++k) labels_[k].SetStringValue(row->text[k]);
}

}  // namespace qvn::effect_library

t_module* create_multi_effect(const char* construction) {
    using qvn::effect_library::MultiEffectModuleBase;
    return create_standard_module<MultiEffectModuleBase>(construction);
}
