/*
 * Simulates three joined tubes as a waveguide network and uses it as a reverb. The factory checks
 * the construction text, copies the tube sizes and passes Build and Process to the shared
 * resonator record, which owns the network. Process then steps that network once per sample.
 */
#include "modules/effect_library/reverb.h"

#include <cmath>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/wave_guide/resonator.h"

namespace qvn::effect_library {
namespace {

using wave_guide::Network;

void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (!in || !out || frames <= 0) return;
    Network& net = wave_guide::NetworkOf(m);
    for (int32_t f = 0; f < frames; ++f) {
        // The network feeds back on itself, so a single NaN or infinity let in would keep
        // circulating; such samples count as silence.
        const float x = std::isfinite(in[f]) ? in[f] : 0.0f;
        float pressure = 0.0f;
        net.Step(&x, &pressure);
        out[f] = -pressure;  // x − S at the junction
    }
}

// Reads the array as radius and length pairs, so tube 2 takes elements 2 and 3. Tubes come first
// because the node, ends, input and output refer to them by name. The first step that fails ends
// the build with false.
bool Build(Network& net, const float (&tube)[6]) {
    const char* names[3] = {"init1", "init2", "init3"};
    for (int k = 0; k < 3; ++k)
        if (!net.AddCylinder(names[k], tube[2 * k], tube[2 * k + 1])) return false;
    // The junction sits at the right end of tube 1 and the left ends of 2 and 3.
    if (!net.AddNode({{"init1", 0}, {"init2", 1}, {"init3", 1}})) return false;
    return net.AddOpenEnd("init1", wave_guide::kLeftEnd) && net.AddOpenEnd("init2", wave_guide::kRightEnd) &&
           net.AddOpenEnd("init3", wave_guide::kRightEnd) &&
           net.AddInput("init1", wave_guide::kRightEnd, wave_guide::Input::kFlow) &&
           net.AddOutput("init1", wave_guide::kRightEnd, true);
}

}  // namespace
}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_reverb(const char* construction) {
    ConstructionText text;  // the name is held to 63 characters
    // The rate is checked before the tube words because their check depends on it.
    if (!read_construction_text("create_reverb", construction, 6, true, text) ||
        !qvn::RecordRateUsable("create_reverb", text.sample_rate) ||
        !qvn::wave_guide::check_cylinder_words("create_reverb", TubeReverbType::kTaken, text.arguments,
                                               text.sample_rate))
        return nullptr;
    const float tube[6] = {text.arguments[0], text.arguments[1], text.arguments[2],
                           text.arguments[3], text.arguments[4], text.arguments[5]};
    // The lambda holds the local array by reference, so it may only be called before this function
    // returns.
    return qvn::wave_guide::NewResonatorRecord(
        "create_reverb", TubeReverbType::kTypeKey, text.name, text.sample_rate, TubeReverbType::kInputs,
        TubeReverbType::kOutputs, [&tube](qvn::wave_guide::Network& net) { return Build(net, tube); }, Process);
}
