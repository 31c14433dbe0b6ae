/*
 * Runs a wave-guide network as the state of a module and gives such modules a common set of
 * callbacks. NewResonatorRecord ties a network builder, a process function and these callbacks
 * into one record; create_resonator uses it with a builder of plain, unconnected cylinders. Each
 * frame goes from the input buffers through Network::Step to the output buffers. Damping is the
 * one setting that messages and saved state change, and it is held in the network itself.
 */
#include "modules/wave_guide/resonator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/catalog_construction.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "platform/os.h"

namespace qvn::wave_guide {
namespace {

constexpr int32_t kDecay = 1;
// Ports a record can have: the frame loop keeps one value per port on the stack.
constexpr int32_t kMaxPorts = 64;

}  // namespace

void resonator_process(t_module* m, int32_t frames) {
    Network& net = NetworkOf(m);
    // Ports are paired by index, and only those that both the record and the network have are
    // served.
    const int32_t n_in = std::min<int32_t>(m->n_inputs, static_cast<int32_t>(net.Inputs().size()));
    const int32_t n_out = std::min<int32_t>(m->n_outputs, static_cast<int32_t>(net.Outputs().size()));
    // The counts index fixed arrays on the stack, so a larger record is left unprocessed.
    if (frames <= 0 || n_in > kMaxPorts || n_out > kMaxPorts) return;
    const float* in[kMaxPorts];
    float* out[kMaxPorts];
    // All buffers are looked up before the first step, so a missing one leaves the network's waves
    // as they were.
    for (int32_t i = 0; i < n_in; ++i)
        if (!(in[i] = module_input_buffer(m, i + 1))) return;
    for (int32_t j = 0; j < n_out; ++j)
        if (!(out[j] = module_output_buffer(m, j + 1))) return;
    // Entries without a record port stay 0, which is silence for the network.
    float x[kMaxPorts] = {}, y[kMaxPorts] = {};
    for (int32_t f = 0; f < frames; ++f) {
        // The network feeds its waves back, so one sample that is not finite would stay in it long
        // after the input recovered.
        for (int32_t i = 0; i < n_in; ++i) x[i] = std::isfinite(in[i][f]) ? in[i][f] : 0.0f;
        net.Step(x, y);
        for (int32_t j = 0; j < n_out; ++j) out[j][f] = y[j];
    }
}

Network& NetworkOf(t_module* m) noexcept { return module_state_as<ResonatorState>(m)->net; }

t_module* NewResonatorRecord(const char* factory, const char* type_key, const char* name, float rate,
                             int32_t inputs, int32_t outputs, const std::function<bool(Network&)>& build,
                             module_process_fn process) {
    return qvn::NewRecord<ResonatorState>({.factory = factory,
                                           .type_key = type_key,
                                           .inputs = inputs,
                                           .outputs = outputs,
                                           .name = name,
                                           .callbacks = {.process = process,
                                                         .set_parameter = resonator_set_parameter,
                                                         .save_state = resonator_write_state,
                                                         .load_state = resonator_read_state,
                                                         .get_parameter = resonator_get_parameter}},
                                          qvn::SetUp{[&](ResonatorState& s) {
                                              // The rate is set before build runs, so that the
                                              // builder works on a network that already has it.
                                              // The lambda captures by reference and therefore has
                                              // to run before NewResonatorRecord returns.
                                              s.net.SetSampleRate(rate);
                                              return build(s.net);
                                          }});
}

int32_t resonator_set_parameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    const float v = record_message_value(msg);
    // The knob value is converted here and only the damping is kept; resonator_get_parameter
    // converts it back. Other ids and values that are not finite are ignored without an error.
    if (msg->param_id == kDecay && std::isfinite(v)) NetworkOf(m).SetDamping(Network::DampingFromKnob(v));
    return 0;
}

int32_t resonator_get_parameter(t_module* m, int32_t id, param_message* out) {
    if (id != kDecay) {
        if (out) out->value.as_int = 0;
        return 1;
    }
    // A null out is allowed: the return value alone then tells that the parameter exists.
    if (!out) return 0;
    return record_answer(m, id, Network::KnobFromDamping(NetworkOf(m).Damping()), out);
}

int32_t resonator_write_state(t_module* m, std::ostream& out, const char* indent) {
    // The damping itself is saved, not the knob position, so a value between two knob steps is
    // kept.
    record_write_float(out, indent, "damping_coef", 12, NetworkOf(m).Damping());
    return 0;
}

int32_t resonator_read_state(t_module* m, std::istream& in) {
    Network& net = NetworkOf(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        if (key != "damping_coef") return;
        // The test below is relative: with damping 0.8, a v of 0.80001 differs by 1.25e-5 and is
        // set, 0.800001 is not. If v is not a number the comparison is false and the damping
        // stays; a v of 0 against a nonzero damping gives infinity and is set.
        const float v = record_parse_float(value);
        // Only a real change: a value written and read back is left alone.
        if (std::fabs(net.Damping() / v - 1.0f) > 1e-5f) net.SetDamping(v);
    });
    // Posted even when the key was absent or the value unchanged.
    record_post(m, kDecay);
    return 0;
}

}  // namespace qvn::wave_guide

using namespace qvn::wave_guide;

t_module* create_resonator(const char* construction) {
    int inputs = 0, outputs = 0;
    char name[64] = {0};
    float rate = 0.0f;
    int block = 0;
    // All five fields are required. The width 63 leaves room for the terminator in name, and the
    // name ends at the first white space.
    if (!construction_scan("create_resonator", construction, 5, "%f %d %d %d %63s", &rate, &block, &inputs, &outputs,
                           name))
        return nullptr;
    // Written as a negated range so that a rate that is not a number is refused too.
    if (!(rate >= 1.0f && rate <= 1.0e7f)) {
        qvn::os::SayProblem("ERROR create_resonator: sample rate %g out of range\n", static_cast<double>(rate));
        return nullptr;
    }
    // 64 matches kMaxPorts; with more ports resonator_process would return without rendering.
    if (inputs < 0 || outputs < 0 || inputs > 64 || outputs > 64) {
        qvn::os::SayProblem("ERROR create_resonator: %d inputs and %d outputs are not possible\n", inputs, outputs);
        return nullptr;
    }
    return NewResonatorRecord("create_resonator", "resonator", name, rate, inputs, outputs, [&](Network& net) {
        // One cylinder per port number: 1 input and 2 outputs give two cylinders, the second with
        // an output but no input. With no ports at all the network stays empty.
        const int n = std::max(inputs, outputs);
        bool ok = true;
        // Once a step fails, ok keeps the remaining ones from being tried, and the failure is
        // reported once at the end.
        for (int i = 1; i <= n; ++i) ok = ok && net.AddCylinder("init" + std::to_string(i), 0.02f, 0.3f);
        for (int i = 1; i <= n; ++i) ok = ok && net.AddOpenEnd("init" + std::to_string(i), kRightEnd);
        // Ports are added in ascending order because resonator_process matches them to buffers by
        // index.
        for (int i = 1; i <= inputs; ++i) ok = ok && net.AddInput("init" + std::to_string(i), kLeftEnd, Input::kPressure);
        for (int i = 1; i <= outputs; ++i) ok = ok && net.AddOutput("init" + std::to_string(i), kRightEnd, true);
        if (!ok) {
            qvn::os::SayProblem("ERROR create_resonator: the network could not be built\n");
            return false;
        }
        net.SetDamping(0.8f);
        return true;
    });
}
