// The continuous MIDI controller sources: `mod_wheel` (controller 1),
// `breath_ctrl` (controller 2), `after_touch` (channel pressure), each 0..1,
// and `pitch_wheel` (-1..1, 0 at rest). Each glides to a new controller value
// over a fixed ramp. All four write their state block under the type
// "mod_wheel" (with an empty body).
#include <cstdint>
#include <new>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/midi_keyboard.h"
#include "parameters/smooth_var.h"

namespace {

enum class Controller { kModulation, kBreath, kPressure, kPitchBend };

constexpr int32_t kRampLength = 1000;

struct ControllerState : MidiChannelBinding {
    float sample_rate = 0.0f;
    Controller source = Controller::kModulation;
    t_smooth_var ramp{0.0f, 0.0f, 0.0f, 0, kRampLength};
    int32_t last_raw = 0;

    // The controller's value now; the last one seen while no tracker is there.
    int32_t Raw() const {
        const t_midi_channel_state* t = Tracker();
        if (!t) return last_raw;
        switch (source) {
            case Controller::kModulation: return static_cast<int32_t>(t->modulation);
            case Controller::kBreath: return static_cast<int32_t>(t->breath);
            case Controller::kPressure: return static_cast<int32_t>(t->pressure);
            case Controller::kPitchBend: return static_cast<int32_t>(t->pitch_bend);
        }
        return last_raw;
    }

    float Map(int32_t v) const {
        if (source != Controller::kPitchBend) return static_cast<float>(v) * 0.007874016f;
        // Both ends reach full scale: 0 gives -1, 16383 gives 1, 8192 gives 0.
        if (v > 8192) return static_cast<float>(v) * 0.00012208521f - 1.0001220703125f;
        return static_cast<float>(v) * (1.0f / 8192.0f) - 1.0f;
    }

    void Retarget(int32_t v) {
        ramp.SetTarget(Map(v));
        last_raw = v;
    }
};

ControllerState& StateOf(t_module* m) { return *static_cast<ControllerState*>(module_state_as<MidiChannelBinding>(m)); }

void ControllerProcess(t_module* m, int32_t n) {
    if (n <= 0) return;
    ControllerState& s = StateOf(m);
    float* out = module_output_buffer(m, 1);
    const int32_t v = s.Raw();
    int32_t j = 0;
    if (s.source == Controller::kPitchBend) {
        if (v != s.last_raw) s.Retarget(v);
    } else {
        // The sample that sees a new value still writes the old one.
        if (v == s.last_raw) {
            s.ramp.Advance();
        } else {
            s.Retarget(v);
        }
        if (out) out[0] = s.ramp.current;
        j = 1;
    }
    for (; j < n; ++j) {
        s.ramp.Advance();
        if (out) out[j] = s.ramp.current;
    }
}

void ControllerTick(t_module* m) { ControllerProcess(m, 1); }

t_module* CreateController(const char* factory, Controller source, const char* construction) {
    qvn::analog::KeyboardConstruction text;
    if (!qvn::analog::read_controller_construction(factory, construction, text)) return nullptr;
    t_module* m =
        qvn::NewRecord<ControllerState>({.factory = factory,
                                         .type_key = "mod_wheel",
                                         .inputs = 0,
                                         .outputs = 1,
                                         .name = text.name,
                                         .callbacks = {.process = ControllerProcess, .tick = ControllerTick}});
    if (!m) return nullptr;
    ControllerState* s = &qvn::RecordState<ControllerState>(m);
    s->Choose(factory, text.second, text.channel);
    s->sample_rate = text.sample_rate;
    s->source = source;
    // The pitch wheel glides over 20 ms; the others over a fixed 1000 samples.
    // The last value seen starts as the one the output's 0 stands for: for
    // the pitch wheel its rest position, so that a wheel held fully down from
    // the start is not taken for one that never moved.
    if (source == Controller::kPitchBend) {
        s->ramp.length = record_truncate(static_cast<double>(text.sample_rate) * 0.02, 0, INT32_MAX);
        s->last_raw = 8192;
    }
    midi_channel_binding_install(m);
    return m;
}

}  // namespace

t_module* create_mod_wheel(const char* construction) {
    return CreateController("create_mod_wheel", Controller::kModulation, construction);
}

t_module* create_breath_ctrl(const char* construction) {
    return CreateController("create_breath_ctrl", Controller::kBreath, construction);
}

t_module* create_after_touch(const char* construction) {
    return CreateController("create_after_touch", Controller::kPressure, construction);
}

t_module* create_pitch_wheel(const char* construction) {
    return CreateController("create_pitch_wheel", Controller::kPitchBend, construction);
}
