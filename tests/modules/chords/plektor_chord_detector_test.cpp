// "plektor_chord_detector" (guitar voicing only, following keyswitch notes)
// and "plektor_string_mapper".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/chords/plektor_chord_detector.h"
#include "modules/chords/plektor_string_mapper.h"
#include "tests/support/module_rig.h"

namespace chords_test {

using qvn::chords::PlektorChordDetectorModule;
using xj3test::OutEvent;
using xj3test::Rig;

namespace {

using M = PlektorChordDetectorModule;

t_module* NewDetector() { return create_plektor_chord_detector("44100 1024 old_chords"); }

// String notes after holding `notes` with keyswitches sent first at the same frame.
std::vector<int> Voicing(Rig& r, std::vector<std::pair<int, int>> keyswitches, std::vector<int> notes) {
    for (auto [k, v] : keyswitches) r.Send(0, 0x97, k, v);
    for (int n : notes) r.Send(0, 0x90, n, 100);
    r.Play(1024);
    std::vector<int> strings;
    for (int i = 0; i < 6; ++i) strings.push_back(r.Object<M>().Core().StringNote(i));
    for (int n : notes) r.Send(0, 0x80, n, 0);
    for (auto [k, v] : keyswitches) r.Send(0, 0x87, k, 0);
    r.Play(1024);
    return strings;
}

TEST(PlektorChordDetector, ChordModeOffersSixChoices) {
    Rig r(NewDetector());
    ASSERT_NE(r.dut, nullptr);
    r.Deliver(M::kChordModeId, 6, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(r.Get(M::kChordModeId), 5.0f);  // "Powerchord"
    EXPECT_EQ(r.Get(M::kRootPositionFlag), 1.0f);
}

TEST(PlektorChordDetector, KeyswitchesOverrideModeAndRootFretWhileHeld) {
    Rig r(NewDetector());
    const std::vector<int> c_major = {48, 52, 55};
    const std::vector<int> plain = Voicing(r, {}, c_major);
    // Keyswitch 1: the open-position rules with the bass rule (open C, x32010).
    EXPECT_EQ(Voicing(r, {{1, 100}}, c_major), (std::vector<int>{64, 60, 55, 52, 48, -1}));
    EXPECT_EQ(Voicing(r, {}, c_major), plain);  // released: back to the chord mode
    // Keyswitch 4 by velocity: root fret 3 keeps the same shape, fret 8 moves it.
    EXPECT_EQ(Voicing(r, {{4, 35}}, c_major), plain);
    EXPECT_EQ(Voicing(r, {{4, 5}}, c_major), plain);
    const std::vector<int> high = Voicing(r, {{4, 85}}, c_major);
    EXPECT_NE(high, plain);
    int lowest_fret = 99;
    const int open[6] = {64, 59, 55, 50, 45, 40};
    for (int i = 0; i < 6; ++i)
        if (high[i] >= 0) lowest_fret = std::min(lowest_fret, high[i] - open[i]);
    EXPECT_GE(lowest_fret, 7);
    // The keyswitch notes pass on at their own frames.
    int keyswitches = 0;
    for (const OutEvent& e : r.Heard()) keyswitches += (e.status & 0x0F) == 7 ? 1 : 0;
    EXPECT_EQ(keyswitches, 8);
}

TEST(PlektorChordDetector, SilentFifthStringSoundsItsNoteBrieflyAndNothingIsPrinted) {
    Rig r(NewDetector());
    testing::internal::CaptureStdout();
    r.Send(0, 0x90, 48, 100);
    r.Send(0, 0x90, 52, 100);
    r.Send(0, 0x90, 55, 100);
    r.Play(1024);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The bare pattern reaches the interface.
    float int_info = -1.0f;
    for (size_t k = 0; k < r.writer.messages.size(); ++k)
        if (r.writer.messages[k].param_id == M::kIntInfo) int_info = r.writer.Value(k);
    EXPECT_EQ(int_info, 72.0f);
    const auto& core = r.Object<M>().Core();
    ASSERT_EQ(core.StringNote(4), 48);  // root on string 5
    ASSERT_EQ(core.StringNote(5), -1);
    // The fifth below the root (G, 43) on string 6: on and off at the voicing's frame.
    std::vector<OutEvent> on_six;
    bool control52 = false, control51 = false;
    for (const OutEvent& e : r.Heard()) {
        if ((e.status & 0xEF) == 0x85 || e.status == 0x95) on_six.push_back(e);
        control52 |= e.status == 0xB6 && e.data1 == 52;
        control51 |= e == OutEvent{1, 0xB6, 51, 5 * 16 + 4};
    }
    EXPECT_EQ(on_six, (std::vector<OutEvent>{{1, 0x95, 43, 100}, {1, 0x85, 43, 0}}));
    EXPECT_FALSE(control52);
    EXPECT_TRUE(control51);
}

TEST(PlektorChordDetector, AutoStrumAloneDecidesTheStrikeDelay) {
    Rig r(NewDetector());
    r.Set(M::kAutoStrum, 1);
    r.Send(0, 0x90, 60, 100);
    r.Play(2048);
    std::vector<OutEvent> strikes;
    for (const OutEvent& e : r.Heard())
        if (e.status == 0xB6 && e.data1 == 16) strikes.push_back(e);
    EXPECT_EQ(strikes, (std::vector<OutEvent>{{1102, 0xB6, 16, 100}}));
}

TEST(PlektorStringMapper, OutputStaysEmpty) {
    Rig r(create_plektor_string_mapper("44100 1024 mapper"));
    ASSERT_NE(r.dut, nullptr);
    r.Send(0, 0x90, 60, 100);
    r.Send(3, 0xB6, 16, 100);
    r.Play(2048);
    EXPECT_TRUE(r.Heard().empty());
}

}  // namespace

}  // namespace chords_test
