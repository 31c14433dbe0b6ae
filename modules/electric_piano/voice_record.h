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
#include <new>

#include "modular/fast_paths.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/voice_parameter.h"
#include "parameters/direct_parameter.h"

namespace qvn::electric_piano {

// A tine or reed voice the voice bank runs in its own loop: the record stays
// in the graph for its parameters, its inputs and the pedal, and leaves the
// chunk loop. `block` renders the record's next block from its inputs and
// tells where its samples lie (null: the model is switched off, silent).
struct BankModel {
    t_module* record = nullptr;
    const float* (*block)(t_module* record, uint32_t frames) noexcept = nullptr;
};

// Given a tine or reed voice record whose outputs only `reader` reads (the
// gate copy unread, every port bound): takes it out of the chunk loop and
// returns how the bank runs it; any other module (or null): an empty model.
// Made on the control side while the graph is built; a graph is freed
// whole, so neither side outlives the other.
BankModel BankTine(t_module* m, const t_port* reader) noexcept;
BankModel BankReed(t_module* m, const t_port* reader) noexcept;

// What a banked record's block reads besides its voice, taken again only
// when the record's buffer table was built again (every build counts), and
// the pedal's channel. The gate and pitch signals, where their source
// counts its writes (the keyboard), with the counts seen at the last block
// served from the samples ahead whose checks passed: unchanged counts, the
// same inputs, and the kernel need not look at them again (a fast path).
struct VoicePorts {
    uint32_t builds = 0;
    bool counted = false;  // both signals counted their writes when the counts were taken
    // Never null once taken; a signal never counted stands for one that is
    // not its entry's buffer.
    const t_signal* gate_signal = nullptr;
    const t_signal* pitch_signal = nullptr;
    uint32_t gate_writes = 0;
    uint32_t pitch_writes = 0;
    const float* gate = nullptr;
    const float* pitch = nullptr;
    const float* velocity = nullptr;
    float* out = nullptr;
    t_midi_input* midi = nullptr;  // borrowed from the synth
    int channel = 0;               // 0..15, 16 = omni
    char pad[52] = {};             // the voice after it begins on a line of its own
};
static_assert(sizeof(VoicePorts) == 128);

template <class Traits>
struct VoiceRecordState {
    VoiceRecordState() : voice(Traits::Construct()) {}

    // The state begins on a cache line, and so does the voice (what a small
    // block reads of it sits on whole lines).
    VoicePorts ports;
    typename Traits::Kernel voice;
    DirectParameter params[Traits::kParameterCount];
    bool parked = false;  // switched off: out of the chunk loop until switched on
    bool banked = false;  // run by a voice bank: never in the chunk loop
};

template <class Traits>
class VoiceRecord {
public:
    using State = VoiceRecordState<Traits>;

    // "rate block name": returns the record, or null (with a message) for a
    // malformed text or a kernel that cannot be built.
    static t_module* Create(const char* construction) noexcept {
        float rate = 0.0f;
        int block = 0;
        char name[64] = {0};
        if (!construction || std::sscanf(construction, "%f %d %63s", &rate, &block, name) != 3 || !(rate > 0.0f) ||
            rate > 1.0e7f) {
            std::fprintf(stderr, "ERROR %s: malformed construction text '%s'\n", Traits::kWho,
                         construction ? construction : "(null)");
            return nullptr;
        }
        // Every record of these types carries the type text "electric_piano".
        t_module* m = qvn::NewRecord<State>({.factory = Traits::kWho,
                                             .type_key = "electric_piano",
                                             .inputs = Traits::kInputs,
                                             .outputs = 2,
                                             .name = name,
                                             .callbacks = {.process = Process,
                                                           .attach = Attach,
                                                           .accepts = Accepts,
                                                           .reset = Reset,
                                                           .parameter_changed = ParameterChanged}});
        if (!m) return nullptr;
        State* s = module_state_as<State>(m);
        if (!Traits::InitKernel(s->voice, rate)) {
            std::fprintf(stderr, "ERROR %s: cannot build the voice\n", Traits::kWho);
            module_free(m);
            return nullptr;
        }
        m->keeps_midi_input = 1;  // reads only the sustain of the channel it was attached with
        for (int i = 0; i < Traits::kParameterCount; ++i) {
            const VoiceParameterInfo& info = Traits::Info(i);
            DirectParameter& p = s->params[i];
            p.id = info.id;
            p.name = info.name;
            p.min = info.min;
            p.max = info.Max(rate);
            p.value = info.Clamp(info.default_value, rate);
            p.changed = true;
            module_register_parameter(m, &p, 0);  // tells ParameterChanged, cause 0
        }
        return m;
    }

    // The kernel inside a record this class made.
    static typename Traits::Kernel& Voice(t_module* m) noexcept { return module_state_as<State>(m)->voice; }

private:

    static void ParameterChanged(t_module* m, int32_t id, int32_t /*cause*/) {
        State* s = module_state_as<State>(m);
        if (id >= 1 && id <= Traits::kParameterCount) s->voice.SetParameter(id, s->params[id - 1].value);
        Unpark(m, s);
    }

    // A parked record that is switched on again rejoins the chunk loop.
    static void Unpark(t_module* m, State* s) {
        if (s->parked && !s->banked && s->voice.IsOn()) {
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
        return kind == ATTACH_MIDI_INPUT ? module_state_as<State>(m)->ports.channel + 1 : 0;
    }

    static int32_t Attach(t_module* m, int32_t kind, ...) {
        if (kind != ATTACH_MIDI_INPUT) return 0;
        VoicePorts& p = module_state_as<State>(m)->ports;
        va_list args;
        va_start(args, kind);
        p.midi = va_arg(args, t_midi_input*);
        va_end(args);
        if (p.midi) p.channel = midi_input_get_omni(p.midi) ? kMidiOmniTracker : midi_input_get_channel(p.midi);
        return 1;
    }

    static bool SustainDown(const VoicePorts& p) {
        if (!p.midi || p.channel < 0 || p.channel >= kMidiTrackers) return false;
        const t_midi_channel_state* tracker = p.midi->trackers[p.channel];
        return tracker && tracker->sustain != 0;
    }

    // Stands for a signal whose count tells nothing (never counted).
    static inline const t_signal kUnwatched{};

    // A signal that is the entry's own (or kUnwatched), with a count that
    // differs from its present one (nothing seen yet).
    static const t_signal* Watched(const t_module* m, int32_t i, uint32_t& writes) {
        const t_buffer_entry& entry = m->buffer_table[i - 1];
        const t_signal* signal = entry.signal && entry.buffer && entry.signal->buffer == entry.buffer ? entry.signal
                                                                                                      : &kUnwatched;
        writes = signal->writes - 1;
        return signal;
    }

    static void TakePorts(t_module* m, VoicePorts& p) {
        p.builds = m->table_builds;
        p.gate = module_input_buffer(m, 1);
        p.pitch = module_input_buffer(m, 2);
        p.velocity = module_input_buffer(m, 3);
        p.out = module_output_buffer(m, 1);
        p.gate_signal = Watched(m, 1, p.gate_writes);
        p.pitch_signal = Watched(m, 2, p.pitch_writes);
        p.counted = false;
    }

    // Whether gate and pitch hold what they held at the last served block
    // whose checks passed: every part is read, and one test decides.
    static bool AsBefore(const VoicePorts& p) {
        const uint32_t moved = (p.gate_signal->writes ^ p.gate_writes) | (p.pitch_signal->writes ^ p.pitch_writes);
        return p.counted & (moved == 0);
    }

    // After a served block: the counts its checks passed at.
    static void Seen(VoicePorts& p, bool as_before) {
        if (!as_before) {
            p.gate_writes = p.gate_signal->writes;
            p.pitch_writes = p.pitch_signal->writes;
            p.counted = p.gate_signal->counted && p.pitch_signal->counted;
        }
    }

    // The record's audio output is read by `reader` alone.
    static bool OnlyReader(const t_module* m, const t_port* reader) {
        const t_port* out = m->n_outputs >= 1 && m->outputs ? m->outputs[0] : nullptr;
        if (!out || !reader || !out->signal || reader->signal != out->signal || out->signal->unread) return false;
        bool seen = false;
        for (const t_port_node* n = out->joined; n; n = n->next) {
            if (n->port == reader)
                seen = true;
            else if (n->port != out)
                return false;
        }
        return seen;
    }

public:
    // See BankTine.
    static BankModel Bank(t_module* m, const t_port* reader) noexcept {
        if (!m || m->process != Process) return {};
        if (!module_input_buffer(m, 1) || !module_input_buffer(m, 2) || !module_input_buffer(m, 3) ||
            !module_output_buffer(m, 1) || !module_output_buffer(m, 2) || module_output_read(m, 2) ||
            !OnlyReader(m, reader))
            return {};
        State* s = module_state_as<State>(m);
        s->banked = true;
        s->parked = false;
        s->ports.builds = m->table_builds - 1;  // taken at the first block
        module_set_processable(m, false);
        return {m, Block};
    }

private:
    static void Process(t_module* m, int32_t frames) { Render(m, frames); }

    // A block for the bank: where its samples lie, the record's output
    // buffer or the samples the kernel rendered ahead (null: switched off).
    static const float* Block(t_module* m, uint32_t frames) noexcept {
        State* s = module_state_as<State>(m);
        if (!s->voice.IsOn()) return nullptr;
        VoicePorts& p = s->ports;
        if (m->table_builds != p.builds) [[unlikely]] TakePorts(m, p);
        const bool as_before = AsBefore(p) && qvn::FastPaths();
        if (const float* served = s->voice.ServeInPlace(p.gate, p.pitch, frames, as_before)) {
            Seen(p, as_before);
            return served;
        }
        s->voice.SetSustain(SustainDown(p));
        return s->voice.ProcessInPlace(p.gate, p.pitch, p.velocity, p.out, frames);
    }

    // The block rendered into the output buffer.
    __attribute__((noinline)) static void Render(t_module* m, int32_t frames) {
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
            // Only whole marked buffers may be left alone: a port pointed
            // elsewhere gets zeros for this chunk and keeps the record running.
            const bool audio_marked = module_silence_output(m, 1);
            const bool gate_marked = module_silence_output(m, 2);
            if (!audio_marked) std::memset(out, 0, n * sizeof(float));
            if (!gate_marked) std::memset(gate_out, 0, n * sizeof(float));
            if (audio_marked && gate_marked) {
                s->parked = true;
                module_set_processable(m, false);
            }
            return;
        }
        module_output_written(m, 1);
        // The gate copy is skipped where nothing reads it (unconnected).
        if (module_output_read(m, 2)) {
            module_output_written(m, 2);
            if (gate_out != gate) std::memmove(gate_out, gate, n * sizeof(float));
        }
        s->voice.SetSustain(SustainDown(s->ports));
        s->voice.Process(gate, pitch, velocity, out, n);
    }
};

}  // namespace qvn::electric_piano
