#include "modules/effect_library/micro_delay.h"

#include "modular/module.h"

using namespace qvn::effect_library;

void MicroDelay::Declare(std::istream& /*in*/) {
    for (float& v : ring_) v = 0.0f;
    write_ = 0;
    delay_.Init(1, 0.0f, 0.005f, 0.002f, "delay", 16);
    RegisterParameter(&delay_, 0);
}

int32_t MicroDelay::DelaySamples() const noexcept {
    // In single precision, as the delay has always been counted (5 ms at
    // 192 kHz is 960 samples, not 959).
    const float d = static_cast<float>(GetSampleRate()) * delay_.InternalValue();
    // The ring holds the written sample too, so kRing - 1 is the longest delay.
    return d > 0.0f ? (d < kRing - 1 ? static_cast<int32_t>(d) : kRing - 1) : 0;
}

void MicroDelay::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    const int32_t d = DelaySamples();
    for (uint32_t i = 0; i < frames; ++i) {
        ring_[write_] = in[i];
        out[i] = ring_[(write_ - d) & (kRing - 1)];
        write_ = (write_ + 1) & (kRing - 1);
    }
}

t_module* create_micro_delay(const char* construction) { return create_standard_module<MicroDelay>(construction); }
