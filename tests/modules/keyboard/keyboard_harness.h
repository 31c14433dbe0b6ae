/*
 * Runs scripted notes and pedal changes through a PolyKeyboardCore and keeps the results on one
 * absolute frame count, so that tests need not think in blocks. A test fills the notes, pedal and
 * control fields, calls Run one or more times, each call going on from where the last stopped, and
 * then reads the recorded signals. The harness is also the core's host: while Process runs, the
 * core calls back into it, and those calls land in wakes and note_outs.
 */
#pragma once
// Drives a PolyKeyboardCore the way a synth does: host blocks, each with the
// channel tracker's note list for the block, cut into chunks; records every
// output sample, time-saver wake-ups and note-event outputs.
#include <algorithm>
#include <utility>
#include <vector>

#include "modules/keyboard/dsp/poly_keyboard_core.h"

namespace keyboard_test {

using qvn::keyboard::NoteEvent;
using qvn::keyboard::PolyKeyboardCore;
using qvn::keyboard::PolyKeyboardVariant;

inline PolyKeyboardVariant PolyKeyboard() { return PolyKeyboardVariant{}; }

inline PolyKeyboardVariant ZbPolyvkey() {
    PolyKeyboardVariant v;
    v.outputs_per_voice = 3;
    v.pitch_wheel_source = false;
    v.clamp_unison_detune = false;
    return v;
}

inline PolyKeyboardVariant HonestPolyvkey() {
    PolyKeyboardVariant v = ZbPolyvkey();
    v.honest_gate = true;
    return v;
}

// Built on the ZbPolyvkey settings, not on HonestPolyvkey, so honest_gate keeps its default here.
inline PolyKeyboardVariant VelmoraPolyvkey() {
    PolyKeyboardVariant v = ZbPolyvkey();
    v.max_capacity = 128;
    v.keep_ringing = true;
    v.velocity_memory = true;
    return v;
}

struct NoteOutEvent {
    int voice;
    int64_t frame;  // absolute
    int key;
    int velocity;
    bool operator==(const NoteOutEvent&) const = default;
};

class KeyboardHarness : public qvn::keyboard::PolyKeyboardHost {
public:
    KeyboardHarness(const PolyKeyboardVariant& variant, int capacity, float sample_rate = 44100.0f,
                    float bend_range = 1.0f / 6.0f)
        : core(variant, sample_rate, capacity, bend_range) {
        // Sized from what the core reports rather than from the capacity argument, so the buffers
        // fit even if the core takes fewer voices than asked for.
        const int outputs = core.Capacity() * core.OutputsPerVoice();
        // Chunk lengths given to Run must not exceed kMaxChunk, as Process writes into these
        // buffers. They must not be resized later either, because pointers keeps their addresses.
        buffers.assign(outputs, std::vector<float>(PolyKeyboardCore::kMaxChunk, 0.0f));
        for (auto& b : buffers) pointers.push_back(b.data());
        recorded.assign(outputs, {});
        core.Rng().Seed(12345);
    }

    void Note(int64_t frame, int key, int velocity, int channel = 0) { notes.push_back({frame, key, velocity, channel}); }
    // Sustain pedal state from this frame on (taken at host block starts).
    void Pedal(int64_t frame, bool down) { pedal.emplace_back(frame, down); }

    // Runs to `until` in host blocks of `block` frames cut into chunks of `chunk`.
    void Run(int64_t until, int block = 512, int chunk = 512) { Run(until, block, std::vector<int>{chunk}); }

    // The same with chunk lengths taken in turn from `chunks` (restarting each block).
    void Run(int64_t until, int block, const std::vector<int>& chunks) {
        while (now < until) {
            const int len = static_cast<int>(std::min<int64_t>(block, until - now));
            std::vector<NoteEvent> list;
            // Sorting in each block lets a test add notes between runs in any order, and a stable
            // sort keeps notes of one frame in the order they were added. A note whose frame lies
            // before now is skipped.
            std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
            for (const auto& n : notes)
                if (n.frame >= now && n.frame < now + len)
                    list.push_back({static_cast<uint32_t>(n.frame - now), n.key, n.velocity, n.channel});
            // The last entry in the list that is due wins, so Pedal calls must come in frame
            // order. A pedal set at frame 100 takes effect at 512 with blocks of 512.
            bool sustain = false;
            for (const auto& [f, down] : pedal)
                if (f <= now) sustain = down;
            qvn::keyboard::PolyKeyboardInput in;
            in.notes = list.data();
            in.note_count = static_cast<int>(list.size());
            in.sustain = sustain;
            in.pitch_bend = pitch_bend;
            in.controls = controls;
            in.all_notes_off = all_notes_off_next;
            in.has_midi = has_midi;
            // The request lasts for one host block, and all chunks of that block see it through
            // the shared input.
            all_notes_off_next = false;
            core.BeginBlock(0);
            size_t next_chunk = 0;
            for (int done = 0; done < len;) {
                // With chunks {100, 300} a block of 512 is cut into 100, 300, 100 and 12. The list
                // must not be empty and its lengths must be above zero, or the loop could not
                // advance.
                const int n = std::min(chunks[next_chunk++ % chunks.size()], len - done);
                // NoteOut adds this to a frame counted from the chunk's start, so it has to be set
                // before Process.
                chunk_start = now + done;
                if (around_process) around_process(true);
                core.Process(in, pointers.data(), n, this);
                if (around_process) around_process(false);
                for (size_t o = 0; o < buffers.size(); ++o)
                    recorded[o].insert(recorded[o].end(), buffers[o].begin(), buffers[o].begin() + n);
                done += n;
            }
            now += len;
        }
    }

    const std::vector<float>& Signal(int voice, int k) const {
        return recorded[static_cast<size_t>(voice * core.OutputsPerVoice() + k)];
    }
    const std::vector<float>& Gate(int voice) const { return Signal(voice, 0); }
    const std::vector<float>& Pitch(int voice) const { return Signal(voice, 1); }
    const std::vector<float>& Velocity(int voice) const { return Signal(voice, 2); }

    // First frame at or after `from` where the gate of `voice` is 1 (or -1).
    int64_t GateRise(int voice, int64_t from) const {
        const auto& g = Gate(voice);
        // This looks for a high level, not an edge: if the gate is already high at from, the
        // result is from itself.
        for (size_t i = static_cast<size_t>(from); i < g.size(); ++i)
            if (g[i] > 0.5f) return static_cast<int64_t>(i);
        return -1;
    }

    void WakeVoice(int voice) override { ++wakes[voice]; }
    bool VoiceActive(int /*voice*/) override { return true; }
    void NoteOut(int voice, uint32_t frame, int key, int velocity) override {
        note_outs.push_back({voice, chunk_start + frame, key, velocity});
    }

    struct Scheduled {
        int64_t frame;
        int key;
        int velocity;
        int channel;
    };

    PolyKeyboardCore core;
    std::vector<Scheduled> notes;
    std::vector<std::pair<int64_t, bool>> pedal;
    int pitch_bend = 8192;
    const int32_t* controls = nullptr;
    bool all_notes_off_next = false;
    bool has_midi = true;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    std::vector<std::vector<float>> recorded;
    std::vector<NoteOutEvent> note_outs;
    int wakes[128] = {};
    int64_t now = 0;
    int64_t chunk_start = 0;
    void (*around_process)(bool begin) = nullptr;  // called just before and after each Process
};

}  // namespace keyboard_test
