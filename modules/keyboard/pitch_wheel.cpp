// Pitch-wheel modules; see pitch_wheel.h.
#include "modules/keyboard/pitch_wheel.h"

#include "modular/dsp/pitch_units.h"
#include "modular/midi_event.h"
#include "modular/module.h"

namespace {

// A 7-bit controller or pressure value on the 14-bit wheel, then normalised;
// `ok` is false where the direction gives no wheel position (value 0).
float WheelFromSevenBits(int direction, int v) {
    float w;
    switch (direction) {
        case 0: w = static_cast<float>(v) * 64.49606f + 8192.0f; break;
        case 1: w = 8192.0f - static_cast<float>(v) * 64.50394f; break;
        case 2:
            if (v == 64) return 0.0f;
            w = v < 64 ? static_cast<float>(v) * 130.03175f : static_cast<float>(v - 64) * 130.03175f + 8192.0f;
            break;
        default: return 0.0f;
    }
    const int t = static_cast<int>(w);
    return qvn::PitchBendDivided(t - 8192);
}

}  // namespace

namespace qvn::keyboard {

void PitchWheel::Declare(std::istream&) {
    EnableIdleProcessing(true);
    value_ = 0.0f;
    active_.Init(kActive, 0.0f, 1.0f, 1.0f, "pitch_bend_active");
    range_.Init(kRange, 0.0f, kUnboundedParameter, 1.0f, "pitch_bend_range");
    source_.Init(kSource, -kUnboundedParameter, kUnboundedParameter, 1.0f, "pitch_wheel_midi_source");
    direction_.Init(kDirection, -kUnboundedParameter, kUnboundedParameter, 1.0f, "pitch_wheel_midi_source_direction");
    RegisterParameter(&active_, 0);
    RegisterParameter(&range_, 0);
    RegisterParameter(&source_, 0);
    RegisterParameter(&direction_, 0);
}

void PitchWheel::ParameterChanged(int id, int) {
    if (id == kSource) value_ = 0.0f;
}

void PitchWheel::Reset() {
    value_ = 0.0f;
    block_events_.Clear();
    handed_out_ = 0;
}

void PitchWheel::Process(uint32_t frames) {
    MidiEventList* events = TakeBlockEvents(frames);
    float* out = GetOutput(1);
    const int source = static_cast<int>(source_.value);
    if (source == 0 || active_.value == 0.0f) {
        if (out) out[0] = 0.0f;
        value_ = 0.0f;
        return;
    }
    if (out) out[0] = value_ * range_.value * kSemitone;
    const int direction = static_cast<int>(direction_.value);
    for (uint64_t i = 0; i < events->Count(); ++i) {
        const MidiEvent& e = events->GetConst(i);
        if (e.frame_offset >= frames) break;
        const int kind = e.status & 0xF0;
        bool taken = false;
        if (source == 1 && kind == 0xE0) {
            value_ = PitchBendDivided(PitchBendSteps(e.data1, e.data2));
            taken = true;
        } else if (source == 2 && kind == 0xD0) {
            value_ = WheelFromSevenBits(direction, e.data1 & 0x7F);
            taken = true;
        } else if (source >= 3 && kind == 0xB0 && e.data1 == source - 3) {
            value_ = WheelFromSevenBits(direction, e.data2 & 0x7F);
            taken = true;
        }
        if (taken && e.frame_offset == 0 && out) out[0] = value_ * range_.value * kSemitone;
    }
}

}  // namespace qvn::keyboard

void HarpellPitchWheelHandler::Declare(std::istream&) {
    const int rate = GetSampleRate();
    crossfade_ = t_smooth_var{1.0f, 1.0f, 0.0f, 0, static_cast<int32_t>(static_cast<float>(rate) * 0.1f)};
    pitch_.id = kPitchId;
    pitch_.name = "pitch";
    pitch_.min = 0.0f;
    pitch_.max = 4.0f;
    pitch_.ramp = t_smooth_var{0.0f, 0.0f, 0.0f, 0, static_cast<int32_t>(static_cast<float>(rate) * 0.05f)};
    pitch_.changed = true;
    RegisterParameter(&pitch_, 0);
}

void HarpellPitchWheelHandler::Reset() {
    StandardModule::Reset();
    crossfade_.Snap();
    snap_pending_ = true;
}

void HarpellPitchWheelHandler::Process(uint32_t frames) {
    if (snap_pending_) {
        StandardModule::Reset();
        snap_pending_ = false;
    }
    const float* pitch_in = GetInput(1);
    const float* offset_in = GetInput(2);
    float* pitch_out = GetOutput(1);
    float* up_out = GetOutput(2);
    float* fade_a = GetOutput(3);
    float* fade_b = GetOutput(4);
    if (!pitch_in || !offset_in || !pitch_out || !up_out || !fade_a || !fade_b) return;
    const t_smooth_var& modulation = pitch_.AutoModulator().ramp;
    for (uint32_t i = 0; i < frames; ++i) {
        const float b = crossfade_.current;
        float p = pitch_.ramp.current + modulation.current;
        p = p < 0.0f ? 0.0f : (p > 4.0f ? 4.0f : p);
        const float c = p + offset_in[i];
        if (c > 0.0f) {
            pitch_out[i] = pitch_in[i];
            up_out[i] = c;
            if (crossfade_.target == 1.0f) crossfade_.SetTarget(0.0f);
        } else {
            pitch_out[i] = pitch_in[i] + c;
            up_out[i] = 0.0f;
            if (crossfade_.target == 0.0f) crossfade_.SetTarget(1.0f);
        }
        fade_a[i] = b;
        fade_b[i] = 1.0f - b;
        crossfade_.Advance();
        for (t_smooth_var* ramp : smooth_vars_) ramp->Advance();
    }
}

t_module* create_lyrofane_3_pitch_wheel(const char* construction) {
    return create_standard_module<qvn::keyboard::PitchWheel>(construction);
}

t_module* create_harpell_pitch_wheel_handler(const char* construction) {
    return create_standard_module<HarpellPitchWheelHandler>(construction);
}
