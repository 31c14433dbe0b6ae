#pragma once
// Runs a MIDI-reading record the way the synth does: the shared module rig
// takes its outputs, and a synth MIDI input of its own is filled per host
// block with the events scheduled for it, attached (kind 0, start frame 0)
// and then processed in chunks.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "modular/midi_event.h"
#include "modular/module.h"
#include "tests/support/module_rig.h"

namespace analog_test {

using xj3test::kChunk;
using xj3test::Rig;

struct MidiRig {
    explicit MidiRig(t_module* m) : rig(m), midi(midi_input_new()) {}
    ~MidiRig() { midi_input_free(midi); }
    MidiRig(const MidiRig&) = delete;
    MidiRig& operator=(const MidiRig&) = delete;

    t_module* dut() const { return rig.dut; }

    // What the synth does at start-up: one use of the tracker the module asks for.
    void Acquire() { midi_input_acquire_channel(midi, dut()->accepts(dut(), ATTACH_MIDI_INPUT) - 1); }

    void At(int64_t frame, int status, int data1, int data2) { events.push_back({frame, status, data1, data2}); }
    void Note(int64_t frame, int key, int velocity, int channel = 0) { At(frame, 0x90 | channel, key, velocity); }
    void Off(int64_t frame, int key, int channel = 0) { At(frame, 0x80 | channel, key, 0); }
    void Control(int64_t frame, int number, int value, int channel = 0) { At(frame, 0xB0 | channel, number, value); }
    void Bend(int64_t frame, int value, int channel = 0) { At(frame, 0xE0 | channel, value & 0x7F, value >> 7); }
    void Pressure(int64_t frame, int value, int channel = 0) { At(frame, 0xD0 | channel, value, 0); }

    // Host blocks of `block` frames, each cut into chunks of `chunk`.
    void Play(int64_t frames, int32_t block = kChunk, int32_t chunk = kChunk) {
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
        for (const int64_t until = rig.now + frames; rig.now < until;) {
            const int64_t start = rig.now;
            const int32_t len = static_cast<int32_t>(std::min<int64_t>(block, until - start));
            midi_input_clear(midi);
            for (const Event& e : events) {
                if (e.frame < start || e.frame >= start + len) continue;
                midi_input_add_event(midi,
                                     MidiEvent{static_cast<uint32_t>(e.frame - start), static_cast<uint8_t>(e.status),
                                               static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2), 0, 0.0f},
                                     nullptr);
            }
            if (attached) dut()->attach(dut(), ATTACH_MIDI_INPUT, reinterpret_cast<intptr_t>(midi), intptr_t{0});
            for (int32_t done = 0; done < len;) {
                const int32_t n = std::min(chunk, len - done);
                rig.Chunk(n);
                done += n;
            }
        }
    }

    // Output o over the whole run.
    const std::vector<float>& Out(int o) const { return rig.Played(o); }

    struct Event {
        int64_t frame;
        int status, data1, data2;
    };
    Rig rig;
    t_midi_input* midi;
    bool attached = true;
    std::vector<Event> events;
};

}  // namespace analog_test
