// `damper`: the sustain pedal (controller 64 at 64 or more) of one MIDI
// channel as a gate, without a ramp.
#include <algorithm>
#include <cstdint>
#include <new>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/midi_keyboard.h"

namespace {

// The binding in the base class supplies the channel state through Tracker; no copy of the pedal
// is kept here.
struct DamperState : MidiChannelBinding {
    float sample_rate = 0.0f;
};

// The pedal is read once per call and the whole chunk filled with it, so a pedal change shows at a
// chunk boundary. Without a channel state the gate stays at 0.
void DamperProcess(t_module* m, int32_t n) {
    float* out = module_output_buffer(m, 1);
    if (!out || n <= 0) return;
    const t_midi_channel_state* t = module_state_as<DamperState>(m)->Tracker();
    std::fill_n(out, n, t && t->sustain ? 1.0f : 0.0f);
}

void DamperTick(t_module* m) { DamperProcess(m, 1); }

}  // namespace

t_module* create_damper(const char* construction) {
    constexpr char kFactory[] = "create_damper";
    qvn::analog::KeyboardConstruction text;
    if (!qvn::analog::read_controller_construction(kFactory, construction, text)) return nullptr;
    t_module* m = qvn::NewRecord<DamperState>({.factory = kFactory,
                                               .type_key = "damper",
                                               .inputs = 0,
                                               .outputs = 1,
                                               .name = text.name,
                                               .callbacks = {.process = DamperProcess, .tick = DamperTick}});
    if (!m) return nullptr;
    DamperState* s = &qvn::RecordState<DamperState>(m);
    // The channel is chosen before midi_channel_binding_install runs on the module, so the binding
    // already has its channel when it is installed.
    s->Choose(kFactory, text.second, text.channel);
    s->sample_rate = text.sample_rate;
    midi_channel_binding_install(m);
    return m;
}
