// Module type "stereo_audio_out": where the instrument's stereo signal leaves
// the graph. The synth attaches the host's output buffers before every block
// (attach kind 3); each chunk is copied to them and the pointers move on, so
// the chunks of a block land one after another.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "parameters/parameter_t.h"

namespace qvn::keyboard {
namespace {

constexpr int kOnId = 1;
constexpr int kOnEchoId = 2;  // the interface reads the switch back under this id

struct StereoAudioOut {
    float sample_rate = 44100.0f;
    float* left = nullptr;
    float* right = nullptr;
    Parameter_T<LinearDriver, ParameterIntValue> on;
    // Per-sample path: a one-pole low-pass near 22 kHz into a soft limiter.
    float c0 = 0.0f;
    float c1 = 0.0f;
    float x_prev[2] = {0.0f, 0.0f};
    float y_prev[2] = {0.0f, 0.0f};
};

StereoAudioOut& State(t_module* m) { return *module_state_as<StereoAudioOut>(m); }

int OnValue(t_module* m) { return static_cast<int>(State(m).on.InternalValue()); }

void Process(t_module* m, int32_t frames) {
    StereoAudioOut& s = State(m);
    if (!s.left || !s.right || frames <= 0) return;
    const size_t n = static_cast<size_t>(frames);
    const float* in_left = module_input_buffer(m, 1);
    const float* in_right = module_input_buffer(m, 2);
    if (OnValue(m) != 0 && in_left && in_right) {
        std::memcpy(s.left, in_left, n * sizeof(float));
        std::memcpy(s.right, in_right, n * sizeof(float));
    } else {
        std::memset(s.left, 0, n * sizeof(float));
        std::memset(s.right, 0, n * sizeof(float));
    }
    s.left += n;
    s.right += n;
}

void Tick(t_module* m) {
    StereoAudioOut& s = State(m);
    if (!s.left || !s.right) return;
    for (int c = 0; c < 2; ++c) {
        float*& out = c == 0 ? s.left : s.right;
        const float* in = module_input_buffer(m, c + 1);
        const float x = in ? in[0] : 0.0f;
        // The limited value feeds back.
        const float y = 0.625f * std::atan(s.c0 * x + s.c0 * s.x_prev[c] - s.c1 * s.y_prev[c]);
        s.x_prev[c] = x;
        s.y_prev[c] = y;
        *out++ = std::fabs(y) > 1e-9f ? y : 0.0f;
    }
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg || msg->param_id != kOnId) return 0;
    float v = 0.0f;
    if (msg->kind == PARAM_OLD_SCHOOL_FLOAT) {
        v = msg->value.as_float;
    } else if (msg->kind == PARAM_OLD_SCHOOL_INT) {
        v = static_cast<float>(msg->value.as_int);
    }
    // Truncated, then clamped by the parameter (NaN counts as 0).
    const float truncated = std::isnan(v) ? 0.0f : std::trunc(v);
    State(m).on.SetInternalValue(truncated);
    if (m->saved && m->gui_writer) m->gui_writer->PostInt(m, kOnEchoId, OnValue(m));
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    if (!out) return 1;
    const bool known = id == kOnId || id == kOnEchoId;
    out->kind = PARAM_OLD_SCHOOL_INT;
    out->param_id = id;
    out->module_id = m->module_id;
    out->value.as_int = known ? OnValue(m) : 0;
    out->owns = 0;
    return known ? 0 : 1;
}

int32_t Accepts(t_module*, int32_t kind) { return kind == ATTACH_AUDIO_OUTPUTS ? 1 : 0; }

void AttachOutputs(t_module* m, float** channels, int32_t count) {
    StereoAudioOut& s = State(m);
    s.left = channels && count >= 1 ? channels[0] : nullptr;
    s.right = channels && count >= 2 ? channels[1] : nullptr;
}

// Kind 3 carries the host's channel array and its channel count.
int32_t Attach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_AUDIO_OUTPUTS) return 0;
    va_list args;
    va_start(args, kind);
    auto** channels = reinterpret_cast<float**>(va_arg(args, intptr_t));
    const intptr_t count = va_arg(args, intptr_t);
    va_end(args);
    AttachOutputs(m, channels, static_cast<int32_t>(count < 0 ? 0 : (count > 2 ? 2 : count)));
    return 1;
}

// The rate and the 22 kHz low-pass's coefficients at it.
void UseRate(StereoAudioOut& s, float rate) {
    s.sample_rate = rate;
    const float w = 138230.078125f / rate;  // 2 pi x 22 kHz over the rate
    s.c0 = w / (2.0f * (2.0f + w));
    s.c1 = (w - 2.0f) / (2.0f + w);
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) UseRate(State(m), static_cast<float>(rate));
}

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_stereo_audio_out(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<StereoAudioOut>(construction,
                                                         {.factory = "create_stereo_audio_out",
                                                          .type_key = "stereo_audio_out",
                                                          .inputs = 2,
                                                          .outputs = 0,
                                                          .callbacks = {.process = Process,
                                                                        .tick = Tick,
                                                                        .set_parameter = SetParameter,
                                                                        .get_parameter = GetParameter,
                                                                        .attach = Attach,
                                                                        .attach_outputs = AttachOutputs,
                                                                        .accepts = Accepts,
                                                                        .set_sample_rate = SetSampleRate}},
                                                         rate);
    if (!m) return nullptr;
    StereoAudioOut* s = &qvn::RecordState<StereoAudioOut>(m);
    UseRate(*s, rate);
    s->on.Init(kOnId, 0.0f, 1.0f, 1.0f, "on", param_display::kOffOn);
    module_register_parameter(m, &s->on, 0);
    return m;
}
