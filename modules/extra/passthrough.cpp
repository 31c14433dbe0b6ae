/*
 * Copies each input to the output of the same number, for a channel count chosen at construction.
 * The creator parses and checks its text, then builds a record whose state holds that count and
 * whose process callback does the copying; no module class is involved.
 */
#include "modules/extra/passthrough.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/wires.h"
#include "platform/os.h"

namespace {

struct PassthroughState {
    int32_t channels;
};

void PassthroughProcess(t_module* m, int32_t frames) {
    // The smallest of the three counts bounds the loop, so no port beyond the record's own is
    // asked for.
    const int32_t n = std::min({module_state_as<PassthroughState>(m)->channels, m->n_inputs, m->n_outputs});
    if (frames <= 0) return;
    for (int32_t i = 1; i <= n; ++i) {
        const float* in = module_input_buffer(m, i);
        float* out = module_output_buffer(m, i);
        // A shared buffer already holds the result, and an unconnected port is skipped without
        // stopping the other channels.
        if (in && out && in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(frames));
    }
}

}  // namespace

t_module* create_passthrough(const char* construction) noexcept {
    if (!construction) return nullptr;
    float rate = 0.0f;
    int block = 0;
    long long channels = 0;
    char name[64] = {0};
    // All four words are required. The name stops at 63 characters, which leaves room for the
    // terminator in name.
    if (std::sscanf(construction, "%f %d %lld %63s", &rate, &block, &channels, name) != 4) {
        qvn::os::SayProblem("ERROR create_passthrough: malformed construction text '%s'\n", construction);
        return nullptr;
    }
    // The function is noexcept, so an exception leaving it would end the program. The range check
    // also comes before the narrowing to int32_t below.
    try {
        if (!check_taken("create_passthrough", kPassthroughChannels, static_cast<double>(channels))) return nullptr;
    } catch (...) {
        return nullptr;  // no memory for the message
    }
    return qvn::NewRecord<PassthroughState>({.factory = "create_passthrough",
                                             .type_key = "passthrough",
                                             .inputs = static_cast<int32_t>(channels),
                                             .outputs = static_cast<int32_t>(channels),
                                             .name = name,
                                             .callbacks = {.process = PassthroughProcess}},
                                            PassthroughState{static_cast<int32_t>(channels)});
}
