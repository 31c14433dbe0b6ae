/*
 * Builds and drives a module object that lives inside a host record. standard_module_host makes
 * the ports, installs the forwarding callbacks, then runs Declare and names the instance. After
 * that the record's callbacks arrive at the thunks, which find the object at the state address and
 * call its virtual operations. Audio goes through ProcessSegments, which may cut a block at gate
 * edges and advance segment_offset_, so that GetInput and GetOutput point at the current segment.
 * Services that need the record work from Declare on, because host_module_ is set just before it.
 */
#include "modular/standard_module.h"

#include <climits>
#include <cstdio>
#include <istream>
#include <locale>
#include <sstream>
#include <string>

#include "modular/chunk.h"
#include "modular/synth_queues.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "parameters/parameter.h"
#include "platform/os.h"

namespace {

// A 512-frame chunk holds at most 512 segments, so ordinary blocks are
// scanned completely before the first Process call; longer blocks flush the
// table whenever it fills instead of running past it.
constexpr size_t kSegmentTableSize = kChunkFrames;

// The cast from the bare state address is valid because standard_module_host refuses an object
// whose StandardModule part lies elsewhere.
StandardModule* ObjectOf(t_module* m) noexcept { return static_cast<StandardModule*>(module_state(m)); }

// Reads "rate block" from the start of a construction stream.
bool ReadRateAndBlock(std::istream& in, int& rate) {
    // Read as long long so that a rate beyond INT_MAX is refused by the range check: 2147483648
    // parses here and is then rejected. The block size must parse as an integer, but its value is
    // dropped. "44100 512 lead" gives rate 44100 and leaves the stream in front of "lead".
    long long r = 0;
    long long block = 0;
    if (!(in >> r >> block)) return false;
    if (r <= 0 || r > INT_MAX) return false;
    rate = static_cast<int>(r);
    return true;
}

}  // namespace

namespace standard_module_detail {
void report_failure(const char* type_key, const char* what) noexcept {
    qvn::os::SayProblem("ERROR StandardModule factory %s: %s\n", type_key ? type_key : "(no type)", what);
}
}  // namespace standard_module_detail

// ---- attach arguments ---------------------------------------------------------------------

intptr_t AttachArguments::NextInteger() noexcept {
    // The list is held by pointer, so each take also advances the caller's va_list. Nothing here
    // can tell where it ends, so Attach must take no more values than the sender of that kind
    // passed.
    if (list_) return va_arg(*list_, intptr_t);
    if (taken_ < count_) return values_[taken_++];
    return 0;
}

// ---- the class ------------------------------------------------------------------------------

StandardModule::StandardModule() noexcept
    : host_module_(nullptr),
      gate_input_(0),
      segment_offset_(0),
      idle_processing_(false),
      sample_rate_(44100),
      default_load_state_(nullptr) {}

StandardModule::~StandardModule() = default;

// Missing or unreadable words do not fail here: the counts then stay at 0 or become 0, since
// InitPortsFromText starts both at 0. An override that returns false has to print its own message,
// as the caller adds no detail.
bool StandardModule::ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) {
    in >> n_inputs >> n_outputs;
    return true;
}
void StandardModule::Declare(std::istream&) {}
void StandardModule::BeforeDestroy() {}
void StandardModule::ParameterChanged(int, int) {}
void StandardModule::StateLoaded() {}

// Replaces any ramp in progress by its target, for the ramps that RegisterParameter collected. An
// override that still wants this has to call it.
void StandardModule::Reset() {
    for (t_smooth_var* v : smooth_vars_) v->Snap();
}

int StandardModule::Accepts(int) { return 0; }
bool StandardModule::Attach(int, AttachArguments&) { return false; }
int StandardModule::Notify(const char*) { return 0; }
void StandardModule::IdleProcess(uint32_t) {}

MidiEventList* StandardModule::GetInputEvents(int input) const noexcept {
    return module_input_events(host_module_, input);
}

MidiEventList* StandardModule::GetOutputEvents(int output) const noexcept {
    return module_output_events(host_module_, output);
}

bool StandardModule::IsInputConnected(int input) const noexcept { return module_input_connected(host_module_, input); }

bool StandardModule::IsOutputConnected(int output) const noexcept {
    return module_output_connected(host_module_, output);
}

void StandardModule::SetInputEvents(int input) noexcept {
    if (host_module_) module_set_input_events(host_module_, input);
}

void StandardModule::SetOutputEvents(int output) noexcept {
    if (host_module_) module_set_output_events(host_module_, output);
}

void StandardModule::SetAllPortsEvents() noexcept {
    if (!host_module_) return;
    // Ports are numbered from 1, so both loops include the count itself.
    for (int i = 1; i <= host_module_->n_inputs; ++i) module_set_input_events(host_module_, i);
    for (int i = 1; i <= host_module_->n_outputs; ++i) module_set_output_events(host_module_, i);
}

void StandardModule::RegisterParameter(Parameter* param, int flags) {
    if (!host_module_ || !param) return;
    module_register_parameter(host_module_, param, flags);
    // push_back may throw. Catching it here keeps the parameter registered with the host, but
    // ramps not yet collected are then left out of the default Reset.
    try {
        // The count is asked again after each index, as a parameter may grow its ramps.
        for (int i = 0; i < param->GetSmoothVarCount(); ++i) {
            if (t_smooth_var* v = param->GetSmoothVar(i)) smooth_vars_.push_back(v);
        }
    } catch (...) {
        qvn::os::SayProblem("ERROR StandardModule::RegisterParameter: out of memory for the ramps of %d\n",
                            param->GetId());
    }
}

void StandardModule::PostParameter(Parameter* param) {
    if (!param || param->IsStringParameter()) return;
    if (host_module_ && host_module_->gui_writer) {
        host_module_->gui_writer->PostFloat(host_module_, param->GetId(), param->GetInternalValue());
    }
}

void StandardModule::PostFloat(int param_id, float value) {
    if (!host_module_ || !host_module_->gui_writer) return;
    // Builds the message by hand, so a value can be sent under an id without a Parameter object
    // behind it.
    param_message message{};
    message.kind = PARAM_OLD_SCHOOL_FLOAT;
    message.param_id = param_id;
    message.module_id = host_module_->module_id;
    message.value.as_float = value;
    host_module_->gui_writer->Push(&message);
}

void StandardModule::SetVersion(int version) noexcept {
    if (host_module_) module_set_version(host_module_, version);
}

int StandardModule::GetVersion() const noexcept { return host_module_ ? module_get_version(host_module_) : 0; }

void StandardModule::EnableIdleProcessing(bool on) noexcept {
    if (!host_module_) return;
    // The hook on the record and the flag change together: the hook lets the host call in with
    // force clear, and the flag makes RunSegment choose IdleProcess. Switching off inside
    // IdleProcess sends the remaining segments of that block to Process.
    host_module_->idle_process = on ? standard_module_idle_hook : nullptr;
    idle_processing_ = on;
    if (on) time_saver_ask_idle(host_module_->time_saver);
}

void StandardModule::RunSegment(uint32_t length, bool force) {
    // Idle processing is read again per segment: IdleProcess may switch it off.
    if (force || !idle_processing_) {
        Process(length);
    } else {
        IdleProcess(length);
    }
    // Advanced after the call, so that the segment sees its own start. Lengths 100, 200 and 212
    // run at offsets 0, 100 and 300; ProcessSegments sets the offset back to 0 for the next block.
    segment_offset_ += static_cast<int>(length);
}

// Splits a block wherever the gate crosses 0.5 and renders the pieces in order. With 512 frames
// and a gate that is high from frame 100 up to 299, edges at 100 and 300 give the lengths 100, 200
// and 212.
void StandardModule::ProcessGateSegments(uint32_t frames, bool force) {
    const float* gate = nullptr;
    if (host_module_ && gate_input_ > 0 && gate_input_ <= host_module_->n_inputs) {
        gate = module_input_buffer(host_module_, static_cast<int32_t>(gate_input_));
    }
    // Without a gate buffer the block runs whole. An empty block still makes one call, with length
    // 0.
    if (!gate || frames == 0) {
        RunSegment(frames, force);
        return;
    }
    uint32_t lengths[kSegmentTableSize];
    size_t count = 0;
    uint32_t start = 0;
    for (uint32_t j = 1; j < frames; ++j) {
        const float before = gate[j - 1];
        const float now = gate[j];
        // Exactly 0.5 counts as high; the previous block's last value is not
        // remembered, so frame 0 never starts a segment.
        const bool edge = before < 0.5f ? !(now < 0.5f) : (before >= 0.5f && now < 0.5f);
        if (!edge) continue;
        lengths[count++] = j - start;
        start = j;
        // Flushing as soon as the table is full leaves room for the closing segment below. A gate
        // that flips on each frame of a 512-frame block gives 511 edges plus that last segment,
        // which just fits.
        if (count == kSegmentTableSize) {
            for (size_t k = 0; k < count; ++k) RunSegment(lengths[k], force);
            count = 0;
        }
    }
    lengths[count++] = frames - start;
    for (size_t k = 0; k < count; ++k) RunSegment(lengths[k], force);
}

// Uses a stream of its own, and standard_module_host parses the text again for Declare. A class
// that takes its port counts from the text therefore meets those words a second time in Declare
// and must read past them, or the first count would be taken as the instance name.
bool StandardModule::InitPortsFromText(t_module* record, const char* construction) {
    if (!record) return false;
    std::istringstream in{std::string(construction ? construction : "")};
    in.imbue(std::locale::classic());
    int rate = 0;
    if (!ReadRateAndBlock(in, rate)) {
        qvn::os::SayProblem("ERROR StandardModule::InitPortsFromText: malformed construction text \"%.80s\"\n",
                            construction ? construction : "");
        return false;
    }
    int n_inputs = 0;
    int n_outputs = 0;
    if (!ReadPortCounts(in, n_inputs, n_outputs)) return false;  // said why itself
    if (n_inputs < 0 || n_outputs < 0 || n_inputs > kMaxPortCount || n_outputs > kMaxPortCount) {
        qvn::os::SayProblem("ERROR StandardModule::InitPortsFromText: port counts %d and %d out of range\n",
                            n_inputs, n_outputs);
        return false;
    }
    module_init(record, n_inputs, n_outputs);
    return true;
}

// ---- forwarding callbacks -----------------------------------------------------------------

void module_process_thunk(t_module* m, int32_t frames) {
    // A negative count becomes 0; cast directly it would turn into a huge unsigned length.
    ObjectOf(m)->ProcessSegments(frames > 0 ? static_cast<uint32_t>(frames) : 0u, true);
}

void standard_module_idle_hook(t_module* m, int32_t frames) {
    ObjectOf(m)->ProcessSegments(frames > 0 ? static_cast<uint32_t>(frames) : 0u, false);
}

void module_reset_thunk(t_module* m) { ObjectOf(m)->Reset(); }

void module_parameter_changed_thunk(t_module* m, int32_t param_id, int32_t cause) {
    ObjectOf(m)->ParameterChanged(param_id, cause);
}

void module_destroy_thunk(t_module* m) {
    StandardModule* object = ObjectOf(m);
    object->BeforeDestroy();
    // The destructor is virtual, so the derived class is destroyed too. The memory is not released
    // here, since the object lies inside the record's allocation.
    object->~StandardModule();
}

int32_t module_message_thunk(t_module* m, int32_t kind, ...) {
    va_list list;
    va_start(list, kind);
    bool taken = false;
    {
        // The inner block ends the cursor's life before va_end makes the list it points to
        // unusable.
        AttachArguments args(&list);
        taken = ObjectOf(m)->Attach(kind, args);
    }
    va_end(list);
    return taken ? 1 : 0;
}

void module_attach_midi_thunk(t_module* m, t_midi_input* input) {
    // A record that took another attach after it was made answers through it.
    if (m->attach != module_message_thunk) {
        // The callback is variadic, so the closing zero is written as intptr_t: a plain 0 would be
        // passed as an int, while NextInteger reads a pointer-sized value.
        if (m->attach) m->attach(m, ATTACH_MIDI_INPUT, reinterpret_cast<intptr_t>(input), intptr_t{0});
        return;
    }
    const intptr_t values[2] = {reinterpret_cast<intptr_t>(input), 0};
    AttachArguments args(values, 2);
    ObjectOf(m)->Attach(ATTACH_MIDI_INPUT, args);
}

int32_t module_accepts_thunk(t_module* m, int32_t kind) { return ObjectOf(m)->Accepts(kind); }

int32_t module_load_thunk(t_module* m, std::istream& in) {
    StandardModule* object = ObjectOf(m);
    const int32_t result = object->default_load_state_ ? object->default_load_state_(m, in) : 0;
    // Called whatever the result of the load, so an override cannot take it as a sign of success.
    object->StateLoaded();
    return result;
}

// The record's notify slot has no result; Notify's answer stays with the class.
void module_text_message_thunk(t_module* m, const char* text, intptr_t) { ObjectOf(m)->Notify(text); }

StandardModule* standard_module_of(t_module* m) noexcept {
    // Recognises a hosted record by its destroy callback; process would not serve, because
    // with_process_of replaces it with a version per class.
    return m && m->destroy == module_destroy_thunk ? ObjectOf(m) : nullptr;
}

t_module* standard_module_host(t_module* record, StandardModule* object, const char* construction,
                               const char* type_key, int32_t n_inputs, int32_t n_outputs,
                               bool ports_from_text) noexcept {
    if (!record || !object) return nullptr;
    if (static_cast<void*>(object) != module_state(record)) {
        // The forwarding callbacks find the object at the state address.
        standard_module_detail::report_failure(type_key, "StandardModule is not the first base of the class");
        // Until the destroy callback is installed, module_free does not know the object, so the
        // early exits destroy it by hand. Doing the same after that point would destroy it twice.
        object->~StandardModule();
        module_free(record);
        return nullptr;
    }
    if (!construction) construction = "";
    bool ports_ok = true;
    try {
        if (ports_from_text) {
            ports_ok = object->InitPortsFromText(record, construction);
        } else {
            module_init(record, n_inputs, n_outputs);
        }
    } catch (...) {
        ports_ok = false;
    }
    if (!ports_ok) {
        standard_module_detail::report_failure(type_key, "the ports could not be made");
        object->~StandardModule();
        module_free(record);
        return nullptr;
    }
    // Saved before the slot is overwritten below; taken afterwards, it would hold
    // module_load_thunk, which would then call itself without end.
    object->default_load_state_ = record->load_state;
    record->process = module_process_thunk;
    record->reset = module_reset_thunk;
    record->parameter_changed = module_parameter_changed_thunk;
    record->destroy = module_destroy_thunk;
    record->attach = module_message_thunk;
    record->attach_midi = module_attach_midi_thunk;
    record->accepts = module_accepts_thunk;
    record->load_state = module_load_thunk;
    record->notify = module_text_message_thunk;
    // From here on module_free runs BeforeDestroy and the destructor.
    if (!module_set_type_key(record, type_key)) {
        standard_module_detail::report_failure(type_key, "out of memory");
        module_free(record);
        return nullptr;
    }
    try {
        std::istringstream in{std::string(construction)};
        in.imbue(std::locale::classic());
        int rate = 0;
        if (!ReadRateAndBlock(in, rate)) {
            qvn::os::SayProblem("ERROR StandardModule factory %s: malformed construction text \"%.80s\"\n",
                                type_key ? type_key : "(no type)", construction);
            module_free(record);
            return nullptr;
        }
        // Set before Declare because RegisterParameter and the event port setters do nothing while
        // it is null.
        object->host_module_ = record;
        object->sample_rate_ = rate;
        object->idle_processing_ = false;
        object->Declare(in);
        std::string name;
        // The name is the first word Declare left unread. If a read inside Declare failed and the
        // stream was not cleared, this one fails as well and the name stays empty.
        if (!(in >> name)) name.clear();
        // Thrown to reach the handler below, which reports and frees the record in one place.
        if (!module_set_instance_name(record, name.c_str())) throw std::bad_alloc();
    } catch (...) {
        standard_module_detail::report_failure(type_key, "declaration failed");
        module_free(record);
        return nullptr;
    }
    return record;
}
