// Every I/O module runs its audio-thread callbacks (attach, messages,
// process) without a heap allocation. The program's operator new counts the
// allocations made while a test switches counting on.
#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/support/module_rig.h"
#include "modular/audio_in_source.h"
#include "modular/sync_input.h"
#include "modular/time_saver.h"
#include "modules/keyboard/keyboard_io_factories.h"

namespace keyboard_test {

using xj3test::g_allocations;
using xj3test::g_counting;

namespace {

// Counts what the modules post; never allocates.
class CountingWriter : public QvnGuiQueueWriter {
public:
    // Each message is released here and only a count is kept, since a growing container would
    // itself allocate during the counted run.
    void Push(param_message* m) override {
        ++pushed;
        param_message_release(m);
    }
    int pushed = 0;
};

// Hands out zeros from one fixed buffer, so reading audio costs no allocation, and all 16 channels
// can share one cursor. Reads move the caller's cursor and check no bound, so a reader that starts
// at Begin() must stay within 1024 floats; one block here is 2 x 256 = 512 frames.
class SilentSource : public AudioInSource {
public:
    float* Begin() override { return samples_; }
    void ReadStereo(float*& cursor, float* left, float* right, int32_t n) override {
        for (int32_t i = 0; i < n; ++i) left[i] = right[i] = cursor[i];
        cursor += n;
    }
    void ReadMono(float*& cursor, float* out, int32_t n) override { ReadStereo(cursor, out, out, n); }
    void ReadStereoSample(float*& cursor, float* left, float* right) override { ReadStereo(cursor, left, right, 1); }
    void ReadMonoSample(float*& cursor, float* out) override { ReadStereo(cursor, out, out, 1); }
    int32_t GetChannelCount() override { return 16; }
    float* ChannelCursor(int32_t, float* cursor) override { return cursor; }
    void Skip(float*& cursor, int32_t n) override { cursor += n; }

private:
    float samples_[1024] = {};
};

intptr_t Word(const void* p) { return reinterpret_cast<intptr_t>(p); }

}  // namespace

TEST(KeyboardIoAudioPath, NoModuleAllocatesWhileItRuns) {
    t_midi_input* midi = midi_input_new();
    // Puts 50 note-on and note-off pairs at frames 0 to 198, inside the first 256-frame chunk. At
    // f = 44 the key is 40 + 4 = 44, released at frame 46.
    for (uint32_t f = 0; f < 200; f += 4) {
        midi_input_add_event(midi, MidiEvent{f, 0x90, static_cast<uint8_t>(40 + f % 40), 100, 0, 0.0f}, nullptr);
        midi_input_add_event(midi, MidiEvent{f + 2, 0x80, static_cast<uint8_t>(40 + f % 40), 0, 0, 0.0f}, nullptr);
    }
    SilentSource source;
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    QvnSyncInputPort port;
    port.current.playing = 1;
    port.current.tempo = 100.0f;
    time_saver_set groups{};
    ASSERT_TRUE(time_saver_set_init(&groups, 8, 100, 0.001f));
    std::vector<float> clocks(512, 1.0f);

    for (const ModuleTypeRow& t : qvn::keyboard::kKeyboardIoModuleTypes) {
        SCOPED_TRACE(t.type_key);
        // The midi_input factory takes one more word, the channel; 0 makes the module follow the
        // channel of the attached input.
        const bool channel_word = std::string(t.type_key) == "midi_input";
        xj3test::Rig g(t.factory(channel_word ? "44100 1024 0 io" : "44100 1024 io"));
        ASSERT_NE(g.dut, nullptr);
        CountingWriter writer;
        g.dut->gui_writer = &writer;
        g.dut->saved = 1;
        for (int i = 1; i <= g.dut->n_inputs; ++i) {
            MidiEventList* events = g.Events(i);
            if (!events) continue;
            for (uint32_t f = 0; f < 240; f += 3) {  // 240 events per input: every list stays inline
                events->Add(f, 0x90, static_cast<uint8_t>(30 + f % 50), 90);
                // Odd f sends controller 64 and even f controller 123: f = 3 gives 64 with 127, f
                // = 12 gives 123 with 0.
                events->Add(f + 1, 0xB0, f % 2 ? 64 : 123, f % 4 ? 127 : 0);
                events->Add(f + 2, 0x80, static_cast<uint8_t>(30 + f % 50), 0);
            }
        }
        t_module* m = g.dut;
        // Counting starts only now, so the allocations made while building the module and filling
        // its lists stay out of the result.
        g_allocations = 0;
        g_counting = true;
        for (int block = 0; block < 3; ++block) {
            if (m->accepts(m, ATTACH_MIDI_INPUT)) m->attach(m, ATTACH_MIDI_INPUT, Word(midi), intptr_t{0});
            if (m->accepts(m, ATTACH_AUDIO_INPUT)) m->attach(m, ATTACH_AUDIO_INPUT, Word(static_cast<AudioInSource*>(&source)));
            if (m->accepts(m, ATTACH_AUDIO_OUTPUTS)) m->attach(m, ATTACH_AUDIO_OUTPUTS, Word(outputs), intptr_t{2});
            if (m->accepts(m, ATTACH_POLY_TIME_SAVERS)) m->attach(m, ATTACH_POLY_TIME_SAVERS, Word(&groups));
            if (m->accepts(m, ATTACH_SYNC_INPUT)) m->attach(m, ATTACH_SYNC_INPUT, Word(&port));
            if (m->accepts(m, 9)) m->attach(m, 9, Word(clocks.data()), Word(clocks.data()), Word(clocks.data()));
            // block % 2 makes the values 0, 1, 0 over the three blocks, so parameter changes are
            // also handled inside the counted region.
            for (int id : {1, 2, 4, 5, 10, 11}) g.Deliver(id, static_cast<float>(block % 2), PARAM_INTERNAL);
            for (int chunk = 0; chunk < 2; ++chunk) {
                m->process(m, 256);
                buffer_pool_advance_events(g.pool, 256);
            }
        }
        // Must come before EXPECT_EQ, which may allocate while reporting, and before the next pass
        // builds another module.
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
    }
    // Freed after the loop because the modules that accept them share the same groups and MIDI
    // input; each Rig has ended with its own pass.
    time_saver_set_free(&groups);
    midi_input_free(midi);
}

}  // namespace keyboard_test
