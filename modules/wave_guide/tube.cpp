/*
 * Builds cylinder sections into a wave network and steps that network one sample at a time behind
 * a resonator record. CreateSeries reads and checks the construction words, then hands over a
 * builder and a block function. BuildSeries adds the sections, the junctions, the ending, the
 * input and the output in that order and gives up at the first step that fails.
 */
#include "modules/wave_guide/tube.h"

#include <cmath>
#include <string>

#include "modular/module.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/wave_guide/resonator.h"

namespace qvn::wave_guide {
namespace {

// The gain is a template argument, so each factory gets a plain function as its block callback and
// no gain has to be stored.
template <int Gain>
void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (!in || !out || frames <= 0) return;
    Network& net = NetworkOf(m);
    for (int32_t f = 0; f < frames; ++f) {
        // A NaN or infinity could otherwise keep travelling in the network's waves.
        const float x = std::isfinite(in[f]) ? in[f] : 0.0f;
        float y = 0.0f;
        net.Step(&x, &y);
        out[f] = y * static_cast<float>(Gain);
    }
}

// Sections "init1".. in series, joined by two-branch junctions, excited at
// the left end of the first and heard (outgoing wave only) at the right end
// of the last.
bool BuildSeries(Network& net, const float* radius_length, int sections, bool open) {
    for (int k = 0; k < sections; ++k)
        if (!net.AddCylinder("init" + std::to_string(k + 1), radius_length[2 * k], radius_length[2 * k + 1])) return false;
    // Junctions refer to sections by name, so the sections are added first.
    for (int k = 1; k < sections; ++k) {
        const std::string left = "init" + std::to_string(k), right = "init" + std::to_string(k + 1);
        if (!net.AddNode({{left.c_str(), 0}, {right.c_str(), 1}})) return false;
    }
    const std::string last = "init" + std::to_string(sections);
    const bool ended = open ? net.AddOpenEnd(last, kRightEnd) : net.AddClosedEnd(last, kRightEnd);
    return ended && net.AddInput("init1", kLeftEnd, Input::kPressure) && net.AddOutput(last, kRightEnd, false);
}

template <int Gain>
t_module* CreateSeries(const char* factory, const char* type_key, const char* construction,
                       std::span<const TakenRange> taken) {
    // Two checked words per section, plus one argument for the ending: a single section reads
    // radius, length and ending.
    const int sections = static_cast<int>(taken.size() / 2);
    ConstructionText text;
    if (!read_construction_text(factory, construction, 2 * sections + 1, true, text) ||
        !check_cylinder_words(factory, taken, text.arguments, text.sample_rate))
        return nullptr;
    // The builder refers to `text` in this stack frame, so it has to run before this function
    // returns.
    return NewResonatorRecord(
        factory, type_key, text.name, text.sample_rate, 1, 1,
        [&](Network& net) { return BuildSeries(net, text.arguments, sections, text.arguments[2 * sections] != 0.0f); },
        Process<Gain>);
}

}  // namespace
}  // namespace qvn::wave_guide

using namespace qvn::wave_guide;

t_module* create_tube(const char* construction) {
    return CreateSeries<1>("create_tube", TubeType::kTypeKey, construction, TubeType::kTaken);
}

t_module* create_tube4(const char* construction) {
    return CreateSeries<3>("create_tube4", Tube4Type::kTypeKey, construction, Tube4Type::kTaken);
}
