/*
 * Applies a modulated level and pan to one audio input and writes a left and a right output. At
 * the start of a block Process turns the parameters into a level, a pan and a set of modulation
 * amounts, and hands them with the input buffers to the amp kernel. Two fields avoid clearing
 * silent outputs again and again: zeroed_frames while switched off, and processed while the module
 * is stopped. The kernel is initialised after the parameters because it starts from their level
 * and pan.
 */
#include "modules/analog/zb_amp.h"

#include <algorithm>
#include <new>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/analog/dsp/analog_amp.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::analog {
namespace {

constexpr char kFactory[] = "create_zb_amp";

using LinFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using LinInt = Parameter_T<LinearDriver, ParameterIntValue>;

struct State {
    LinInt on_off;
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> level;
    LinFloat amp_mod_kbd;
    LinInt amp_mod_kbd_inv;
    LinFloat amp_mod_env;
    LinInt amp_mod_env_inv;  // kept and saved; the envelope amount enters squared, so a sign would cancel
    LinFloat amp_mod_lfo;
    LinInt amp_mod_lfo_inv;
    ModulatableParameter<LinFloat> pan_pot;
    LinFloat pan_mod_kbd;
    LinInt pan_mod_kbd_inv;
    LinFloat pan_mod_env;
    LinInt pan_mod_env_inv;
    LinFloat pan_mod_lfo;
    LinInt pan_mod_lfo_inv;
    // Added to the LFO amounts after the sign is applied, so the inversion switches do not turn
    // them: an amount of 0.5, inverted, with a modulator of 0.2 gives -0.3.
    DirectParameter amp_mod_lfo_modulator, pan_mod_lfo_modulator;

    AnalogAmp amp;
    float sample_rate = 44100.0f;
    // How many leading frames of both outputs are already zero while switched off; 0 means they
    // may still hold sound.
    int32_t zeroed_frames = 0;
    // Starts true, so the first Idle call clears the outputs even when no block has been processed
    // yet.
    bool processed = true;
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

float Signed(const LinFloat& amount, const LinInt& inverted) noexcept {
    return inverted.OldSchoolIntValue() > 0 ? -amount.InternalValue() : amount.InternalValue();
}

void Process(t_module* m, int32_t frames) {
    State& s = S(m);
    s.processed = true;
    // Ports are numbered from 1 here: outputs 1 and 2, inputs 1 to 7.
    float* left = module_output_buffer(m, 1);
    float* right = module_output_buffer(m, 2);
    if (!left || !right || frames <= 0) return;
    if (s.on_off.OldSchoolIntValue() == 0) {
        // Clears only when the block is longer than what is already zero: after a 64-frame block,
        // further blocks of 64 skip the fill, while one of 128 clears all 128. This relies on
        // nothing else writing to these buffers in the meantime.
        if (frames > s.zeroed_frames) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
            s.zeroed_frames = frames;
        }
        return;
    }
    // The kernel is about to write sound, so the next switched-off block has to clear again.
    s.zeroed_frames = 0;
    // The level's companion works in octaves: a level of 0.5 with a companion of 1 gives 1.0, with
    // -1 it gives 0.25.
    s.amp.SetLevel(std::max(s.level.InternalValue() * fast_exp2(s.level.AutoModulator().ramp.current), 0.0f));
    // The pan's companion is a plain offset: 0.5 plus 0.7 makes 1.2, which is held at 1.0.
    s.amp.SetPan(std::clamp(s.pan_pot.InternalValue() + s.pan_pot.AutoModulator().ramp.current, 0.0f, 1.0f));
    AmpAmounts a;
    a.level_key = Signed(s.amp_mod_kbd, s.amp_mod_kbd_inv);
    a.level_env = s.amp_mod_env.InternalValue();
    a.level_lfo = Signed(s.amp_mod_lfo, s.amp_mod_lfo_inv) + s.amp_mod_lfo_modulator.value;
    a.pan_key = Signed(s.pan_mod_kbd, s.pan_mod_kbd_inv);
    a.pan_env = Signed(s.pan_mod_env, s.pan_mod_env_inv);
    // The modulator has no bound of its own, so the sum is limited here: an amount of -0.5 with a
    // modulator of 2 gives 1.5, cut to 1.
    a.pan_lfo = std::clamp(Signed(s.pan_mod_lfo, s.pan_mod_lfo_inv) + s.pan_mod_lfo_modulator.value, -1.0f, 1.0f);
    AmpInputs in;
    in.level_key = module_input_buffer(m, 2);
    in.level_env = module_input_buffer(m, 3);
    in.level_lfo = module_input_buffer(m, 4);
    in.pan_key = module_input_buffer(m, 5);
    in.pan_env = module_input_buffer(m, 6);
    in.pan_lfo = module_input_buffer(m, 7);
    s.amp.Process(module_input_buffer(m, 1), in, a, left, right, frames);
}

// Clears the outputs once when the time savers stop the module: the block
// handed over, never more than the buffers hold.
void Idle(t_module* m, int32_t frames) {
    State& s = S(m);
    // Process sets the flag again, so the outputs are cleared on the first idle call after a
    // processed block and later calls return at once.
    if (!s.processed) return;
    s.processed = false;
    float* left = module_output_buffer(m, 1);
    float* right = module_output_buffer(m, 2);
    if (frames <= 0) return;
    if (left) std::fill(left, left + frames, 0.0f);
    if (right) std::fill(right, right + frames, 0.0f);
}

void Reset(t_module* m) {
    State& s = S(m);
    // Starts from the set level and pan without their companions; the next Process call brings
    // those in again.
    s.amp.Reset(s.level.InternalValue(), s.pan_pot.InternalValue());
    s.zeroed_frames = 0;
}

// Must run before the kernel's Init, which reads the level and pan set here.
void InitParameters(State& s) {
    s.on_off.Init(0xffff, 0.0f, 1.0f, 1.0f, "on_off", 0);
    s.level.Init(1, 0.01f, 2.0f, 0.0f, "level", 0);  // below its range: silent until set
    s.amp_mod_kbd.Init(2, 0.0f, 1.0f, 0.0f, "amp_mod_kbd", 0);
    s.amp_mod_kbd_inv.Init(3, 0.0f, 1.0f, 0.0f, "amp_mod_kbd_inv", 0);
    s.amp_mod_env.Init(4, 0.0f, 1.0f, 1.0f, "amp_mod_env", 0);
    s.amp_mod_env_inv.Init(5, 0.0f, 1.0f, 0.0f, "amp_mod_env_inv", 0);
    s.amp_mod_lfo.Init(6, 0.0f, 1.0f, 0.0f, "amp_mod_lfo", 0);
    s.amp_mod_lfo_inv.Init(7, 0.0f, 1.0f, 0.0f, "amp_mod_lfo_inv", 0);
    s.pan_pot.Init(8, 0.0f, 1.0f, 0.5f, "pan_pot", 0);
    s.pan_mod_kbd.Init(9, 0.0f, 1.0f, 0.0f, "pan_mod_kbd", 0);
    s.pan_mod_kbd_inv.Init(10, 0.0f, 1.0f, 0.0f, "pan_mod_kbd_inv", 0);
    s.pan_mod_env.Init(11, 0.0f, 1.0f, 0.0f, "pan_mod_env", 0);
    s.pan_mod_env_inv.Init(12, 0.0f, 1.0f, 0.0f, "pan_mod_env_inv", 0);
    s.pan_mod_lfo.Init(13, 0.0f, 1.0f, 0.0f, "pan_mod_lfo", 0);
    s.pan_mod_lfo_inv.Init(14, 0.0f, 1.0f, 0.0f, "pan_mod_lfo_inv", 0);
    s.amp_mod_lfo_modulator.Init(15, -kUnboundedParameter, kUnboundedParameter, 0.0f, "amp_mod_lfo_modulator");
    s.pan_mod_lfo_modulator.Init(16, -kUnboundedParameter, kUnboundedParameter, 0.0f, "pan_mod_lfo_modulator");
}

}  // namespace

int32_t zb_amp_control_length(t_module* m) noexcept { return S(m).amp.control_length; }

}  // namespace qvn::analog

using namespace qvn::analog;

t_module* create_zb_amp(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>(
        {.factory = kFactory,
         .type_key = ZbAmpType::kTypeKey,
         .inputs = ZbAmpType::kInputs,
         .outputs = ZbAmpType::kOutputs,
         .name = text.name,
         .callbacks = {.process = Process, .idle_process = Idle, .reset = Reset}});
    if (!m) return nullptr;
    State& s = qvn::RecordState<State>(m);
    InitParameters(s);
    s.sample_rate = text.sample_rate;
    // The factor is about 1/441: 44100 Hz gives 100 and 48000 Hz gives 108, the fraction of 108.84
    // being dropped. The sample rate and the factor multiply in double precision, so 44100 does
    // not fall to 99.
    s.amp.Init(record_truncate(text.sample_rate * 0.0022675737, 0, INT32_MAX), s.level.InternalValue(),
               s.pan_pot.InternalValue());
    // The casts give the braced list a single element type; the loop could not deduce one from the
    // different parameter classes.
    for (Parameter* p :
         {static_cast<Parameter*>(&s.on_off), static_cast<Parameter*>(&s.level), static_cast<Parameter*>(&s.amp_mod_kbd),
          static_cast<Parameter*>(&s.amp_mod_kbd_inv), static_cast<Parameter*>(&s.amp_mod_env),
          static_cast<Parameter*>(&s.amp_mod_env_inv), static_cast<Parameter*>(&s.amp_mod_lfo),
          static_cast<Parameter*>(&s.amp_mod_lfo_inv), static_cast<Parameter*>(&s.pan_pot),
          static_cast<Parameter*>(&s.pan_mod_kbd), static_cast<Parameter*>(&s.pan_mod_kbd_inv),
          static_cast<Parameter*>(&s.pan_mod_env), static_cast<Parameter*>(&s.pan_mod_env_inv),
          static_cast<Parameter*>(&s.pan_mod_lfo), static_cast<Parameter*>(&s.pan_mod_lfo_inv),
          static_cast<Parameter*>(&s.amp_mod_lfo_modulator), static_cast<Parameter*>(&s.pan_mod_lfo_modulator)})
        module_register_parameter(m, p, 0);
    return m;
}

t_module* create_zb_amp_zr2(const char* construction) {
    t_module* m = create_zb_amp(construction);
    if (!m) return nullptr;
    State& s = S(m);
    // Runs the kernel's Init a second time with a shorter length, 44 at 44100 Hz. It relies on
    // create_zb_amp having stored the sample rate in the state.
    s.amp.Init(record_truncate(s.sample_rate * 0.001, 0, INT32_MAX), s.level.InternalValue(), s.pan_pot.InternalValue());
    return m;
}
