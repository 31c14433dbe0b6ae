#pragma once
// The plain module records of the effect family (tremolos, phaser,
// distortion): the record's own state is one C++ object placed behind the
// header, destroyed by the record's destroy callback. The factories read
// their construction text with construction_scan and build the record here.
#include <algorithm>
#include <cstdint>
#include <new>

#include "modular/module.h"
#include "modular/wires.h"

namespace qvn::effects {

template <class State>
void DestroyEffectState(t_module* m) {
    module_state_as<State>(m)->~State();
}

// A record with the given ports whose state is a default-constructed State;
// the type text and instance name are set. Null (and nothing leaked) when
// memory is short.
template <class State>
t_module* NewEffectRecord(int32_t inputs, int32_t outputs, const char* type_text, const char* name) {
    t_module* m = module_alloc(sizeof(State));
    if (!m) return nullptr;
    module_init(m, inputs, outputs);
    try {
        new (module_state(m)) State();
    } catch (...) {
        module_free(m);
        return nullptr;
    }
    m->destroy = DestroyEffectState<State>;
    if (!module_set_type_key(m, type_text) || !module_set_instance_name(m, name)) {
        module_free(m);
        return nullptr;
    }
    return m;
}

template <class State>
State& EffectState(t_module* m) noexcept {
    return *module_state_as<State>(m);
}

inline float Clamp(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace qvn::effects
