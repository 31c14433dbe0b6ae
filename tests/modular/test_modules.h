#pragma once
// Small record-based modules for the engine tests: a record whose state
// remembers every parameter_changed and set_parameter call, and a GUI writer
// that keeps what it was sent.
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "modular/module.h"
#include "modular/synth_queues.h"
#include "tests/support/module_rig.h"

namespace test_modules {

struct Calls {
    std::vector<std::pair<int, int>> changed;  // (parameter id, cause)
    int set_parameter_calls = 0;
    std::vector<std::string>* destroyed_log = nullptr;  // receives `name` on destroy
    std::string name;  // the header's own name is gone by the time destroy runs
};

inline Calls& CallsOf(t_module* m) { return *module_state_as<Calls>(m); }

inline void RecordChanged(t_module* m, int32_t id, int32_t cause) { CallsOf(m).changed.emplace_back(id, cause); }

inline void DestroyCalls(t_module* m) {
    Calls& calls = CallsOf(m);
    if (calls.destroyed_log) calls.destroyed_log->push_back(calls.name);
    calls.~Calls();
}

// A leaf (or, with children added, a container) that records its calls.
inline t_module* MakeModule(const char* type_key, const char* name, int n_inputs = 0, int n_outputs = 0,
                            std::vector<std::string>* destroyed_log = nullptr) {
    t_module* m = module_alloc(sizeof(Calls));
    module_init(m, n_inputs, n_outputs);
    new (module_state(m)) Calls{};
    CallsOf(m).destroyed_log = destroyed_log;
    CallsOf(m).name = name;
    m->destroy = DestroyCalls;
    m->parameter_changed = RecordChanged;
    module_set_type_key(m, type_key);
    module_set_instance_name(m, name);
    m->saved = 1;
    return m;
}

using xj3test::RecordingWriter;

}  // namespace test_modules
