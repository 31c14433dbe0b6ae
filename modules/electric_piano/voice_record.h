#pragma once
// The module record around an electric-piano voice kernel: ports, the
// voice's plain float parameters (registered in id order, so the engine's
// default set-parameter, state writer and state reader handle them), the
// MIDI input for the sustain pedal, and the callbacks. Shared by the three
// voice types; each type's file supplies a traits class:
//
//   struct Traits {
//       using Kernel = ...;                            // Init, SetParameter, Process, ...
//       static constexpr int kParameterCount, kInputs;
//       static constexpr const char* kWho;             // factory name for messages
//       static const qvn::electric_piano::VoiceParameterInfo& Info(int index);
//       static bool InitKernel(Kernel& k, float rate); // false: no module
//       static Kernel Construct();                     // the kernel, before Init
//   };
//
// Inputs: 1 gate, 2 pitch (octaves), 3 velocity (-1..1), further inputs
// unused. Outputs: 1 audio, 2 a copy of the gate.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/voice_parameter.h"
#include "modules/electric_piano/pedal_input.h"
#include "parameters/direct_parameter.h"
#include "platform/os.h"

namespace qvn::electric_piano {

template <class Traits>
struct VoiceRecordState {
    VoiceRecordState() : voice(Traits::Construct()) {}

    PedalInput pedal;
    typename Traits::Kernel voice;
    DirectParameter params[Traits::kParameterCount];
    bool parked = false;  // switched off: out of the chunk loop until switched on
};

template <class Traits>
class VoiceRecord {
public:
    using State = VoiceRecordState<Traits>;

    // "rate block name": returns the record, or null (with a message) for a
    // malformed text or a kernel that cannot be built.
    static t_module* Create(const char* construction) noexcept {
        float rate = 0.0f;
        // Every record of these types carries the type text "electric_piano".
        t_module* m = qvn::NewRecordFromText<State>(construction,
                                                    {.factory = Traits::kWho,
                                                     .type_key = "electric_piano",
                                                     .inputs = Traits::kInputs,
                                                     .outputs = 2,
                                                     .callbacks = {.process = Process,
                                                                   .attach = Attach,
                                                                   .accepts = Accepts,
                                                                   .reset = Reset,
                                                                   .parameter_changed = ParameterChanged}},
                                                    rate, qvn::SetUp{[&rate](State& s) {
                                                        if (Traits::InitKernel(s.voice, rate)) return true;
                                                        qvn::os::SayProblem("ERROR %s: cannot build the voice\n",
                                                                            Traits::kWho);
                                                        return false;
                                                    }});
        if (!m) return nullptr;
        State* s = module_state_as<State>(m);
        for (int i = 0; i < Traits::kParameterCount; ++i) {
            const VoiceParameterInfo& info = Traits::Info(i);
            InitParameter(s->params[i], info, rate, info.id, info.name);
            module_register_parameter(m, &s->params[i], 0);  // tells ParameterChanged, cause 0
        }
        return m;
    }

private:

    static void ParameterChanged(t_module* m, int32_t id, int32_t /*cause*/) {
        State* s = module_state_as<State>(m);
        if (id >= 1 && id <= Traits::kParameterCount) s->voice.SetParameter(id, s->params[id - 1].value);
        Unpark(m, s);
    }

    // A parked record that is switched on again rejoins the chunk loop.
    static void Unpark(t_module* m, State* s) {
        if (s->parked && s->voice.IsOn()) {
            s->parked = false;
            module_set_processable(m, true);
        }
    }

    static void Reset(t_module* m) {
        State* s = module_state_as<State>(m);
        s->voice.Reset();
        Unpark(m, s);
    }

    static int32_t Accepts(t_module* m, int32_t kind) {
        return kind == ATTACH_MIDI_INPUT ? module_state_as<State>(m)->pedal.Accepts() : 0;
    }

    static int32_t Attach(t_module* m, int32_t kind, ...) {
        if (kind != ATTACH_MIDI_INPUT) return 0;
        va_list args;
        va_start(args, kind);
        t_midi_input* midi = va_arg(args, t_midi_input*);
        va_end(args);
        module_state_as<State>(m)->pedal.Attach(midi);
        return 1;
    }

    // The block rendered into the output buffer.
    static void Process(t_module* m, int32_t frames) {
        State* s = module_state_as<State>(m);
        const float* gate = module_input_buffer(m, 1);
        const float* pitch = module_input_buffer(m, 2);
        const float* velocity = module_input_buffer(m, 3);
        float* out = module_output_buffer(m, 1);
        float* gate_out = module_output_buffer(m, 2);
        if (frames <= 0 || !gate || !pitch || !velocity || !out || !gate_out) return;
        const size_t n = static_cast<size_t>(frames);
        if (!s->voice.IsOn()) {
            // The model switched off: silent outputs, zeroed once. Nothing
            // changes them until it is switched on again, so it leaves the
            // chunk loop (the other model of the voice plays meanwhile).
            // Only whole zeroed buffers may be left alone: a port pointed
            // elsewhere gets zeros for this chunk and keeps the record running.
            const bool audio_zeroed = module_silence_output(m, 1);
            const bool gate_zeroed = module_silence_output(m, 2);
            if (!audio_zeroed) std::memset(out, 0, n * sizeof(float));
            if (!gate_zeroed) std::memset(gate_out, 0, n * sizeof(float));
            if (audio_zeroed && gate_zeroed) {
                s->parked = true;
                module_set_processable(m, false);
            }
            return;
        }
        // The gate copy is skipped where nothing reads it (unconnected).
        if (module_output_read(m, 2) && gate_out != gate) std::memmove(gate_out, gate, n * sizeof(float));
        s->voice.SetSustain(s->pedal.Down());
        s->voice.Process(gate, pitch, velocity, out, n);
    }
};

}  // namespace qvn::electric_piano
