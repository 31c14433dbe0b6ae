#pragma once
// StandardModule: the base class of every module class, and the record
// adapter that hosts one object of such a class inside a t_module.
//
// The engine only ever calls module records through their callback slots. A
// class-based module is one zero-filled allocation: the record, then the
// object in the record's module-state area. The factory points eight of the
// record's callbacks (process, reset, parameter_changed, destroy, attach,
// accepts, load_state, notify) at forwarding functions that call the
// object's virtual operations, so the graph cannot tell the two kinds of
// module apart.
//
// Writing a module class:
//
//   class GainModule : public StandardModule {   // StandardModule first
//   public:
//       static constexpr const char* kTypeKey = "gain";
//       static constexpr int32_t kInputs = 1;
//       static constexpr int32_t kOutputs = 1;
//       void Declare(std::istream& in) override {   // own construction words, then
//           gain_.Init(...);                         // parameters
//           RegisterParameter(&gain_, 0);
//       }
//       void Process(uint32_t frames) override {     // GetInput / GetOutput
//           ...
//       }
//   private:
//       SmoothParameter_T<LinearDriver> gain_;
//   };
//
//   t_module* create_gain(const char* construction) {
//       return create_standard_module<GainModule>(construction);
//   }
//
// The construction text is "rate block-size [class words...] instance-name".
//
// Threads: the factory and Declare run where the graph is built; Process,
// IdleProcess, Attach, ParameterChanged (cause 2) and Reset run on the audio
// thread and must not allocate, lock or block.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <new>
#include <type_traits>
#include <vector>

#include "modular/module.h"
#include "modular/wires.h"

class MidiEventList;
class Parameter;
struct t_smooth_var;

// The further arguments of an attach call, one pointer-sized value each,
// taken in order. Over a va_list (the record's variadic attach) the caller
// answers for how many there are; over an array (direct calls, tests) the
// cursor stops at the end and yields 0.
class AttachArguments {
public:
    explicit AttachArguments(va_list* list) noexcept : list_(list) {}
    AttachArguments(const intptr_t* values, size_t count) noexcept : values_(values), count_(count) {}
    AttachArguments(const AttachArguments&) = delete;
    AttachArguments& operator=(const AttachArguments&) = delete;

    intptr_t NextInteger() noexcept;
    void* NextPointer() noexcept { return reinterpret_cast<void*>(NextInteger()); }
    template <typename T>
    T* Next() noexcept {
        return static_cast<T*>(NextPointer());
    }

private:
    va_list* list_ = nullptr;
    const intptr_t* values_ = nullptr;
    size_t count_ = 0;
    size_t taken_ = 0;
};

// Holds no data: the operations a hosted module offers the adapter are
// StandardModule's virtual operations.
class ModuleInterface {
public:
    virtual ~ModuleInterface() = default;
};

class StandardModule : public ModuleInterface {
public:
    StandardModule() noexcept;
    ~StandardModule() override;
    StandardModule(const StandardModule&) = delete;
    StandardModule& operator=(const StandardModule&) = delete;

    // ---- what a class overrides (defaults in brackets) ------------------------
    // [two integers: inputs, outputs] Used only by classes built with
    // create_standard_module_ports_from_text. False when the class refused
    // its words and said why on stderr itself; counts it returns true with
    // are still checked against kMaxPortCount.
    virtual bool ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs);
    // [nothing] Reads the class's own construction words, registers
    // parameters, marks event ports, may set gate_input_ and enable idle
    // processing. Runs once, with the host record and sample rate set.
    virtual void Declare(std::istream& in);
    // [nothing] Before the destructor; the record's ports and parameter list
    // are already gone, only the object's own members may be used.
    virtual void BeforeDestroy();
    // Renders `frames` frames (one gate segment, at most one chunk).
    virtual void Process(uint32_t frames) = 0;
    // [nothing] cause: PARAM_CHANGED_REGISTERED, _LOADED or _MESSAGE.
    virtual void ParameterChanged(int param_id, int cause);
    // [nothing] After the state text's parameters were read.
    virtual void StateLoaded();
    // [snaps every collected ramp to its target]
    virtual void Reset();
    // [0] Non-zero when the attach kind is taken (kind 0: MIDI channel + 1, 17 omni).
    virtual int Accepts(int kind);
    // [false] Takes the kind's payload from `args`.
    virtual bool Attach(int kind, AttachArguments& args);
    // [0] Texts such as "synth_created", and kControlTickNotice (which comes
    // from the control side while blocks may run).
    virtual int Notify(const char* text);
    // [nothing] Runs instead of Process while idle processing is enabled and
    // the module's time-saver group sleeps.
    virtual void IdleProcess(uint32_t frames);

    // ---- services ------------------------------------------------------------------
    // Buffers of 1-based ports, shifted to the current gate segment; null
    // without a host record or for a port out of range. Inline: every module
    // asks for them every chunk.
    float* GetInput(int input) const noexcept {
        float* buffer = module_input_buffer(host_module_, input);
        return buffer ? buffer + segment_offset_ : nullptr;
    }
    float* GetOutput(int output) const noexcept {
        float* buffer = module_output_buffer(host_module_, output);
        return buffer ? buffer + segment_offset_ : nullptr;
    }
    // Inputs 1..N and outputs 1..M at once, for a Process that needs every
    // one of them; false when one is unbound.
    template <size_t N, size_t M>
    bool GetPorts(const float* (&inputs)[N], float* (&outputs)[M]) const noexcept {
        bool bound = true;
        for (size_t i = 0; i < N; ++i) bound = (inputs[i] = GetInput(static_cast<int>(i + 1))) != nullptr && bound;
        for (size_t i = 0; i < M; ++i) bound = (outputs[i] = GetOutput(static_cast<int>(i + 1))) != nullptr && bound;
        return bound;
    }
    // Event lists stay whole: offsets are relative to the block start.
    MidiEventList* GetInputEvents(int input) const noexcept;
    MidiEventList* GetOutputEvents(int output) const noexcept;
    bool IsInputConnected(int input) const noexcept;
    bool IsOutputConnected(int output) const noexcept;
    void SetInputEvents(int input) noexcept;
    void SetOutputEvents(int output) noexcept;
    void SetAllPortsEvents() noexcept;

    // Registers with the host record (flags: PARAM_NO_LOAD, ...) and collects
    // the parameter's smoothing ramps for the default Reset.
    void RegisterParameter(Parameter* param, int flags);
    // The parameter's internal value to the interface (string parameters: nothing).
    void PostParameter(Parameter* param);
    void PostFloat(int param_id, float value);

    void SetVersion(int version) noexcept;
    int GetVersion() const noexcept;
    void EnableIdleProcessing(bool on) noexcept;

    // The block driver behind the record's process (force set) and
    // idle_process (force clear) callbacks: splits at gate edges. Modules
    // without a gate input (most) take the inline path.
    void ProcessSegments(uint32_t frames, bool force) {
        segment_offset_ = 0;
        if (gate_input_ != 0) {
            ProcessGateSegments(frames, force);
        } else if (force || !idle_processing_) {
            Process(frames);
        } else {
            IdleProcess(frames);
        }
    }
    // As ProcessSegments with force set, for an object whose class is T:
    // T's Process is called directly, without the virtual call.
    template <class T>
    void ProcessChunkAs(uint32_t frames) {
        segment_offset_ = 0;
        if (gate_input_ != 0) {
            ProcessGateSegments(frames, true);
        } else {
            static_cast<T*>(this)->T::Process(frames);
        }
    }
    // The port-count step of a class whose ports depend on its construction
    // words: reads rate and block size, asks ReadPortCounts, module_init.
    // False (with a message) when the text or the counts are unusable.
    bool InitPortsFromText(t_module* record, const char* construction);

    // 1-based input whose crossings of 0.5 split every block (0: none); set in Declare.
    void SetGateInput(int input) noexcept { gate_input_ = input; }

    t_module* GetHostModule() const noexcept { return host_module_; }
    int GetSampleRate() const noexcept { return sample_rate_; }
    uint32_t GetSegmentOffset() const noexcept { return static_cast<uint32_t>(segment_offset_); }
    size_t GetSmoothVarCount() const noexcept { return smooth_vars_.size(); }

    // Largest number of port counts a construction text may ask for.
    static constexpr int kMaxPortCount = 4096;

protected:
    // What every chunk reads first, beside the vtable pointer.
    t_module* host_module_;
    int64_t gate_input_;  // 1-based input that splits blocks into segments; 0: none
    int segment_offset_;  // frames from the block start to the current segment
    bool idle_processing_;
    int sample_rate_;
    module_load_state_fn default_load_state_;
    std::vector<t_smooth_var*> smooth_vars_;  // the ramps belong to their parameters

private:
    friend t_module* standard_module_host(t_module*, StandardModule*, const char*, const char*, int32_t, int32_t,
                                          bool) noexcept;
    friend int32_t module_load_thunk(t_module*, std::istream&);
    void RunSegment(uint32_t length, bool force);
    void ProcessGateSegments(uint32_t frames, bool force);
};

// ---- the record adapter ---------------------------------------------------------------
// Forwarding callbacks the factory installs (exposed so that tests and
// diagnostics can recognise a hosted module).
void module_process_thunk(t_module* m, int32_t frames);
void module_reset_thunk(t_module* m);
void module_parameter_changed_thunk(t_module* m, int32_t param_id, int32_t cause);
void module_destroy_thunk(t_module* m);
int32_t module_message_thunk(t_module* m, int32_t kind, ...);
void module_attach_midi_thunk(t_module* m, t_midi_input* input);
int32_t module_accepts_thunk(t_module* m, int32_t kind);
int32_t module_load_thunk(t_module* m, std::istream& in);
void module_text_message_thunk(t_module* m, const char* text, intptr_t extra);
void standard_module_idle_hook(t_module* m, int32_t frames);

// The object hosted by a record built by the adapter; null for any other record.
StandardModule* standard_module_of(t_module* m) noexcept;

// Steps after construction of the object: ports (from the counts, or from
// the text), callbacks, type key, rate, Declare, instance name. Frees the
// record and returns null, with a message on stderr, when the construction
// text does not start with a sample rate and a block size or Declare throws.
t_module* standard_module_host(t_module* record, StandardModule* object, const char* construction,
                               const char* type_key, int32_t n_inputs, int32_t n_outputs,
                               bool ports_from_text) noexcept;

namespace standard_module_detail {
void report_failure(const char* type_key, const char* what) noexcept;

// The process callback of a record hosting a T: one indirect call per chunk
// (the record's) instead of two.
template <class T>
void process_thunk(t_module* m, int32_t frames) {
    static_cast<StandardModule*>(module_state(m))->ProcessChunkAs<T>(frames > 0 ? static_cast<uint32_t>(frames) : 0u);
}

// Installs T's own process callback where the host installed the generic one.
template <class T>
t_module* with_process_of(t_module* record) noexcept {
    if (record && record->process == module_process_thunk) record->process = process_thunk<T>;
    return record;
}
}  // namespace standard_module_detail

// The factory of a class: one record with one object of T inside.
template <class T>
t_module* create_standard_module(const char* construction, const char* type_key, int32_t n_inputs,
                                 int32_t n_outputs) noexcept {
    static_assert(std::is_base_of_v<StandardModule, T>, "module classes derive from StandardModule");
    static_assert(alignof(T) <= alignof(std::max_align_t), "module state needs ordinary alignment");
    t_module* record = module_alloc(sizeof(T));
    if (!record) {
        standard_module_detail::report_failure(type_key, "out of memory");
        return nullptr;
    }
    T* object = nullptr;
    try {
        object = ::new (module_state(record)) T();
    } catch (...) {
        standard_module_detail::report_failure(type_key, "the constructor failed");
        module_free(record);  // no destroy callback yet: the object is not touched
        return nullptr;
    }
    return standard_module_detail::with_process_of<T>(
        standard_module_host(record, object, construction, type_key, n_inputs, n_outputs, false));
}

// As above with the class constants T::kTypeKey, T::kInputs and T::kOutputs.
template <class T>
t_module* create_standard_module(const char* construction) noexcept {
    return create_standard_module<T>(construction, T::kTypeKey, T::kInputs, T::kOutputs);
}

// For classes whose port counts come from their construction words
// (StandardModule::ReadPortCounts).
template <class T>
t_module* create_standard_module_ports_from_text(const char* construction, const char* type_key) noexcept {
    static_assert(std::is_base_of_v<StandardModule, T>, "module classes derive from StandardModule");
    static_assert(alignof(T) <= alignof(std::max_align_t), "module state needs ordinary alignment");
    t_module* record = module_alloc(sizeof(T));
    if (!record) {
        standard_module_detail::report_failure(type_key, "out of memory");
        return nullptr;
    }
    T* object = nullptr;
    try {
        object = ::new (module_state(record)) T();
    } catch (...) {
        standard_module_detail::report_failure(type_key, "the constructor failed");
        module_free(record);
        return nullptr;
    }
    return standard_module_detail::with_process_of<T>(
        standard_module_host(record, object, construction, type_key, 0, 0, true));
}
