// "plektor_2_chord_detector": timing of detection per playing mode, event
// routing by channel, display posting and partner attachment.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/chords/plektor_2_chord_detector.h"
#include "modules/chords/plektor_chord_detector.h"
#include "tests/support/allocation_counter_state.h"
#include "tests/support/module_rig.h"

namespace chords_test {

using qvn::chords::Plektor2ChordDetectorModule;
using xj3test::OutEvent;
using xj3test::Rig;

namespace {

using M = Plektor2ChordDetectorModule;

t_module* NewDetector() { return create_plektor_2_chord_detector("44100 1024 chords"); }

std::vector<OutEvent> NotesOn(const Rig& r) {
    std::vector<OutEvent> out;
    // The mask strips the channel, so note-ons of every string count. Velocity is not looked at: a
    // 0x90 with velocity 0 would be listed too.
    for (const OutEvent& e : r.Heard())
        if ((e.status & 0xF0) == 0x90) out.push_back(e);
    return out;
}

TEST(Plektor2ChordDetector, KeyboardModeVoicesAKeyAfterTheDetectionTime) {
    Rig r(NewDetector());
    ASSERT_NE(r.dut, nullptr);
    EXPECT_EQ(r.Object<M>().GetPlayingMode(), M::kKeyboard);
    r.Send(0, 0x90, 60, 100);
    // The run must reach past frame 1102, just under 25 ms at 44100 Hz, so 1024 frames would end
    // before the note is voiced.
    r.Play(2048);
    const auto ons = NotesOn(r);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].frame, 1102);
    EXPECT_EQ(ons[0].data1, 60);
}

TEST(Plektor2ChordDetector, GuitaristModeRoutesByChannel) {
    Rig r(NewDetector());
    r.Set(M::kPlayingMode, 1);
    r.Send(10, 0x90, 45, 100);
    r.Send(10, 0x90, 52, 100);
    r.Send(20, 0x93, 60, 100);  // another channel: dropped
    r.Send(30, 0x97, 5, 90);    // keyswitch note: same frame
    r.Send(40, 0xE6, 0, 64);    // pitch bend on the control channel: one strike delay later
    r.Play(1024);
    const auto ons = NotesOn(r);
    // In this mode both keys at frame 10 come out at frame 11. The low four bits of the status
    // carry the string index, so 0x94 is index 4, and the lower index is expected first.
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[0], (OutEvent{11, 0x94, 52, 100}));  // string 5, fret 7
    EXPECT_EQ(ons[1], (OutEvent{11, 0x95, 45, 100}));  // string 6, fret 5
    EXPECT_EQ(ons[2], (OutEvent{30, 0x97, 5, 90}));
    bool bend = false, strike = false;
    for (const OutEvent& e : r.Heard()) {
        bend |= e == OutEvent{41, 0xE6, 0, 64};
        strike |= e.status == 0xB6 && e.data1 == 22 && e.frame == 11;
        EXPECT_NE(e.status, 0x93);
    }
    EXPECT_TRUE(bend);
    EXPECT_FALSE(strike);  // no strike of its own without auto strum
}

TEST(Plektor2ChordDetector, SwitchingToKeyboardReleasesTheHeldChord) {
    Rig r(NewDetector());
    r.Set(M::kPlayingMode, 1);
    r.Send(0, 0x90, 45, 100);
    r.Send(0, 0x90, 52, 100);
    r.Play(1024);
    // Drops the two note-ons of the held chord, so the count below sees only what the mode switch
    // sends.
    r.ClearHeard();
    r.Set(M::kPlayingMode, 0);
    r.Play(1024);
    int offs = 0;
    for (const OutEvent& e : r.Heard()) offs += (e.status & 0xF0) == 0x80 ? 1 : 0;
    EXPECT_EQ(offs, 2);
    // A string without a note reads -1. The core must forget the chord as well as send its
    // note-offs, or later voicings would start from stale strings.
    for (int s = 0; s < 6; ++s) EXPECT_EQ(r.Object<M>().Core().StringNote(s), -1);
    EXPECT_EQ(r.Object<M>().Core().HeldCount(), 0);
}

TEST(Plektor2ChordDetector, OpenModesClearTheRootPositionFlag) {
    Rig r(NewDetector());
    r.Set(M::kChordModeId, 3);  // Open-Lowest
    r.Set(M::kChordModeId, 4);  // Drop-Lowest
    std::vector<float> flags;
    for (const param_message& m : r.writer.messages)
        if (m.param_id == M::kRootPositionFlag) flags.push_back(m.kind == PARAM_OLD_SCHOOL_INT ? m.value.as_int : m.value.as_float);
    // The whole list is compared, in order: mode 3 posts 0 and mode 4 posts 1, and one more post
    // of the flag would fail.
    EXPECT_EQ(flags, (std::vector<float>{0.0f, 1.0f}));
}

TEST(Plektor2ChordDetector, BothDetectorsPlayWithoutAllocating) {
    struct Step {
        int frame, status, data1, data2;
    };
    // Keys, hammers, pull-offs, pedal, strikes, keyswitches and all-notes-off.
    const std::vector<std::vector<Step>> blocks = {
        {{0, 0x97, 4, 35}, {0, 0x90, 48, 100}, {0, 0x90, 52, 90}, {0, 0x90, 55, 80}},
        {{10, 0x90, 57, 100}, {500, 0x80, 57, 0}, {600, 0xB6, 16, 100}, {700, 0xE6, 0, 64}},
        {{0, 0xB0, 64, 127}, {100, 0x80, 48, 0}, {200, 0x90, 50, 70}},
        {{0, 0xB0, 64, 0}, {10, 0x97, 1, 100}, {20, 0x90, 60, 100}},
        {{0, 0xB0, 123, 0}, {5, 0x87, 1, 0}},
        {},
    };
    for (t_module* detector : {NewDetector(), create_plektor_chord_detector("44100 1024 old")}) {
        Rig r(detector);
        // Reserved before counting starts, so that recording a posted message does not grow this
        // vector and count as an allocation.
        r.writer.messages.reserve(4096);
        uint64_t sent = 0;
        for (int mode : {M::kKeyboard, M::kGuitarist}) {
            if (std::string(detector->type_key) == M::kTypeKey) r.Set(M::kPlayingMode, static_cast<float>(mode));
            r.Set(M::kAutoStrum, 1.0f);
            for (const auto& block : blocks) {
                MidiEventList* in = r.Events(1);
                for (const Step& s : block)
                    in->Add(static_cast<uint32_t>(s.frame), static_cast<uint8_t>(s.status),
                            static_cast<uint8_t>(s.data1), static_cast<uint8_t>(s.data2));
                // Only Run lies between the two switches. Filling the input list before it and
                // building the failure text after it may allocate freely.
                xj3test::g_allocations = 0;
                xj3test::g_counting = true;
                r.Run(1024);
                xj3test::g_counting = false;
                EXPECT_EQ(xj3test::g_allocations.load(), 0) << detector->type_key << " mode " << mode;
                sent += module_output_events(detector, 1)->Count();
                buffer_pool_advance_events(r.pool, 1024);
            }
        }
        // Guards against an empty pass: a detector that stayed silent would not allocate either.
        // The sum covers twelve blocks, six for each mode.
        EXPECT_GT(sent, 40u) << detector->type_key;
    }
}

TEST(Plektor2ChordDetector, BothDetectorsAttachOnlyAMidiToControlPartner) {
    // The partners differ only in their type key, so the key alone must decide which one is
    // accepted.
    auto partner = [](const char* key) {
        t_module* m = module_alloc(0);
        module_init(m, 0, 0);
        module_set_type_key(m, key);
        return m;
    };
    t_module* cv = partner("plektor_midi_to_cv");
    t_module* strummer = partner("plektor_strummer");
    for (t_module* detector : {NewDetector(), create_plektor_chord_detector("44100 1024 old")}) {
        Rig r(detector);
        auto& object = r.Object<qvn::chords::ChordDetectorModule>();
        auto attach = [&](int kind, t_module* m) {
            const intptr_t args[] = {reinterpret_cast<intptr_t>(m)};
            AttachArguments a(args, 1);
            return object.Attach(kind, a);
        };
        EXPECT_EQ(object.Accepts(ATTACH_POINTER), 1);
        EXPECT_TRUE(attach(ATTACH_POINTER, cv));
        EXPECT_EQ(object.AttachedMidiToCv(), cv);
        // The right partner is refused under another attach kind, and the right kind is refused
        // with a wrong or null partner.
        EXPECT_FALSE(attach(16, cv));
        EXPECT_FALSE(attach(ATTACH_POINTER, strummer));
        EXPECT_FALSE(attach(ATTACH_POINTER, nullptr));
    }
    // Both detectors share these partners, so they are freed only after the loop, when each Rig
    // has gone out of scope.
    module_free(cv);
    module_free(strummer);
}

}  // namespace

}  // namespace chords_test
