/*
 * Fills one output with low-pass filtered noise. The noise kernel makes and filters the samples
 * and calls back into Process when it needs a cutoff, which comes from a smoothed parameter and
 * its octave companion. Its counter decides when the next cutoff is due, so Reset and a state load
 * set it to 0 to bring that forward.
 */
#include "modules/analog/zb_noise.h"

#include <algorithm>
#include <new>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/analog/dsp/analog_noise.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

namespace qvn::analog {
namespace {

constexpr char kFactory[] = "create_zb_noise";
constexpr int32_t kCutoffId = 2;
constexpr int32_t kStateLoad = 1;

struct State {
    Parameter_T<LinearDriver, ParameterIntValue> on_off;
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> cutoff;
    FilteredNoise noise;
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

void Process(t_module* m, int32_t frames) {
    State& s = S(m);
    float* out = module_output_buffer(m, 1);
    if (!out || frames <= 0) return;
    if (s.on_off.OldSchoolIntValue() == 0) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    // Both ramps step once per call, so their glides are counted in cutoff updates. A ramp at 1000
    // Hz with a companion of 1 octave returns 2000 Hz.
    s.noise.Process(out, frames, [&s] {
        t_smooth_var& companion = s.cutoff.AutoModulator().ramp;
        s.cutoff.Ramp().Advance();
        companion.Advance();
        return s.cutoff.Ramp().current * fast_exp2(companion.current);
    });
}

void Reset(t_module* m) {
    State& s = S(m);
    // The ramp is settled first, so that it agrees with the coefficient taken from the parameter
    // below.
    s.cutoff.Ramp().Snap();
    s.noise.counter = 0;
    s.noise.b = s.noise.Coefficient(s.cutoff.InternalValue());  // the companion joins at the next update
    s.noise.y = 0.0f;
}

// A loaded cutoff is taken at the next frame, not at the next regular update.
void ParameterChanged(t_module* m, int32_t id, int32_t cause) {
    if (cause == kStateLoad && id == kCutoffId) S(m).noise.counter = 0;
}

}  // namespace

float zb_noise_coefficient(t_module* m) noexcept { return S(m).noise.b; }
// Replaces the seed that creation derived from the module's name.
void zb_noise_seed(t_module* m, uint32_t seed) noexcept { S(m).noise.random.Seed(seed); }

}  // namespace qvn::analog

using namespace qvn::analog;

t_module* create_zb_noise(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>(
        {.factory = kFactory,
         .type_key = ZbNoiseType::kTypeKey,
         .inputs = ZbNoiseType::kInputs,
         .outputs = ZbNoiseType::kOutputs,
         .name = text.name,
         .callbacks = {.process = Process, .reset = Reset, .parameter_changed = ParameterChanged}});
    if (!m) return nullptr;
    State& s = qvn::RecordState<State>(m);
    s.on_off.Init(0xffff, 0.0f, 1.0f, 0.0f, "on_off", 0);
    s.cutoff.InitSmooth(kCutoffId, 20.0f, 22000.0f, 22000.0f, 40, "cutoff", 0);
    s.noise.sample_rate = text.sample_rate;
    // Uses the cutoff's starting value from its initialisation above; the two numbers have to be
    // kept equal.
    s.noise.b = s.noise.Coefficient(22000.0f);
    // Seeding from the name makes the noise repeatable: the same name starts the same sequence.
    s.noise.random.Seed(seed_from_name(text.name));
    module_register_parameter(m, &s.on_off, 0);
    module_register_parameter(m, &s.cutoff, 0);
    return m;
}
