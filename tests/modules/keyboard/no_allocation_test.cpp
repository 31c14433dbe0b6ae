// The keyboards run on the audio thread: their block, reset and parameter
// reactions must not allocate. This binary counts every operator new while a
// flag is set.
#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "keyboard_harness.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/keyboard/keyboard_factories.h"

namespace keyboard_test {

using xj3test::g_allocations;
using xj3test::g_counting;

TEST(KeyboardRealTime, BlocksResetsAndParameterChangesDoNotAllocate) {
    using namespace keyboard_test;
    // The settings change between the runs, so unison, the arpeggiator and mono play are covered
    // by one harness per variant.
    for (const auto& variant : {PolyKeyboard(), ZbPolyvkey(), HonestPolyvkey(), VelmoraPolyvkey()}) {
        KeyboardHarness h(variant, 16);
        // Only the keyboard's own calls are counted, not the harness around them
        // (whose note-output log is reserved up front).
        h.around_process = [](bool begin) { g_counting = begin; };
        h.note_outs.reserve(8192);
        for (int i = 0; i < 60; ++i) {
            // Keys start 150 frames apart and last 400, so two or three overlap.
            h.Note(10 + 150 * i, 40 + (i * 7) % 50, 30 + i);
            h.Note(10 + 150 * i + 400, 40 + (i * 7) % 50, 0);
        }
        h.Pedal(2048, true);
        h.Pedal(6144, false);
        h.pitch_bend = 12000;
        // Cleared after construction and scheduling, so allocations made there do not count.
        g_allocations = 0;
        auto& s = h.core.Settings();
        s.unisson_mode = 1;
        h.Run(4096, 512, 64);
        s.arp_active = 1;
        s.arp.sync = 0;
        s.arp.rate = 30.0f;
        s.arp.note_order = 4;
        s.arp.octave_range = 2;
        h.Run(8192, 1024, 512);
        // These two calls bypass Run and its around_process hook, so counting is switched on by
        // hand.
        g_counting = true;
        h.core.Reset();
        h.core.SetPolyphony(6);
        g_counting = false;
        s.mono_poly = 0;
        s.arp_active = 0;
        s.unisson_mode = 2;
        h.Run(12288, 512, 128);
        EXPECT_EQ(g_allocations.load(), 0);
    }
}

TEST(KeyboardRealTime, RecordProcessDoesNotAllocate) {
    t_module* root = container_new("44100 512 0 0 main_synth root");
    t_module* kb = create_velmora_zb_polyvkey("44100 1024 0.5 1 8 k");
    module_add_child(root, kb);
    // The tree and its buffers are set up before counting starts.
    t_buffer_pool* pool = buffer_pool_new(512);
    module_tree_bind_buffers(pool, root);
    t_midi_input* midi = midi_input_new();
    g_allocations = 0;
    // From here the MIDI input's clear and add calls are counted as well as the keyboard's.
    g_counting = true;
    for (int block = 0; block < 20; ++block) {
        midi_input_clear(midi);
        midi_input_add_event(midi, MidiEvent{5, 0x90, static_cast<uint8_t>(50 + block), 90, 0, 0.0f}, nullptr);
        // The pedal is down for two blocks and up for the next two, while a new key is struck in
        // each and no note-off is sent.
        midi_input_add_event(midi, MidiEvent{9, 0xB0, 64, static_cast<uint8_t>(block % 4 < 2 ? 127 : 0), 0, 0.0f},
                             nullptr);
        kb->attach(kb, ATTACH_MIDI_INPUT, reinterpret_cast<intptr_t>(midi), static_cast<intptr_t>(0));
        kb->process(kb, 256);
        // One attached input serves two calls of 256 frames; the events at frames 5 and 9 are in
        // the first half.
        kb->process(kb, 256);
        if (block == 10) kb->reset(kb);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    midi_input_free(midi);
    module_free(root);
    // The pool goes last, after the tree that was bound to it.
    buffer_pool_free(pool);
}

}  // namespace keyboard_test
