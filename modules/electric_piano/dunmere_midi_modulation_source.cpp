/*
 * Turns channel messages into three control signals, one per output: pitch bend, modulation wheel
 * (controller 1) and channel pressure. Process walks the block's events once, writing each output
 * up to the point of a change, then fills the tails. Between blocks raw_ and value_ hold the last
 * state, and filled_ lets an output that has not moved keep its buffer as it is.
 */
#include "modules/electric_piano/dunmere_midi_modulation_source.h"

#include <algorithm>
#include <istream>

#include "modular/dsp/pitch_units.h"
#include "modular/midi_event.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void DunmereMidiModulationSource::Declare(std::istream&) {
    for (int k = 0; k < 3; ++k) {
        raw_[k] = 0;
        value_[k] = 0.0f;
        filled_[k] = 0;
    }
    SetInputEvents(1);
}

void DunmereMidiModulationSource::Process(uint32_t frames) {
    float* out[3] = {GetOutput(1), GetOutput(2), GetOutput(3)};
    if (!out[0] || !out[1] || !out[2]) return;
    uint32_t p[3] = {0, 0, 0};
    bool changed[3] = {false, false, false};
    // A repeat of the held raw value is dropped. Otherwise the old value is written up to the
    // event's frame: in a 64-frame block, wheel 127 at frame 16 leaves frames 0-15 on the old
    // value and 16-63 near 1.0.
    const auto change = [&](int k, uint32_t frame, int32_t raw, float value) {
        if (raw == raw_[k]) return;
        if (frame > p[k]) std::fill(out[k] + p[k], out[k] + frame, value_[k]);
        raw_[k] = raw;
        value_[k] = value;
        p[k] = std::max(p[k], frame);
        changed[k] = true;
    };
    if (const MidiEventList* events = GetInputEvents(1)) {
        for (uint64_t i = 0; i < events->Count(); ++i) {
            const MidiEvent& e = events->GetConst(i);
            // Stopping here relies on the list being in frame order.
            if (e.frame_offset >= frames) break;
            const int status = e.status & 0xF0;
            if (status == 0xE0) {
                change(0, e.frame_offset, PitchBendSteps(e.data1, e.data2), PitchBendValue(e.data1, e.data2));
            } else if (status == 0xB0 && e.data1 == 1) {
                change(1, e.frame_offset, e.data2, static_cast<float>(e.data2) * 0.007874016f);
            } else if (status == 0xD0) {
                change(2, e.frame_offset, e.data1, static_cast<float>(e.data1) * 0.007874016f);
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (!changed[k] && filled_[k] >= frames) continue;
        std::fill(out[k] + p[k], out[k] + frames, value_[k]);
        // After a mid-block change the buffer holds two values, so zero forces a full rewrite next
        // block.
        filled_[k] = p[k] == 0 ? frames : 0;
    }
}

}  // namespace qvn::electric_piano

t_module* create_dunmere_midi_modulation_source(const char* construction) {
    return create_standard_module<qvn::electric_piano::DunmereMidiModulationSource>(construction);
}
