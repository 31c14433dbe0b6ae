#pragma once
// The plain module records of the effect family (tremolos, phaser,
// distortion): the record's own state is one C++ object placed behind the
// header, destroyed by the record's destroy callback. The factories read
// their construction text with construction_scan and build the record here.
#include <cstdint>
#include <cstdio>
#include <new>

#include "modular/catalog_construction.h"
#include "modular/module.h"
#include "modular/record_protocol.h"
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
    t_module* m = record_new(type_text, sizeof(State), inputs, outputs, type_text, name);
    if (!m) return nullptr;
    try {
        new (module_state(m)) State();
    } catch (...) {
        module_free(m);
        return nullptr;
    }
    m->destroy = DestroyEffectState<State>;
    return m;
}

template <class State>
State& EffectState(t_module* m) noexcept {
    return *module_state_as<State>(m);
}

// A sample rate every coefficient can be computed from; false with a message.
inline bool EffectRateUsable(const char* who, float rate) {
    if (rate >= 1.0f && rate <= 1.0e7f) return true;
    std::fprintf(stderr, "ERROR %s: sample rate %g out of range\n", who, static_cast<double>(rate));
    return false;
}

// The construction text "rate block name" with a usable rate.
inline bool ReadEffectText(const char* who, const char* text, float& rate, char (&name)[64]) {
    int block = 0;
    return construction_scan(who, text, 3, "%f %d %63s", &rate, &block, name) && EffectRateUsable(who, rate);
}

// A record built from the construction text "rate block name": null (with a
// message) for a malformed text or an unusable rate; `rate` is the text's.
template <class State>
t_module* NewEffectRecordFromText(const char* who, const char* text, int32_t inputs, int32_t outputs,
                                  const char* type_text, float& rate) {
    char name[64] = {0};
    if (!ReadEffectText(who, text, rate, name)) return nullptr;
    return NewEffectRecord<State>(inputs, outputs, type_text, name);
}

inline float Clamp(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace qvn::effects
