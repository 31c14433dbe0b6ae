#include "modules/extra/passthrough.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modular/module.h"
#include "modular/wires.h"

namespace {

struct PassthroughState {
    int32_t channels;
};

// A passthrough carries at most as many channels as any module has ports.
constexpr int32_t kMaxPassthroughChannels = 4096;

void PassthroughProcess(t_module* m, int32_t frames) {
    const int32_t n = std::min({module_state_as<PassthroughState>(m)->channels, m->n_inputs, m->n_outputs});
    if (frames <= 0) return;
    for (int32_t i = 1; i <= n; ++i) {
        const float* in = module_input_buffer(m, i);
        float* out = module_output_buffer(m, i);
        if (in && out && in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(frames));
    }
}

}  // namespace

t_module* create_passthrough(const char* construction) noexcept {
    if (!construction) return nullptr;
    float rate = 0.0f;
    int block = 0, channels = 0;
    char name[64] = {0};
    if (std::sscanf(construction, "%f %d %d %63s", &rate, &block, &channels, name) != 4 || channels < 0 ||
        channels > kMaxPassthroughChannels) {
        std::fprintf(stderr, "ERROR create_passthrough: malformed construction text '%s'\n", construction);
        return nullptr;
    }
    t_module* m = module_alloc(sizeof(PassthroughState));
    if (!m) return nullptr;
    module_init(m, channels, channels);
    module_state_as<PassthroughState>(m)->channels = channels;
    m->process = PassthroughProcess;
    if (!module_set_type_key(m, "passthrough") || !module_set_instance_name(m, name)) {
        module_free(m);
        return nullptr;
    }
    return m;
}
