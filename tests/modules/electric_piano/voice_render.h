#pragma once
// Renders a voice kernel from gate, pitch and velocity signals in 512-sample
// blocks, for the voice tests; they measure the result with the shared
// measures.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "tests/support/sound_measures.h"

namespace electric_piano_test {

// One note: gate up from sample `rise` to sample `fall` (exclusive), pitch
// and velocity input constant unless `pitch_at` gives the pitch per sample.
struct Note {
    size_t rise = 0;
    size_t fall = 0;
    float pitch = 0.0f;
    float velocity = 0.0f;  // input scale -1..1
    std::function<float(size_t)> pitch_at;
};

template <class Voice>
std::vector<float> Render(Voice& voice, const Note& note, size_t total, size_t block = 512) {
    std::vector<float> out(total), gate(block), pitch(block), velocity(block);
    for (size_t start = 0; start < total; start += block) {
        const size_t n = std::min(block, total - start);
        for (size_t k = 0; k < n; ++k) {
            const size_t t = start + k;
            gate[k] = (t >= note.rise && t < note.fall) ? 1.0f : 0.0f;
            pitch[k] = note.pitch_at ? note.pitch_at(t) : note.pitch;
            velocity[k] = note.velocity;
        }
        voice.Process(gate.data(), pitch.data(), velocity.data(), out.data() + start, n);
    }
    return out;
}

// The shared measures, under the names these tests call them by.
using xj3test::DecayRate;
using xj3test::PeakFrequency;
using xj3test::Rms;

}  // namespace electric_piano_test
