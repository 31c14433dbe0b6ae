#pragma once
// The one way to make a record-based module: a descriptor of the record's
// ports, names and callbacks, filled with designated initialisers in one
// statement, and the state placed behind the header.
//
//   t_module* m = qvn::NewRecord<VcaState>({.factory = kFactory, .type_key = "vca",
//                                           .inputs = 2, .outputs = 1, .name = text.name,
//                                           .callbacks = {.process = VcaProcess, .tick = VcaTick,
//                                                         .set_parameter = VcaSetParameter}},
//                                          text.sample_rate);
//
// Work on the built state that may fail (an allocation, a check) goes in a
// qvn::SetUp after the description: NewRecord runs it before handing the
// record out and frees the record when it fails, so a factory that uses it
// frees nothing itself.
//
// The slots hold the type's own functions: installing copies the pointers
// once, on the control side, and adds nothing to the audio path. A slot left
// out (null) keeps what module_init put there. Records that swap a callback
// while they run (a waveform or curve chosen by a parameter) still assign
// that slot themselves.
//
// The designators follow the order of the slots in t_module; the compiler
// rejects them in another order.
#include <cstdint>
#include <cstdio>
#include <new>
#include <type_traits>
#include <utility>

#include "modular/module.h"
#include "modular/record_protocol.h"
#include "platform/os.h"

namespace qvn {

// The callbacks a record type sets; null keeps module_init's default.
struct RecordCallbacks {
    module_process_fn process = nullptr;
    module_process_fn idle_process = nullptr;
    module_tick_fn tick = nullptr;
    module_set_parameter_fn set_parameter = nullptr;
    module_destroy_fn destroy = nullptr;
    module_save_state_fn save_state = nullptr;
    module_load_state_fn load_state = nullptr;
    module_save_part_fn save_part = nullptr;
    module_load_part_fn load_part = nullptr;
    module_get_parameter_fn get_parameter = nullptr;
    module_attach_fn attach = nullptr;
    module_attach_midi_fn attach_midi = nullptr;
    module_attach_outputs_fn attach_outputs = nullptr;
    module_accepts_fn accepts = nullptr;
    module_set_sample_rate_fn set_sample_rate = nullptr;
    module_reset_fn reset = nullptr;
    module_aux_query_1_fn aux_query_1 = nullptr;
    module_aux_query_2_fn aux_query_2 = nullptr;
    module_parameter_changed_fn parameter_changed = nullptr;
    module_notify_fn notify = nullptr;
};

// Puts every non-null slot of `c` into the record's header.
void InstallRecord(t_module* m, const RecordCallbacks& c) noexcept;

// What a record is made of besides its state.
struct RecordDescription {
    const char* factory = "";  // names the maker in messages
    const char* type_key = "";
    int32_t inputs = 0;
    int32_t outputs = 0;
    const char* name = "";  // the instance name
    RecordCallbacks callbacks{};
};

template <class State>
void DestroyRecordState(t_module* m) noexcept {
    module_state_as<State>(m)->~State();
}

template <class State>
State& RecordState(t_module* m) noexcept {
    return *module_state_as<State>(m);
}

// Work on a new state that may fail: allocation (it may throw), or a check
// that returns false once it has said why. Given as the first argument after
// the description, NewRecord runs it on the built state before handing the
// record out.
//
//   qvn::NewRecord<DelayState>({...}, qvn::SetUp{[&](DelayState& s) { s.line.Init(rate, seconds); }});
template <class F>
struct SetUp {
    F run;
};
template <class F>
SetUp(F) -> SetUp<F>;

template <class T>
inline constexpr bool kIsSetUp = false;
template <class F>
inline constexpr bool kIsSetUp<SetUp<F>> = true;

// A record as `description` gives it, whose state is State(args…), behind
// the header, then `set_up` run on the state. A state that needs destroying
// gets DestroyRecordState<State> as its destroy callback unless the
// description names one. Null (nothing leaked) when memory is short, the
// state's constructor or the set-up throws (with a message naming the
// factory), or the set-up returns false.
template <class State, class F, class... Args>
t_module* NewRecord(const RecordDescription& description, SetUp<F> set_up, Args&&... args) {
    // The record does not exist before this call: a state that keeps its
    // record is placed with record_new and gets its slots from InstallRecord.
    static_assert((!std::is_same_v<std::decay_t<Args>, t_module*> && ...), "a state cannot take its own record here");
    t_module* m = record_new(description.factory, sizeof(State), description.inputs, description.outputs,
                             description.type_key, description.name);
    if (!m) return nullptr;
    const auto fail = [&] {
        qvn::os::SayProblem("ERROR %s: out of memory\n", description.factory);
        module_free(m);
        return nullptr;
    };
    try {
        new (module_state(m)) State(std::forward<Args>(args)...);
    } catch (...) {
        return fail();  // no state to destroy: the destroy callback is still module_init's
    }
    if constexpr (!std::is_trivially_destructible_v<State>) m->destroy = DestroyRecordState<State>;
    InstallRecord(m, description.callbacks);
    try {
        if constexpr (std::is_same_v<std::invoke_result_t<F&, State&>, bool>) {
            if (!set_up.run(RecordState<State>(m))) {
                module_free(m);
                return nullptr;
            }
        } else {
            set_up.run(RecordState<State>(m));
        }
    } catch (...) {
        return fail();
    }
    return m;
}

// The same with nothing to set up.
template <class State, class... Args>
    requires(!(kIsSetUp<std::decay_t<Args>> || ...))
t_module* NewRecord(const RecordDescription& description, Args&&... args) {
    return NewRecord<State>(description, SetUp{[](State&) noexcept {}}, std::forward<Args>(args)...);
}

// A sample rate every coefficient can be computed from; false with a message.
bool RecordRateUsable(const char* who, float rate);

// The construction text "rate block name" with a usable rate.
bool ReadRateBlockName(const char* who, const char* text, float& rate, char (&name)[64]);

// NewRecord from the construction text "rate block name": null (with a
// message) for a malformed text or an unusable rate; `rate` is the text's,
// read before the state is built, so a set-up among `args` may read it.
// The description's name is the text's.
template <class State, class... Args>
t_module* NewRecordFromText(const char* text, RecordDescription description, float& rate, Args&&... args) {
    char name[64] = {0};
    if (!ReadRateBlockName(description.factory, text, rate, name)) return nullptr;
    description.name = name;
    return NewRecord<State>(description, std::forward<Args>(args)...);
}

}  // namespace qvn
