#pragma once
// The module record. Every module instance is one t_module: a fixed header of
// callback slots, identity, ports, flags, tree links, voice-copy links and
// registered parameters, followed in the same allocation by the module's own
// state. The synth drives modules only through this header.
//
// A module type is a factory that makes its record with qvn::NewRecord
// (modular/record_install.h): one description of the record's factory name,
// type key, ports, instance name and callbacks, and the state built behind
// the header. Work that may fail goes in a qvn::SetUp; NewRecord frees the
// record when it fails. A factory, in short:
//
//   t_module* create_gain(const char* construction) {
//       float rate = 0.0f;
//       t_module* m = qvn::NewRecordFromText<GainState>(   // "rate block name"
//           construction,
//           {.factory = "create_gain", .type_key = "gain", .inputs = 1, .outputs = 1,
//            .callbacks = {.process = GainProcess, .parameter_changed = GainParameterChanged}},
//           rate);
//       if (!m) return nullptr;                              // said why already
//       GainState& s = qvn::RecordState<GainState>(m);
//       s.level.Init(kGainLevelId, 0.0f, 2.0f, 1.0f, "level", param_display::kGainDecibels);
//       module_register_parameter(m, &s.level, 0);
//       return m;                                            // module_free releases it
//   }
//
// A state that is not trivially destructible gets its destructor as the
// destroy callback without saying so. A module written as a class instead
// derives from StandardModule (modular/standard_module.h). module_alloc and
// module_init below are what both makers are built on; a factory does not
// call them itself.
//
// Threads: records are built, wired and loaded on the control side while no
// block runs; blocks, messages and attach calls run on the audio thread. The
// message path (module_dispatch_message, module_default_set_parameter)
// allocates nothing.
#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "modular/param_message.h"

class Parameter;
class QvnGuiQueueWriter;
struct t_port;
struct t_module;
struct t_signal;
struct time_saver_group;
struct t_midi_input;

// ---- callback slots ---------------------------------------------------------
using module_tick_fn = void (*)(t_module* m);
using module_process_fn = void (*)(t_module* m, int32_t frames);
using module_set_parameter_fn = int32_t (*)(t_module* m, param_message* msg);
using module_destroy_fn = void (*)(t_module* m);
// Writes the body lines of the module's state block, each starting with `indent`.
using module_save_state_fn = int32_t (*)(t_module* m, std::ostream& out, const char* indent);
// Reads the body of the module's state block up to and including its "}".
using module_load_state_fn = int32_t (*)(t_module* m, std::istream& in);
using module_save_part_fn = int32_t (*)(t_module* m, std::ostream& out, const char* indent, int32_t selector);
using module_load_part_fn = int32_t (*)(t_module* m, std::istream& in, int32_t selector);
// Fills `out` with the parameter's value; 0 when it did, 1 when the id is unknown.
using module_get_parameter_fn = int32_t (*)(t_module* m, int32_t param_id, param_message* out);
// Receives a shared object under an attach kind. Every further argument is
// one pointer-sized value (a pointer or an intptr_t), as the kind's table
// says. Non-zero when taken.
using module_attach_fn = int32_t (*)(t_module* m, int32_t kind, ...);
using module_accepts_fn = int32_t (*)(t_module* m, int32_t kind);
// The block's MIDI attach (kind ATTACH_MIDI_INPUT, frame 0) as a plain call:
// the synth makes it for every block, and the variadic call costs more than
// most records' attach itself.
using module_attach_midi_fn = void (*)(t_module* m, t_midi_input* input);
// The block's audio output attach (kind ATTACH_AUDIO_OUTPUTS) as a plain
// call, for the same reason.
using module_attach_outputs_fn = void (*)(t_module* m, float** channels, int32_t count);
using module_aux_hook_fn = void (*)(t_module* m);
using module_set_sample_rate_fn = void (*)(t_module* m, int32_t rate);
using module_reset_fn = void (*)(t_module* m);
using module_aux_query_1_fn = int32_t (*)(t_module* m, int32_t value);
using module_aux_query_2_fn = int32_t (*)(t_module* m);
// cause: PARAM_CHANGED_REGISTERED, PARAM_CHANGED_LOADED or PARAM_CHANGED_MESSAGE.
using module_parameter_changed_fn = void (*)(t_module* m, int32_t param_id, int32_t cause);
using module_notify_fn = void (*)(t_module* m, const char* text, intptr_t extra);
// The notice of the control side's tick (Synth::ControlTick), sent from a
// thread other than the audio thread while blocks may run: a module does
// there what a block handed over to the control side.
inline constexpr const char* kControlTickNotice = "control_tick";

enum ParameterChangeCause : int32_t {
    PARAM_CHANGED_REGISTERED = 0,
    PARAM_CHANGED_LOADED = 1,   // read from the state text
    PARAM_CHANGED_MESSAGE = 2,  // set by a parameter message
};

// ---- registered parameters ---------------------------------------------------
enum ParamLinkFlags : int32_t {
    PARAM_NO_LOAD = 0x1,      // the default state reader never sets it
    PARAM_NO_SAVE = 0x4,      // the default state writer skips it
    PARAM_NO_GET = 0x8,       // get_parameter does not report it
    PARAM_NO_SET = 0x10,      // the default set_parameter ignores messages to it
    PARAM_RELOAD_ONLY = 0x20, // loaded only while the synth reloads its structure
    PARAM_TEXT_VALUE = 0x40,  // after a load the interface gets its display text
};

struct t_param_link {
    t_param_link* prev;
    t_param_link* next;
    Parameter* param;  // owned by the module, not by the list
    int32_t flags;
};

struct t_param_list {
    t_param_link* first;
    t_param_link* last;
    uint64_t count;
};

struct t_voice_node {
    t_module* copy;
    t_voice_node* next;
};

// One pair per port, inputs first; built when the graph's buffers are bound.
struct t_buffer_entry {
    float* buffer;
    t_signal* signal;  // the signal the buffer belongs to (null when unbound)
};

// ---- attach kinds ------------------------------------------------------------
// The positions of the capability names in the scripts' list; the payload is
// what follows the kind in the attach call. The records of kinds 21 to 24
// and 26, and how a number travels, are in modular/attach_records.h.
enum AttachKind : int32_t {
    ATTACH_MIDI_INPUT = 0,                 // t_midi_input*, 0
    ATTACH_AUDIO_INPUT = 2,                // audio input source object
    ATTACH_AUDIO_OUTPUTS = 3,              // float** channel buffers, channel count
    ATTACH_MONO_OUTPUT = 4,                // float* pair[2] {left, right} (audio_out)
    ATTACH_RECORDER_TRIGGER = 5,           // float* trigger buffer (master_recorder_trig)
    ATTACH_POLY_TIME_SAVERS = 6,           // time_saver_set*
    ATTACH_TIME_SAVER = 7,                 // time_saver_group*
    ATTACH_SYNC_INPUT = 8,                 // CSyncInputPort*
    ATTACH_MASTER_FILTER = 10,             // module object hosted in another record
    ATTACH_MODULE_PROXY_DECLARATION = 16,  // t_module* target, parameter id
    ATTACH_POINTER = 17,                   // opaque pointer
    ATTACH_MODULE_MODE = 18,               // const char*
    ATTACH_TEXT = 19,                      // bytes, length
    ATTACH_SINGLE_MODULATOR = 20,          // t_module* target, parameter id, number
    ATTACH_POLY_MODULATOR = 21,            // PolyModulatorInfo*, number
    ATTACH_MULTI_MODULATOR = 22,           // MultiModulatorInfo*
    ATTACH_MULTI_MIXED_MODULATOR = 23,     // MixedModulatorList*
    ATTACH_MULTI_POINTER = 24,             // ModuleList*
    ATTACH_WAVEFORM_BUFFER = 25,           // buffer object, index
    ATTACH_PATH_DATA = 26,                 // GenericData* (a "path" GenericPathData)
};

// ---- the record --------------------------------------------------------------
struct t_module {
    // What the chunk loop and the port accessors read of every running
    // record, together at the start: one cache line (records begin on a
    // line, see module_alloc).
    module_process_fn process;       // renders one chunk (at most the synth's chunk length)
    module_process_fn idle_process;  // run instead of process while the time-saver group idles
    t_buffer_entry* buffer_table;    // one entry per port, inputs first
    time_saver_group* time_saver;
    int32_t n_inputs;
    int32_t n_outputs;
    uint8_t processable;  // the synth runs this leaf's process; written only through module_set_processable
    // Counts the builds of buffer_table: a record that keeps what it read
    // from its table compares the count, not the whole table, every chunk.
    uint32_t table_builds;
    // Counted up by module_set_processable when processable changes: the
    // running synth points it at the counter that tells its chunk loop to
    // look again at which leaves it passes over (null: nobody watches).
    uint32_t* processable_changes;

    // The other nineteen callback slots.
    module_tick_fn tick;  // per-sample step; containers forward it to their leaves
    module_set_parameter_fn set_parameter;
    module_destroy_fn destroy;              // releases the module's private state
    module_save_state_fn save_state;
    module_load_state_fn load_state;
    module_save_part_fn save_part;
    module_load_part_fn load_part;
    module_get_parameter_fn get_parameter;
    module_attach_fn attach;
    // Optional: does what attach does for ATTACH_MIDI_INPUT with frame 0
    // (set together with attach, or null).
    module_attach_midi_fn attach_midi;
    // Optional: does what attach does for ATTACH_AUDIO_OUTPUTS (set together
    // with attach, or null).
    module_attach_outputs_fn attach_outputs;
    module_accepts_fn accepts;              // kind 0: MIDI channel + 1 (17 = omni), 0 = no MIDI
    module_aux_hook_fn aux_hook_1;          // spare; never called
    module_aux_hook_fn aux_hook_2;          // spare; never called
    module_set_sample_rate_fn set_sample_rate;
    module_reset_fn reset;
    module_aux_query_1_fn aux_query_1;      // keyboards: set MIDI channel + 1
    module_aux_query_2_fn aux_query_2;      // keyboards: get MIDI channel + 1
    module_parameter_changed_fn parameter_changed;
    module_notify_fn notify;                // optional; called only when set

    uint32_t module_id;
    t_port** inputs;  // ports 1..n_inputs are inputs[0..n_inputs-1]
    t_port** outputs;
    int32_t version;         // the state format this build writes
    int32_t loaded_version;  // the state format of the text being read
    int32_t saved;           // takes part in the state text
    int32_t state_locked;    // when positive, ordinary loads skip the module's block
    int32_t ordinary_load;   // 0 only while the synth reloads its structure
    char* type_key;          // private copy
    char* instance_name;     // private copy, unique in a synth
    t_module* first_child;
    t_module* last_child;
    t_module* next_sibling;
    t_module* parent;
    t_voice_node* voices;         // voice copies, most recently added first
    t_voice_node* former_voices;  // the copies as module_free_slaves released them
    t_module* master;             // set on a voice copy
    t_param_list* params;
    QvnGuiQueueWriter* gui_writer;
};

// ---- allocation ----------------------------------------------------------------
// Records start on a cache line, and so does the module's own state behind
// the header (aligned for any type as well).
constexpr size_t kModuleAlignment = 64;
static_assert(kModuleAlignment % alignof(std::max_align_t) == 0);
constexpr size_t kModuleStateOffset = (sizeof(t_module) + kModuleAlignment - 1) / kModuleAlignment * kModuleAlignment;


// A zero-filled record with room for `state_size` bytes of module state,
// aligned to kModuleAlignment; null when memory is exhausted. module_free
// releases it.
t_module* module_alloc(size_t state_size) noexcept;

// The module's own state area (only valid for records from module_alloc).
inline void* module_state(t_module* m) noexcept {
    return m ? reinterpret_cast<char*>(m) + kModuleStateOffset : nullptr;
}
template <typename T>
T* module_state_as(t_module* m) noexcept {
    static_assert(alignof(T) <= alignof(std::max_align_t), "module state needs ordinary alignment");
    return static_cast<T*>(module_state(m));
}

// ---- records and containers -------------------------------------------------------
// Fills the whole header: default callbacks, free ports 1..n of each
// direction, version 1, ordinary_load 1, processable 1, an empty parameter
// list. Negative counts count as 0.
void module_init(t_module* m, int32_t n_inputs, int32_t n_outputs) noexcept;
// Replaces the ports of a module whose counts are known only after construction.
void module_set_port_counts(t_module* m, int32_t n_inputs, int32_t n_outputs) noexcept;
// Frees the record, every record after it in its sibling chain and all their
// descendants: later siblings first, then the children, then the record's
// buffer table, ports, names, parameter links, voice nodes, its destroy
// callback and the record itself.
void module_free(t_module* m) noexcept;
// Stores a private copy of a text into the record's type_key / instance_name
// (null clears). False when the copy cannot be made.
bool module_set_type_key(t_module* m, const char* type_key) noexcept;
bool module_set_instance_name(t_module* m, const char* name) noexcept;

// The container factory: "rate block inputs outputs type_key name" (words of
// at most 63 characters). Null when the text is malformed or memory is short.
t_module* container_new(const char* construction) noexcept;
// The tick of containers: walks the sibling chain, descending into children,
// calling the tick of every leaf that has one.
void container_tick(t_module* m) noexcept;
// Appends the child after the parent's last child.
void module_add_child(t_module* parent, t_module* child) noexcept;

// ---- flags and versions -------------------------------------------------------------
// Every switch of a leaf on or off goes through here, so that the synth
// running it sees the change (a leaf switched on is walked again from the
// next chunk, or from the next leaf when it happens mid-chunk).
inline void module_set_processable(t_module* m, bool on) noexcept {
    const uint8_t value = on ? 1 : 0;
    if (m->processable == value) return;
    m->processable = value;
    if (m->processable_changes) ++*m->processable_changes;
}
void module_set_saved(t_module* m, int32_t value) noexcept;
void module_set_state_locked(t_module* m, int32_t value) noexcept;  // also on voice copies
void module_set_ordinary_load(t_module* m) noexcept;                // 1, also on voice copies
void module_clear_ordinary_load(t_module* m) noexcept;              // 0, also on voice copies
// Sets both version and loaded_version; factories of grown formats call it after module_init.
void module_set_version(t_module* m, int32_t version) noexcept;
int32_t module_get_version(const t_module* m) noexcept;
int32_t module_get_loaded_version(const t_module* m) noexcept;

// ---- voice copies ---------------------------------------------------------------------
// Voice 0 is the master itself; voice i is the i-th copy in the order added.
void module_enslave(t_module* master, t_module* copy) noexcept;
// Releases the copies of the master and of its children; they stay in the
// tree as independent modules and are still counted through former_voices.
void module_free_slaves(t_module* master) noexcept;
int32_t module_polyphony(const t_module* m) noexcept;
t_module* module_voice(t_module* m, uint32_t i) noexcept;
// Up to `max` copies, most recent first; returns how many were written.
int32_t module_list_voices(const t_module* m, t_module** out, uint32_t max) noexcept;

// ---- parameters and messages --------------------------------------------------------------
// Registers a parameter; a second parameter with an id already registered
// takes the first one's place (keeping its position and flags). A modulatable
// parameter brings its auto-modulator companion (id + 2743, name +
// "_auto_modulator"), registered with the same flags. parameter_changed is
// told with cause 0 for each.
void module_register_parameter(t_module* m, Parameter* param, int32_t flags) noexcept;
t_param_link* module_find_parameter_by_id(t_module* m, int32_t id) noexcept;
t_param_link* module_find_parameter_by_name(t_module* m, const char* name) noexcept;
// Delivers to every voice copy first (most recent first), then to the module
// itself; returns the module's own answer.
int32_t module_dispatch_message(t_module* m, param_message* msg) noexcept;

// Default callbacks installed by module_init.
int32_t module_default_set_parameter(t_module* m, param_message* msg) noexcept;
int32_t module_default_get_parameter(t_module* m, int32_t id, param_message* out) noexcept;
// As the default get, but reports the target value as kind 7; parameters the
// list lacks are asked of the module's own get_parameter.
int32_t module_get_parameter_internal(t_module* m, int32_t id, param_message* out) noexcept;
void module_default_destroy(t_module* m) noexcept;
