/*
 * Holds the behaviour the guitar amplifiers share: declaring parameters, turning their changes
 * into chain settings and running the audio. DeclareChoices must come before any registration,
 * because it designs the chain that ParameterChanged then sets gains on. Process first settles a
 * pending reset. It then copies the input while the switch is inactive, or runs it in chunks
 * through the path the derived class picks, mixing in the dry input during a fade.
 */
#include "modules/effects/guitar_amplifier_module_base.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <vector>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modular/taken_range.h"
#include "parameters/display_text.h"

namespace qvn::effects {

namespace {

// Octaves per decibel, 1 / (20 log10 2): 20 dB becomes 3.32 octaves, a factor of 10.
constexpr float kDecibelToOctaves = 0.1660964f;

struct DecibelRange {
    const char* name;
    float min;
    float max;
    float default_value;
};

// Rows follow the Decibel enum. The row index is both the id offset and the case in ApplyDecibel,
// so moving a row alone would tie a name to another gain.
constexpr DecibelRange kDecibels[GuitarAmplifierModuleBase::kDecibelCount] = {
    {"Channel1Drive", -10.0f, 30.0f, 0.0f}, {"Channel1Punch", -12.0f, 12.0f, -10.0f},
    {"Channel1Level", -20.0f, 10.0f, 0.0f}, {"Channel2Drive", 0.0f, 60.0f, 20.0f},
    {"Channel2Growl", -12.0f, 12.0f, 0.0f}, {"Channel2Level", -60.0f, 0.0f, 0.0f},
    {"EqLow", -18.0f, 18.0f, 0.0f},         {"EqHigh", -18.0f, 18.0f, 0.0f},
};

}  // namespace

void GuitarAmplifierModuleBase::DeclareChoices(std::istream& in, const char* const* channel_names,
                                               int channel_count) {
    float fade_seconds = 0.0f;
    // Without a factory name the short circuit leaves the stream unread and the fade at 0 seconds,
    // so ParameterChanged switches at once.
    if (fade_factory_ && !read_taken_number(in, fade_factory_, kSwitchFadeWord, fade_seconds))
        throw std::invalid_argument("switch fade");
    chain_.Init(GetSampleRate());
    onoff_fade_init(fade_, static_cast<int32_t>(fade_seconds * static_cast<float>(GetSampleRate())), true);
    on_off_.Init(kOnOffId, 1, "OnOff", "Off", "On", static_cast<const char*>(nullptr));
    channel_.InitFromVector(kChannelId, 0, "Channel",
                            std::vector<std::string>(channel_names, channel_names + channel_count));
}

void GuitarAmplifierModuleBase::DeclareDecibels() {
    for (int i = 0; i < kDecibelCount; ++i) {
        const DecibelRange& s = kDecibels[i];
        decibel_[i].Init(first_decibel_id_ + i, s.min, s.max, s.default_value, s.name, param_display::kDecibels);
    }
    for (auto& p : decibel_) RegisterParameter(&p, 0);
}

void GuitarAmplifierModuleBase::ApplyDecibel(int index, bool ramp) noexcept {
    auto& p = decibel_[index];
    // The companion's current ramp value is added in decibels, before the conversion, so it scales
    // the gain by a ratio.
    const float decibels = static_cast<float>(p.IntValue()) + p.AutoModulator().ramp.current;
    const float g = fast_exp2(kDecibelToOctaves * decibels);
    switch (index) {
        case kDrive1: chain_.SetDrive1(g, ramp); break;
        case kPunch1: chain_.SetPunch(g, ramp); break;
        case kLevel1: chain_.SetLevel1(g, ramp); break;
        case kDrive2: chain_.SetDrive2(g, ramp); break;
        case kGrowl2: chain_.SetGrowl(g, ramp); break;
        case kLevel2: chain_.SetLevel2(g, ramp); break;
        case kEqLow: chain_.SetEqLow(g, ramp); break;
        case kEqHigh: chain_.SetEqHigh(g, ramp); break;
        default: break;
    }
}

void GuitarAmplifierModuleBase::ParameterChanged(int param_id, int cause) {
    if (param_id == kOnOffId) {
        const bool on = on_off_.Index() != 0;
        const bool fade = cause == PARAM_CHANGED_MESSAGE && started_ && fade_.fade.length > 0;
        // Fading out, the amplifier plays on as it is; otherwise it starts settled.
        if (on || !fade) Reset();
        onoff_fade_switch(fade_, on, fade);
        return;
    }
    if (param_id == kChannelId) {
        Reset();
        return;
    }
    // A decibel parameter or its auto-modulator companion.
    int index = param_id - first_decibel_id_;
    // Companion ids lie a fixed offset above their parameters. With first id 3 and companions from
    // 2746 the offset is 2743, so id 2747 gives 2747 - 2743 - 3 = 1, Channel1Punch.
    if (index < 0 || index >= kDecibelCount)
        index = param_id - ModulatableParameterInterface::kAutoModulatorIdOffset - first_decibel_id_;
    if (index < 0 || index >= kDecibelCount) return;
    ApplyDecibel(index, cause == PARAM_CHANGED_MESSAGE);
}

void GuitarAmplifierModuleBase::Process(uint32_t frames) {
    // This stands before the buffer check, so a block without buffers or frames also uses up the
    // pending reset.
    if (needs_initialisation_) {
        chain_.Settle();
        needs_initialisation_ = false;
    }
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out || frames == 0) return;
    started_ = true;
    if (!onoff_fade_active(fade_)) {
        if (out != in) std::memmove(out, in, sizeof(float) * frames);
        return;
    }
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min<uint32_t>(frames - done, kChunkFrames);
        // Read before the mix, which may end the fade within this chunk; the test after the mix
        // needs both states.
        const bool fading = fade_.fading;
        // The chain may write over its input when both ports share a buffer, so the dry signal is
        // kept first. The chunk limit keeps n within dry_.
        if (fading) std::memcpy(dry_, in + done, sizeof(float) * n);
        if (UsesChannel2())
            chain_.ProcessChannel2(in + done, out + done, static_cast<int>(n));
        else
            chain_.ProcessChannel1(in + done, out + done, static_cast<int>(n), BiteOn());
        if (fading) {
            onoff_fade_mix(fade_, dry_, out + done, n);
            // Faded out: the next switch on starts from the settled state.
            if (!fade_.fading && !fade_.on) needs_initialisation_ = true;
        }
        done += n;
    }
}

}  // namespace qvn::effects
