// MPE and global pitch-wheel source; see mpe_source.h.
#include "modules/keyboard/mpe_source.h"

#include <cmath>

#include "modular/dsp/pitch_units.h"
#include "modular/midi_event.h"
#include "modular/module.h"

namespace qvn::keyboard {

namespace {

constexpr float kControllerScale = 0.007874016f;  // 1 / 127
constexpr float kRetargetThreshold = 1e-6f;
constexpr int kTimbreController = 74;

float NormalisedBend(const MidiEvent& e) {
    return PitchBendDivided(PitchBendSteps(e.data1, e.data2));
}

// Follows a stored value: restarts the ramp when the value left its target.
void Follow(t_smooth_var& ramp, float value) {
    if (std::fabs(value - ramp.target) > kRetargetThreshold) ramp.SetTarget(value);
}

}  // namespace

void MPESource::Declare(std::istream&) {
    EnableIdleProcessing(true);
    depth_.Init(kPitchBendDepth, -kUnboundedParameter, kUnboundedParameter, 0.0f, "PitchBendDepth");
    bend_active_.Init(kBendActive, -kUnboundedParameter, kUnboundedParameter, 0.0f, "BendActive");
    direction_.Init(kSourceDirection, -kUnboundedParameter, kUnboundedParameter, 0.0f, "PitchWheelMidiSourceDirection");
    source_.Init(kSource, -kUnboundedParameter, kUnboundedParameter, 0.0f, "PitchWheelMidiSource");
    mpe_on_.Init(kMpeOnOff, -kUnboundedParameter, kUnboundedParameter, 0.0f, "MPEOnOff");
    mpe_mode_.Init(kMpeMode, -kUnboundedParameter, kUnboundedParameter, 0.0f, "MPEMode");
    ramp_length_ = static_cast<int32_t>(static_cast<float>(GetSampleRate()) * 0.03f);
    wheel_.length = ramp_length_;
    RegisterParameter(&depth_, 0);
    RegisterParameter(&bend_active_, 0);
    RegisterParameter(&direction_, 0);
    RegisterParameter(&source_, 0);
    RegisterParameter(&mpe_on_, 0);
    RegisterParameter(&mpe_mode_, 0);
    SetInputEvents(1);
}

void MPESource::ParameterChanged(int id, int) {
    if (id < kPitchBendDepth || id > kSource) return;
    wheel_ = t_smooth_var{0.0f, 0.0f, 0.0f, 0, ramp_length_};
}

float MPESource::Mapped(int v) const noexcept {
    const float h = Depth();
    float w;
    switch (static_cast<int>(direction_.value)) {
        case 0: w = static_cast<float>(v) * 8191.0f / 127.0f + 8192.0f; break;
        case 1: w = 8192.0f - static_cast<float>(v) * 8192.0f / 127.0f; break;
        case 2:
            if (v == 64) {
                w = 8192.0f;
            } else {
                w = static_cast<float>(v) * 130.03175f - (v >= 64 ? 130.03223f : 0.0f);
            }
            break;
        default:
            w = 8192.0f;  // an unknown direction leaves the wheel at rest
            break;
    }
    return (w - 8192.0f) * h / 8192.0f;
}

void MPESource::RestartWheel(float target) noexcept {
    if (std::fabs(target - wheel_.target) > kRetargetThreshold) {
        wheel_.length = ramp_length_;
        wheel_.SetTarget(target);
    }
}

void MPESource::HandleEvent(const MidiEvent& e) noexcept {
    const int ch = e.status & 0x0F;
    const int kind = e.status & 0xF0;
    const int source = static_cast<int>(source_.value);
    const bool drives = bend_active_.value != 0.0f && (mpe_on_.value == 0.0f || ch == 0);
    if (kind == 0xE0) {
        bend_[ch] = NormalisedBend(e);
        if (source == 1 && drives) RestartWheel(bend_[ch] * Depth());
    } else if (kind == 0xD0) {
        pressure_[ch] = e.data1 & 0x7F;
        if (source == 2 && drives) RestartWheel(Mapped(pressure_[ch]));
    } else if (kind == 0xB0) {
        if (e.data1 == kTimbreController) timbre_[ch] = e.data2 & 0x7F;
        if (source >= 3 && drives) RestartWheel(e.data1 == source - 3 ? Mapped(e.data2 & 0x7F) : Mapped(0));
    }
}

void MPESource::IdleProcess(uint32_t) {
    const MidiEventList* events = GetInputEvents(1);
    const uint64_t count = events ? events->Count() : 0;
    for (uint64_t i = 0; i < count; ++i) HandleEvent(events->GetConst(i));
}

void MPESource::Process(uint32_t frames) {
    const float* channel_in = GetInput(2);
    const float* gate_in = GetInput(3);
    float* pitch = GetOutput(1);
    float* out_a = GetOutput(2);
    float* out_b = GetOutput(3);
    if (!channel_in || !gate_in || !pitch || !out_a || !out_b) return;
    // The voice's channel; a value outside 0..15 is taken as the nearest channel.
    int c = static_cast<int>(channel_in[0] + 0.5f);
    c = c < 0 ? 0 : (c >= kChannels ? kChannels - 1 : c);
    const bool mpe = mpe_on_.value != 0.0f;
    const MidiEventList* events = GetInputEvents(1);
    const uint64_t count = events ? events->Count() : 0;
    uint64_t next = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        while (next < count && events->GetConst(next).frame_offset <= i) HandleEvent(events->GetConst(next++));
        const float g = gate_in[i];
        const bool on = g >= 0.5f;
        const bool rising = on && previous_gate_ < 0.5f;
        if (rising) {
            wheel_.Snap();
            if (mpe) {
                note_bend_.length = note_pressure_.length = note_timbre_.length = ramp_length_;
                note_bend_.Jump(bend_[c]);
                note_pressure_.Jump(static_cast<float>(pressure_[c]) * kControllerScale);
                note_timbre_.Jump(static_cast<float>(timbre_[c]) * kControllerScale);
            }
        } else if (on && mpe) {
            Follow(note_bend_, bend_[c]);
            Follow(note_pressure_, static_cast<float>(pressure_[c]) * kControllerScale);
            Follow(note_timbre_, static_cast<float>(timbre_[c]) * kControllerScale);
        }
        if (!rising || mpe) wheel_.Advance();
        previous_gate_ = g;
        if (mpe) {
            note_bend_.Advance();
            note_pressure_.Advance();
            note_timbre_.Advance();
            pitch[i] = wheel_.current + (c != 0 ? note_bend_.current * 4.0f : 0.0f);
            if (mpe_mode_.value == 1.0f) {
                out_a[i] = note_timbre_.current;
                out_b[i] = note_pressure_.current;
            } else {
                out_a[i] = note_pressure_.current;
                out_b[i] = note_timbre_.current;
            }
        } else {
            pitch[i] = wheel_.current;
            out_a[i] = 0.0f;
            out_b[i] = 0.0f;
        }
    }
}

}  // namespace qvn::keyboard

t_module* create_mpe_source(const char* construction) {
    return create_standard_module<qvn::keyboard::MPESource>(construction);
}
