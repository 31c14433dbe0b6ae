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

#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/voice_parameter.h"
#include "parameters/direct_parameter.h"

namespace qvn::electric_piano {

// A block a record served in place, for the one reader of its audio output
// (the voice mix): where the samples lie, and the reader's count of chunks
// when they were left there. An older count: the record did not serve this
// chunk, and its output buffer holds what it made.
struct HandedBlock {
    const float* samples = nullptr;
    uint32_t chunk = 0;
};

// Where a reader wants a record's served blocks handed over: its slot, its
// count of chunks (counted up after each chunk it reads) and its input port.
// The record hands blocks over only while that port is the one reader of its
// audio output, and writes its output buffer otherwise.
struct HandOff {
    HandedBlock* slot = nullptr;
    const uint32_t* chunks = nullptr;
    const t_port* reader = nullptr;
};

// Given a tine or reed voice record: takes the hand-off and answers true;
// any other module (or null): false. Made on the control side while the
// graph is built; a graph is freed whole, so neither side outlives the other.
bool HandOffTine(t_module* m, const HandOff& to) noexcept;
bool HandOffReed(t_module* m, const HandOff& to) noexcept;

// What a block served from a kernel's samples ahead needs of the record's
// buffer table, taken again only when the table was built again: the first
// cache line in place of the table's lookups (the second is read only at a
// render's first served block).
// Only a rebuilt table is a new table (every build counts), so its build
// count alone tells when to take the ports again. The gate and pitch
// signals, where their sources count writes, with the counts seen at the
// last served block whose checks passed: unchanged counts, the same inputs.
struct ServedPorts {
    uint32_t builds = 0;
    bool usable = false;  // every port bound, and nothing reads the gate copy
    bool counted = false;  // both signals counted their writes when the counts were taken
    // Never null once taken; a signal never counted stands for one that is
    // not its entry's buffer.
    const t_signal* gate_signal = nullptr;
    const t_signal* pitch_signal = nullptr;
    uint32_t gate_writes = 0;
    uint32_t pitch_writes = 0;
    float* out = nullptr;
    t_signal* out_signal = nullptr;
    HandedBlock* slot = nullptr;  // null: served blocks are copied into out
    const uint32_t* chunks = nullptr;
    // The second line: what a block the kernel renders for the slot reads
    // besides, the MIDI input for the pedal among it.
    const float* gate = nullptr;
    const float* pitch = nullptr;
    const float* velocity = nullptr;
    t_midi_input* midi = nullptr;  // borrowed from the synth
    HandOff hand_off;              // as asked for; slot is set while it holds
    int channel = 0;               // 0..15, 16 = omni
    char pad[4] = {};              // the voice after it begins on a line of its own
};
static_assert(offsetof(ServedPorts, gate) == 64 && sizeof(ServedPorts) == 128, "the hot fields on one cache line");

template <class Traits>
struct VoiceRecordState {
    VoiceRecordState() : voice(Traits::Construct()) {}

    // The state begins on a cache line, and so does the voice (what a small
    // block reads of it sits on whole lines).
    ServedPorts ports;
    typename Traits::Kernel voice;
    DirectParameter params[Traits::kParameterCount];
    bool parked = false;           // switched off: out of the chunk loop until switched on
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
        t_module* m = module_alloc(sizeof(State));
        if (!m) return nullptr;
        module_init(m, Traits::kInputs, 2);
        State* s = new (module_state(m)) State();
        m->destroy = Destroy;
        if (!Traits::InitKernel(s->voice, rate)) {
            std::fprintf(stderr, "ERROR %s: cannot build the voice\n", Traits::kWho);
            module_free(m);
            return nullptr;
        }
        m->process = Process;
        m->parameter_changed = ParameterChanged;
        m->reset = Reset;
        m->accepts = Accepts;
        m->attach = Attach;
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
        // Every record of these types carries the type text "electric_piano".
        if (!module_set_type_key(m, "electric_piano") || !module_set_instance_name(m, name)) {
            module_free(m);
            return nullptr;
        }
        return m;
    }

    // The kernel inside a record this class made.
    static typename Traits::Kernel& Voice(t_module* m) noexcept { return module_state_as<State>(m)->voice; }

private:
    static void Destroy(t_module* m) { module_state_as<State>(m)->~State(); }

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
        return kind == ATTACH_MIDI_INPUT ? module_state_as<State>(m)->ports.channel + 1 : 0;
    }

    static int32_t Attach(t_module* m, int32_t kind, ...) {
        if (kind != ATTACH_MIDI_INPUT) return 0;
        ServedPorts& p = module_state_as<State>(m)->ports;
        va_list args;
        va_start(args, kind);
        p.midi = va_arg(args, t_midi_input*);
        va_end(args);
        if (p.midi) p.channel = midi_input_get_omni(p.midi) ? kMidiOmniTracker : midi_input_get_channel(p.midi);
        return 1;
    }

    static bool SustainDown(const ServedPorts& p) {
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

    static void TakePorts(t_module* m, ServedPorts& p) {
        const t_buffer_entry* table = m->buffer_table;
        p.builds = m->table_builds;
        p.gate = module_input_buffer(m, 1);
        p.pitch = module_input_buffer(m, 2);
        p.velocity = module_input_buffer(m, 3);
        p.out = module_output_buffer(m, 1);
        p.out_signal = table && m->n_outputs >= 1 ? table[m->n_inputs].signal : nullptr;
        p.usable = p.gate && p.pitch && p.velocity && p.out && p.out_signal &&
                   module_output_buffer(m, 2) && !module_output_read(m, 2);
        p.gate_signal = p.usable ? Watched(m, 1, p.gate_writes) : &kUnwatched;
        p.pitch_signal = p.usable ? Watched(m, 2, p.pitch_writes) : &kUnwatched;
        p.counted = false;
        const bool hand = p.usable && p.hand_off.slot && p.hand_off.chunks && OnlyReader(m, p.hand_off.reader) &&
                          p.out_signal->buffer == p.out;
        p.slot = hand ? p.hand_off.slot : nullptr;
        p.chunks = hand ? p.hand_off.chunks : nullptr;
    }

public:
    // See HandOffTine: a record of this class takes it (its ports are taken
    // again before the next block).
    static bool HandOff(t_module* m, const qvn::electric_piano::HandOff& to) noexcept {
        if (!m || m->process != Process) return false;
        ServedPorts& p = module_state_as<State>(m)->ports;
        p.hand_off = to;
        p.builds = m->table_builds - 1;
        return true;
    }

private:
    static constexpr bool kServes = requires(typename Traits::Kernel& k) {
        k.ServeInPlace(nullptr, nullptr, size_t{0}, false);
    };

    // Whether gate and pitch hold what they held at the last served block
    // whose checks passed (see ServedPorts): every part is read, and one
    // test decides.
    static bool AsBefore(const ServedPorts& p) {
        const uint32_t moved = (p.gate_signal->writes ^ p.gate_writes) | (p.pitch_signal->writes ^ p.pitch_writes);
        return p.counted & (moved == 0);
    }

    // After a served block: the counts its checks passed at (a signal that
    // counts its writes keeps counting them).
    static void Seen(ServedPorts& p, bool as_before) {
        if (!as_before) {
            const t_signal* const gs = p.gate_signal;
            const t_signal* const ps = p.pitch_signal;
            p.gate_writes = gs->writes;
            p.pitch_writes = ps->writes;
            p.counted = gs->counted && ps->counted;
        }
    }

    // The output buffer holds the block: its mark cleared, as
    // module_output_written does, through the port as taken.
    static void Written(const ServedPorts& p) {
        if (p.out_signal->quiet) p.out_signal->quiet = 0;
    }

    // The block a reader takes from the samples ahead: the output buffer and
    // its mark stay as they were (the mark true of the buffer), as only the
    // reader looks, and it takes the block from here.
    static void Hand(const ServedPorts& p, const float* served) {
        *p.slot = HandedBlock{served, *p.chunks};
        // On their way in while the other voices run, and the next block's
        // for the next chunk.
        __builtin_prefetch(served);
        __builtin_prefetch(served + 16);
        __builtin_prefetch(served + 32);
        __builtin_prefetch(served + 48);
    }

    // Every block of a held voice at small host blocks comes here, and most
    // are served and handed over: that path alone, with nothing to save
    // around calls; everything else goes on out of line.
    static void Process(t_module* m, int32_t frames) {
        if (!m) __builtin_unreachable();  // the synth calls with its record
        if constexpr (kServes) {
            State* s = module_state_as<State>(m);
            ServedPorts& p = s->ports;
            // A slot is taken only for usable ports.
            constexpr int32_t kServed = static_cast<int32_t>(Traits::Kernel::kServedFrames);
            if (m->table_builds == p.builds && p.slot && frames == kServed) {
                const bool as_before = AsBefore(p);
                if (as_before) {
                    if (const float* served = s->voice.ServeAsBefore()) {
                        Hand(p, served);
                        return;
                    }
                }
                Handing(m, as_before);
                return;
            }
        }
        Other(m, frames);
    }

    // A block of the served length for a reader's slot, with the ports as
    // taken: served after the checks, or rendered.
    __attribute__((noinline)) static void Handing(t_module* m, bool as_before) {
        if constexpr (kServes) {
            State* s = module_state_as<State>(m);
            ServedPorts& p = s->ports;
            if (const float* served =
                    s->voice.ServeInPlace(p.gate, p.pitch, Traits::Kernel::kServedFrames, as_before)) {
                Seen(p, as_before);
                Hand(p, served);
                return;
            }
            RenderHanded(m);
        }
    }

    // A block of the served length for a reader's slot that the kernel
    // renders: as Render, with the ports as taken (every one bound, the gate
    // copy unread). A block that begins a render ahead is handed over where
    // it lies; one rendered into the output buffer leaves the slot empty (a
    // block handed over while the reader was switched off would still carry
    // its count).
    static void RenderHanded(t_module* m) {
        if constexpr (kServes) {
            State* s = module_state_as<State>(m);
            ServedPorts& p = s->ports;
            if (!s->voice.IsOn()) {
                p.slot->samples = nullptr;
                Render(m, static_cast<int32_t>(Traits::Kernel::kServedFrames));
                return;
            }
            s->voice.SetSustain(SustainDown(p));
            const float* block =
                s->voice.ProcessInPlace(p.gate, p.pitch, p.velocity, p.out, Traits::Kernel::kServedFrames);
            if (block != p.out) {
                Hand(p, block);
                return;
            }
            p.slot->samples = nullptr;
            Written(p);
        }
    }

    // A block the kernel hands out from samples rendered ahead needs neither
    // the pedal nor the switch (a voice switched off has none).
    __attribute__((noinline)) static void Other(t_module* m, int32_t frames) {
        if constexpr (kServes) {
            State* s = module_state_as<State>(m);
            ServedPorts& p = s->ports;
            if (m->table_builds != p.builds) TakePorts(m, p);
            if (p.usable && frames > 0) {
                const bool as_before = AsBefore(p);
                const size_t n = static_cast<size_t>(frames);
                if (const float* served = s->voice.ServeInPlace(p.gate, p.pitch, n, as_before)) {
                    Seen(p, as_before);
                    if (p.slot) {
                        Hand(p, served);
                        return;
                    }
                    std::memcpy(p.out, served, Traits::Kernel::kServedFrames * sizeof(float));
                    Written(p);
                    return;
                }
            }
            // Not served: the output buffer is the block (and no handed
            // block is left to carry the reader's count).
            if (p.slot) p.slot->samples = nullptr;
        }
        Render(m, frames);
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
