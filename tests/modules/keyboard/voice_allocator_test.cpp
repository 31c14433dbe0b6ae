#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "modular/voice_allocator.h"

namespace keyboard_test {

using namespace qvn::keyboard;

namespace {

enum class Rule { Recency, LowNote, HighNote };

const char* Name(Rule r) {
    switch (r) {
        case Rule::Recency: return "recency";
        case Rule::LowNote: return "low-note";
        case Rule::HighNote: return "high-note";
    }
    return "?";
}

std::unique_ptr<VoiceAllocator> Make(Rule r, int count, int capacity) {
    switch (r) {
        case Rule::Recency: return std::make_unique<t_VoiceAllocator<OptimalVoiceAgeManager>>(count, capacity);
        case Rule::LowNote: return std::make_unique<t_VoiceAllocator<LowNotePriorityVoiceAgeManager>>(count, capacity);
        case Rule::HighNote: return std::make_unique<t_VoiceAllocator<HighNotePriorityVoiceAgeManager>>(count, capacity);
    }
    return nullptr;
}

const Rule kRules[] = {Rule::Recency, Rule::LowNote, Rule::HighNote};

}  // namespace

TEST(VoiceAllocator, FreshAllocatorHandsOutVoicesInOrderAndKeepsAKeysVoice) {
    for (Rule r : kRules) {
        SCOPED_TRACE(Name(r));
        auto a = Make(r, 4, 4);
        EXPECT_EQ(a->VoicesInUse(), 4);
        EXPECT_EQ(a->NoteOn(60), 0);
        EXPECT_EQ(a->NoteOn(62), 1);
        EXPECT_EQ(a->NoteOn(64), 2);
        EXPECT_EQ(a->NoteOn(62), 1);  // struck again while held: same voice
        EXPECT_EQ(a->NoteOff(62), 1);
        EXPECT_FALSE(a->IsKeyActive(62));
        EXPECT_EQ(a->VoiceOfKey(62), 1);  // mapping survives the release
        EXPECT_EQ(a->NoteOn(62), 1);      // and the key gets its old voice back
        EXPECT_TRUE(a->IsKeyActive(62));
        EXPECT_EQ(a->NoteOff(50), -1);  // a key that never sounded
    }
}

TEST(VoiceAllocator, StealingWhenEveryVoiceIsHeld) {
    struct Case {
        Rule rule;
        std::vector<int> held;  // struck in this order on voices 0, 1, 2, 3
        int new_key;
        int stolen_voice;
        int stolen_key;
    };
    const Case cases[] = {
        {Rule::Recency, {60, 62, 64, 65}, 67, 0, 60},   // oldest note-on
        {Rule::Recency, {65, 64, 62, 60}, 40, 0, 65},   // recency ignores the pitch
        {Rule::LowNote, {60, 62, 65, 64}, 67, 2, 65},   // highest key goes
        {Rule::LowNote, {72, 50, 48, 49}, 30, 0, 72},
        {Rule::HighNote, {62, 60, 64, 65}, 67, 1, 60},  // lowest key goes
        {Rule::HighNote, {62, 64, 65, 61}, 20, 3, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.rule));
        auto a = Make(c.rule, 4, 4);
        for (size_t i = 0; i < c.held.size(); ++i) ASSERT_EQ(a->NoteOn(c.held[i]), static_cast<int>(i));
        EXPECT_EQ(a->NoteOn(c.new_key), c.stolen_voice);
        EXPECT_EQ(a->VoiceOfKey(c.stolen_key), -1);
        EXPECT_FALSE(a->IsKeyActive(c.stolen_key));
        EXPECT_EQ(a->VoiceOfKey(c.new_key), c.stolen_voice);
        EXPECT_TRUE(a->IsKeyActive(c.new_key));
        EXPECT_EQ(a->NoteOff(c.stolen_key), -1);  // the stolen key's late note-off finds nothing
        EXPECT_TRUE(a->IsKeyActive(c.new_key));
    }
}

TEST(VoiceAllocator, RecencyReusesTheVoiceWhoseNoteStartedFirst) {
    for (bool release_first_key_last : {false, true}) {
        auto a = Make(Rule::Recency, 2, 2);
        a->NoteOn(60);
        a->NoteOn(62);
        if (release_first_key_last) {
            a->NoteOff(62);
            a->NoteOff(60);
        } else {
            a->NoteOff(60);
            a->NoteOff(62);
        }
        EXPECT_EQ(a->NoteOn(64), 0);  // not the voice released last
    }
}

TEST(VoiceAllocator, ReleasedVersusNeverPlayedVoices) {
    // Voice 0 played key 72 and was released; voices 1..3 never played.
    const struct {
        Rule rule;
        int expected;
    } cases[] = {{Rule::LowNote, 0}, {Rule::HighNote, 1}, {Rule::Recency, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.rule));
        auto a = Make(c.rule, 4, 4);
        ASSERT_EQ(a->NoteOn(72), 0);
        a->NoteOff(72);
        EXPECT_EQ(a->NoteOn(40), c.expected);
    }
}

TEST(VoiceAllocator, TakenVoiceClearsThePreviousKeysEntryIncludingKeyZero) {
    for (Rule r : kRules) {
        for (int old_key : {0, 64, 127}) {
            SCOPED_TRACE(Name(r));
            auto a = Make(r, 1, 1);
            ASSERT_EQ(a->NoteOn(old_key), 0);
            a->NoteOff(old_key);
            const int new_key = old_key == 5 ? 6 : 5;
            EXPECT_EQ(a->NoteOn(new_key), 0);
            EXPECT_EQ(a->VoiceOfKey(old_key), -1);
            EXPECT_FALSE(a->IsKeyActive(old_key));
        }
    }
}

TEST(VoiceAllocator, AllNotesOffReleasesButKeepsMappings) {
    for (Rule r : kRules) {
        SCOPED_TRACE(Name(r));
        auto a = Make(r, 4, 4);
        a->NoteOn(60);
        a->NoteOn(61);
        a->AllNotesOff();
        EXPECT_FALSE(a->IsKeyActive(60));
        EXPECT_FALSE(a->IsKeyActive(61));
        EXPECT_EQ(a->VoiceOfKey(60), 0);
        EXPECT_EQ(a->VoiceOfKey(61), 1);
    }
}

TEST(VoiceAllocator, ResetChangesVoiceCountUpToCapacityOnly) {
    for (Rule r : kRules) {
        SCOPED_TRACE(Name(r));
        auto a = Make(r, 4, 8);
        a->NoteOn(60);
        a->NoteOn(62);
        a->Reset(9);  // beyond capacity: forgets the keys, keeps the voices
        EXPECT_EQ(a->VoiceOfKey(60), -1);
        EXPECT_EQ(a->VoicesInUse(), 4);
        EXPECT_EQ(a->NoteOn(70), 2);  // voices 0 and 1 are still held
        a->Reset(8);
        EXPECT_EQ(a->VoicesInUse(), 8);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(a->NoteOn(30 + k), k);
        EXPECT_FALSE(a->IsKeyActive(70));
        a->Reset(2);
        EXPECT_EQ(a->NoteOn(90), 0);
        EXPECT_EQ(a->NoteOn(91), 1);
        const int third = a->NoteOn(92);  // steals within the two voices in use
        EXPECT_TRUE(third == 0 || third == 1);
    }
}

TEST(VoiceAllocator, ReStrikeAvoidingTheKeysOwnVoice) {
    // The keyboards' "keep ringing" path: release, then strike again avoiding
    // the key's voice. The low-note rule ignores the voice to avoid and takes
    // the free voice with the highest previous key, which is the key's own.
    const struct {
        Rule rule;
        int expected;
    } cases[] = {{Rule::Recency, 1}, {Rule::HighNote, 1}, {Rule::LowNote, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.rule));
        auto a = Make(c.rule, 4, 4);
        ASSERT_EQ(a->NoteOn(60), 0);
        a->NoteOff(60);
        EXPECT_EQ(a->NoteOnAvoidingVoice(60, 0), c.expected);
        EXPECT_EQ(a->VoiceOfKey(60), c.expected);
        EXPECT_TRUE(a->IsKeyActive(60));
        // A key whose voice is not the one to avoid keeps it.
        EXPECT_EQ(a->NoteOnAvoidingVoice(60, (c.expected + 1) % 4), c.expected);
    }
}

TEST(VoiceAllocator, PriorityRuleKeepsMovedKeyWhenItsOldVoiceIsRetaken) {
    // Under the priority rules the old node keeps the key number after a
    // re-strike moved the key away; handing that node to another key must not
    // unmap the moved key.
    const struct {
        Rule rule;
        std::vector<int> first;  // struck and released on voices 0, 1
    } cases[] = {{Rule::HighNote, {60}}, {Rule::LowNote, {60, 70}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.rule));
        auto a = Make(c.rule, 2, 2);
        for (int k : c.first) a->NoteOn(k);
        for (int k : c.first) a->NoteOff(k);
        ASSERT_EQ(a->NoteOnAvoidingVoice(60, 0), 1);
        EXPECT_EQ(a->NoteOn(30), 0);  // the only free voice: 60's old one
        EXPECT_EQ(a->VoiceOfKey(60), 1);
        EXPECT_TRUE(a->IsKeyActive(60));
        EXPECT_EQ(a->NoteOff(60), 1);
    }
}

TEST(VoiceAllocator, RecencyReStrikeReleasesTheOldVoice) {
    auto a = Make(Rule::Recency, 3, 3);
    a->NoteOn(60);
    a->NoteOff(60);
    ASSERT_EQ(a->NoteOnAvoidingVoice(60, 0), 1);
    // Voice 0 gave up key 60 and is free again: the next keys find it after voice 2.
    EXPECT_EQ(a->NoteOn(70), 2);
    EXPECT_EQ(a->NoteOn(71), 0);
}

TEST(VoiceAllocator, SingleVoiceRecencyAvoidingCallFallsBackToTheVoice) {
    auto a = Make(Rule::Recency, 1, 1);
    a->NoteOn(60);
    a->NoteOff(60);
    EXPECT_EQ(a->NoteOnAvoidingVoice(60, 0), 0);
    EXPECT_TRUE(a->IsKeyActive(60));
}

TEST(VoiceAllocator, UnbuildableCountsAndBadKeysAreHarmless) {
    for (Rule r : kRules) {
        for (int count : {0, -1, 5}) {
            SCOPED_TRACE(Name(r));
            auto a = Make(r, count, 4);
            EXPECT_EQ(a->VoicesInUse(), 0);
            EXPECT_EQ(a->NoteOn(60), -1);
            EXPECT_EQ(a->NoteOnAvoidingVoice(60, 0), -1);
            EXPECT_EQ(a->VoiceOfKey(60), -1);
            EXPECT_FALSE(a->IsKeyActive(60));
            EXPECT_EQ(a->NoteOff(60), -1);
            a->AllNotesOff();
            a->Reset(2);  // no later reset gives it nodes
            EXPECT_EQ(a->VoicesInUse(), 0);
            EXPECT_EQ(a->NoteOn(60), -1);
        }
        auto a = Make(r, 2, 2);
        for (int key : {-1, 128, 255, -1000}) {
            EXPECT_EQ(a->NoteOn(key), -1);
            EXPECT_EQ(a->NoteOnAvoidingVoice(key, 0), -1);
            EXPECT_EQ(a->NoteOff(key), -1);
            EXPECT_EQ(a->VoiceOfKey(key), -1);
            EXPECT_FALSE(a->IsKeyActive(key));
        }
        EXPECT_EQ(a->NoteOn(60), 0);  // bad keys took no voice
    }
}

}  // namespace keyboard_test
