/*
 * Multiplies a mono signal by a ramped gain. A message changes the amplitude parameter, whose
 * internal value becomes the ramp's target, and the block loop steps the ramp once per sample. The
 * audio loop reads the ramp and not the parameter, so code that changes the amplitude must move
 * the ramp as well.
 */
#include <new>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/analog_records.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_var.h"

// "volume", "slider" and "knob": one mono gain of 0 .. 2 on a square-law
// control that glides over 4000 samples, with a request that brings it to
// unity. "slider" builds the same record and records itself as "volume".
namespace {

constexpr char kFactory[] = "create_volume";
constexpr int32_t kAmplitudeId = 1;
constexpr int32_t kUnityId = 2;

struct VolumeState {
    float sample_rate;
    t_smooth_var ramp;
    Parameter_T<SquareDriver, ParameterFloatValue> amplitude;
};

VolumeState& StateOf(t_module* m) { return *module_state_as<VolumeState>(m); }

void VolumeProcess(t_module* m, int32_t frames) {
    const float* in = m->buffer_table[0].buffer;
    float* out = m->buffer_table[1].buffer;
    t_smooth_var& ramp = StateOf(m).ramp;
    for (int32_t j = 0; j < frames; ++j) {
        // The ramp steps before it is read, so a sample uses the value after its own step.
        ramp.Advance();
        out[j] = ramp.current * in[j] + kRecordDenormalGuard;
    }
}

// A block of one frame, so the ramp moves one step per tick just as it does per sample in a block.
void VolumeTick(t_module* m) { VolumeProcess(m, 1); }

int32_t VolumeSetParameter(t_module* m, param_message* msg) {
    // Read before the id is tested, so what the message owns is released for unknown ids too.
    const float v = record_message_value(msg);
    VolumeState& s = StateOf(m);
    if (msg->param_id == kAmplitudeId) {
        s.amplitude.SetOldSchoolValue(v);
        // The target is read back from the parameter instead of using v, because the ramp works on
        // the internal gain after the square law.
        s.ramp.SetTarget(s.amplitude.InternalValue());
    } else if (msg->param_id == kUnityId) {
        s.ramp.SetTarget(1.0f);
        record_post(m, kAmplitudeId);
    }
    return 0;
}

// Registration (cause 0) and state loads (cause 1) put the gain in place at
// once; any other change glides.
void VolumeParameterChanged(t_module* m, int32_t id, int32_t cause) {
    if (id != kAmplitudeId) return;
    VolumeState& s = StateOf(m);
    if (cause == 0 || cause == 1) {
        s.ramp.Jump(s.amplitude.InternalValue());
    } else {
        s.ramp.SetTarget(s.amplitude.InternalValue());
    }
}

// Touches the ramp alone; the amplitude setting outlives a reset.
void VolumeReset(t_module* m) { StateOf(m).ramp.Snap(); }

}  // namespace

t_module* create_volume(const char* construction) {
    ConstructionText text;
    if (!read_words_with_optional_integer(kFactory, construction, 1, text)) return nullptr;
    t_module* m = qvn::NewRecord<VolumeState>({.factory = kFactory,
                                               .type_key = "volume",
                                               .inputs = 1,
                                               .outputs = 1,
                                               .name = text.name,
                                               .callbacks = {.process = VolumeProcess,
                                                             .tick = VolumeTick,
                                                             .set_parameter = VolumeSetParameter,
                                                             .reset = VolumeReset,
                                                             .parameter_changed = VolumeParameterChanged}});
    if (!m) return nullptr;
    VolumeState* s = &qvn::RecordState<VolumeState>(m);
    s->sample_rate = text.sample_rate;
    // The ramp starts at 0. Registering the parameter below reports it with cause 0, and
    // VolumeParameterChanged then jumps the ramp to the starting amplitude, so the parameter must
    // be initialised before it is registered.
    s->ramp = t_smooth_var{0.0f, 0.0f, 0.0f, 0, kRecordGainRampFrames};
    s->amplitude.Init(kAmplitudeId, 0.0f, 2.0f, text.arguments[0], "amplitude", 10);
    module_register_parameter(m, &s->amplitude, 0);
    return m;
}

// Builds a complete volume record and changes nothing but its type key. If the key cannot be set
// the record is freed here, since the caller receives null and would have no handle left to free
// it with.
t_module* create_knob(const char* construction) {
    t_module* m = create_volume(construction);
    if (m && !module_set_type_key(m, "knob")) {
        module_free(m);
        return nullptr;
    }
    return m;
}
