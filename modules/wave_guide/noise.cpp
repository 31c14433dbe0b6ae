/*
 * Writes uniform random samples to a single output, one per tick or a block at a time, both
 * drawing from the generator kept in the record's state. The sequence therefore runs on unbroken
 * across blocks and between the two entry points. Creation gives each record its own start value,
 * and noise_seed replaces it when a repeatable sequence is wanted.
 */
#include "modules/wave_guide/noise.h"

#include <atomic>
#include <istream>
#include <new>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "platform/random.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_noise";

struct NoiseState {
    float sample_rate;
    qvn::Random random;
};

NoiseState& StateOf(t_module* m) { return *module_state_as<NoiseState>(m); }

// Distinct start values, so that every noise record draws its own sequence.
uint32_t NextSeed() {
    // Relaxed order is enough, since only the uniqueness of the count matters. The multiplier is
    // odd, so different counts give different seeds until the 32-bit counter wraps: the first
    // record gets 1, the second 2654435762.
    static std::atomic<uint32_t> counter{0};
    return 1u + counter.fetch_add(1, std::memory_order_relaxed) * 2654435761u;
}

void NoiseTick(t_module* m) { m->buffer_table[0].buffer[0] = noise_sample(StateOf(m).random.Next()); }

void NoiseProcess(t_module* m, int32_t frames) {
    // Held by reference: drawing from a copy would replay the same samples in every block.
    qvn::Random& random = StateOf(m).random;
    float* out = m->buffer_table[0].buffer;
    for (int32_t i = 0; i < frames; ++i) out[i] = noise_sample(random.Next());
}

int32_t NoiseSetParameter(t_module*, param_message* msg) {
    record_message_value(msg);  // releases what the message owns
    return 0;
}

int32_t NoiseGetParameter(t_module*, int32_t, param_message*) { return 1; }

void NoiseSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

}  // namespace

void noise_seed(t_module* noise, uint32_t seed) noexcept { StateOf(noise).random.Seed(seed); }

}  // namespace qvn::wave_guide

t_module* create_noise(const char* construction) {
    using namespace qvn::wave_guide;
    ConstructionText text;
    // A rejected text returns before NextSeed runs, so it uses up no start value.
    if (!read_construction_text(kFactory, construction, 0, false, text)) return nullptr;
    return qvn::NewRecord<NoiseState>({.factory = kFactory,
                                       .type_key = "noise",
                                       .inputs = 0,
                                       .outputs = 1,
                                       .name = text.name,
                                       .callbacks = {.process = NoiseProcess,
                                                     .tick = NoiseTick,
                                                     .set_parameter = NoiseSetParameter,
                                                     .save_state = record_save_nothing,
                                                     .load_state = record_load_nothing,
                                                     .get_parameter = NoiseGetParameter,
                                                     .set_sample_rate = NoiseSetSampleRate}},
                                      text.sample_rate, qvn::Random(NextSeed()));
}
