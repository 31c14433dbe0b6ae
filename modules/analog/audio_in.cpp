// `audio_in`: the host's first input channel as one mono signal. The synth
// attaches the block's input source before every block (attach kind 2), so
// each block reads from its own first sample and the chunks of a block
// follow one another.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <istream>
#include <new>
#include <string>

#include "modular/audio_in_source.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"

namespace {

constexpr char kFactory[] = "create_audio_in";

// The source and the cursor are set together by AudioInAttach; both must be non-null for the
// render callbacks to read anything, otherwise they write silence.
struct AudioInState {
    float sample_rate;
    float* read_cursor;  // handed out by the source
    AudioInSource* source;  // not owned
};

AudioInState& StateOf(t_module* m) { return *module_state_as<AudioInState>(m); }

// Single-frame counterpart of AudioInProcess, with the same source and cursor and the same
// fallback to silence; it fills just the first element of the output buffer.
void AudioInTick(t_module* m) {
    AudioInState& s = StateOf(m);
    float* out = m->buffer_table[0].buffer;
    if (s.source && s.read_cursor)
        s.source->ReadMonoSample(s.read_cursor, out);
    else
        out[0] = 0.0f;
}

void AudioInProcess(t_module* m, int32_t frames) {
    // A negative count must not get past here: cast to size_t for the memset it would become a
    // huge length.
    if (frames <= 0) return;
    AudioInState& s = StateOf(m);
    float* out = m->buffer_table[0].buffer;
    // A block without input reads silence, never the previous chunk.
    if (s.source && s.read_cursor)
        s.source->ReadMono(s.read_cursor, out, frames);
    else
        std::memset(out, 0, static_cast<size_t>(frames) * sizeof(float));
}

int32_t AudioInSetParameter(t_module*, param_message* msg) {
    record_message_value(msg);  // releases what the message owns
    return 0;
}

int32_t AudioInGetParameter(t_module* m, int32_t id, param_message* out) {
    record_answer(m, id, 0, out);
    return 1;
}

int32_t AudioInAccepts(t_module*, int32_t kind) { return kind == ATTACH_AUDIO_INPUT; }

// The kind is checked before the variadic argument is touched, because the type of that argument
// depends on the kind and reading it as the wrong type is undefined behaviour. Returns 1 when the
// attachment is taken, 0 when it is refused.
int32_t AudioInAttach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_AUDIO_INPUT) return 0;
    va_list args;
    va_start(args, kind);
    // The caller must pass the pointer as an intptr_t, since that is the type va_arg reads here.
    auto* source = reinterpret_cast<AudioInSource*>(va_arg(args, intptr_t));
    va_end(args);
    AudioInState& s = StateOf(m);
    s.source = source;
    // A null source detaches the input: the cursor is cleared with it, so no cursor of an earlier
    // source outlives it.
    s.read_cursor = source ? source->Begin() : nullptr;
    return 1;
}

void AudioInSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

}  // namespace

// Returns null when the construction text cannot be read; no record has been created by then.
t_module* create_audio_in(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, false, text)) return nullptr;
    return qvn::NewRecord<AudioInState>({.factory = kFactory,
                                         .type_key = "audio_in",
                                         .inputs = 0,
                                         .outputs = 1,
                                         .name = text.name,
                                         .callbacks = {.process = AudioInProcess,
                                                       .tick = AudioInTick,
                                                       .set_parameter = AudioInSetParameter,
                                                       .save_state = record_save_nothing,
                                                       .load_state = record_load_nothing,
                                                       .get_parameter = AudioInGetParameter,
                                                       .attach = AudioInAttach,
                                                       .accepts = AudioInAccepts,
                                                       .set_sample_rate = AudioInSetSampleRate}},
                                        text.sample_rate, nullptr, nullptr);
}
