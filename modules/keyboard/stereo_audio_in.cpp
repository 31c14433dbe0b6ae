// Module type "stereo_audio_in": the host's first two input channels brought
// into the graph. The synth attaches the block's input source before every
// block (attach kind 2); each chunk reads from the source's cursor and moves
// it on by exactly the frames read.

#include <cstdarg>
#include <cstring>
#include <istream>
#include <string>

#include "modular/audio_in_source.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/state_text.h"
#include "modular/wires.h"
#include "modules/keyboard/keyboard_io_factories.h"

namespace qvn::keyboard {
namespace {

void Zero(float* out, int32_t frames) {
    if (out && frames > 0) std::memset(out, 0, static_cast<size_t>(frames) * sizeof(float));
}

struct StereoAudioIn {
    float sample_rate;
    AudioInSource* source;
    float* cursor;
};

StereoAudioIn& State(t_module* m) { return *module_state_as<StereoAudioIn>(m); }

void StereoInProcess(t_module* m, int32_t frames) {
    StereoAudioIn& s = State(m);
    float* left = module_output_buffer(m, 1);
    float* right = module_output_buffer(m, 2);
    if (frames <= 0 || !left || !right) return;
    // A source without input in this block (null cursor) reads nothing; the
    // outputs then carry silence instead of the previous chunk.
    if (s.source && s.cursor) {
        s.source->ReadStereo(s.cursor, left, right, frames);
    } else {
        Zero(left, frames);
        Zero(right, frames);
    }
}

void StereoInTick(t_module* m) {
    StereoAudioIn& s = State(m);
    float* left = module_output_buffer(m, 1);
    float* right = module_output_buffer(m, 2);
    if (!left || !right) return;
    if (s.source && s.cursor) {
        s.source->ReadStereoSample(s.cursor, left, right);
    } else {
        left[0] = 0.0f;
        right[0] = 0.0f;
    }
}

int32_t StereoInSetParameter(t_module*, param_message*) { return 0; }

int32_t StereoInSaveState(t_module*, std::ostream&, const char*) { return 0; }

// Older texts may carry pairs; they are read and dropped.
int32_t StereoInLoadState(t_module*, std::istream& in) {
    std::string word;
    while (!state_block_end(in)) {
        if (!state_read_word(in, word) || !state_read_word(in, word)) break;
        if (word == "}") break;  // a key without value: the "}" closes the block
    }
    return 0;
}

int32_t StereoInGetParameter(t_module* m, int32_t id, param_message* out) {
    if (!out) return 1;
    out->kind = PARAM_OLD_SCHOOL_INT;
    out->param_id = id;
    out->module_id = m->module_id;
    out->value.as_int = 0;
    out->owns = 0;
    return 1;
}

int32_t StereoInAccepts(t_module*, int32_t kind) { return kind == ATTACH_AUDIO_INPUT ? 1 : 0; }

int32_t StereoInAttach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_AUDIO_INPUT) return 0;
    va_list args;
    va_start(args, kind);
    auto* source = reinterpret_cast<AudioInSource*>(va_arg(args, intptr_t));
    va_end(args);
    StereoAudioIn& s = State(m);
    s.source = source;
    s.cursor = source ? source->Begin() : nullptr;
    return 1;
}

void StereoInSetSampleRate(t_module* m, int32_t rate) { State(m).sample_rate = static_cast<float>(rate); }

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_stereo_audio_in(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<StereoAudioIn>(construction,
                                                        {.factory = "create_stereo_audio_in",
                                                         .type_key = "stereo_audio_in",
                                                         .inputs = 0,
                                                         .outputs = 2,
                                                         .callbacks = {.process = StereoInProcess,
                                                                       .tick = StereoInTick,
                                                                       .set_parameter = StereoInSetParameter,
                                                                       .save_state = StereoInSaveState,
                                                                       .load_state = StereoInLoadState,
                                                                       .get_parameter = StereoInGetParameter,
                                                                       .attach = StereoInAttach,
                                                                       .accepts = StereoInAccepts,
                                                                       .set_sample_rate = StereoInSetSampleRate}},
                                                        rate);
    if (m) State(m).sample_rate = rate;
    return m;
}
