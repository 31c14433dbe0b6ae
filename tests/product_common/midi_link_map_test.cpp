/*
 * Checks the map from MIDI controls to parameters, first through its C++ interface and then
 * through its Lua userdata. Add puts links into a list per control, and ApplyMidiLink turns a
 * matching message into a point on the link's curve. Removal runs in stages: a removed link stops
 * acting, Compact unlinks it, and its memory is released by a Compact that follows BlockDone.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "product_common/midi_link_map.h"

namespace {

// Point i holds the value i, so with 128 points the result equals the incoming 7-bit value.
std::vector<float> Ramp(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
}

// Runs one message through the links of a control. The start value of -1 lies outside the curves
// used here, so getting it back means that no link acted.
float Apply(MidiLinkMap& map, int control, uint8_t status, uint8_t d1, uint8_t d2, float start = -1.0f) {
    float value = start;
    for (MidiLink* l = map.Head(control); l; l = l->next.load()) ApplyMidiLink(*l, value, 16, status, d1, d2);
    return value;
}

}  // namespace

TEST(MidiLinkMap, ChannelsControlsAndCurves) {
    MidiLinkMap map;
    ASSERT_NE(map.Add(7, 16, 1, Ramp(128)), nullptr);  // any channel
    ASSERT_NE(map.Add(1, 3, 2, {0.0f, 1.0f}), nullptr); // channel 4 only, two-step curve
    ASSERT_NE(map.Add(MidiLinkMap::kPitchBend, 16, 3, Ramp(128)), nullptr);
    ASSERT_NE(map.Add(MidiLinkMap::kChannelPressure, 16, 4, {0.5f}), nullptr);

    EXPECT_EQ(Apply(map, 7, 0xB0, 7, 100), 100.0f);
    EXPECT_EQ(Apply(map, 7, 0xB9, 7, 5), 5.0f);
    // With two points the curve switches halfway: 63 still gives the first point and 64 gives the
    // second.
    EXPECT_EQ(Apply(map, 1, 0xB3, 1, 63), 0.0f);
    EXPECT_EQ(Apply(map, 1, 0xB3, 1, 64), 1.0f);
    EXPECT_EQ(Apply(map, 1, 0xB4, 1, 64), -1.0f);   // other channel: untouched
    EXPECT_EQ(Apply(map, MidiLinkMap::kPitchBend, 0xE0, 0x00, 0x40), 64.0f);  // bend 0x2000 -> point 64
    EXPECT_EQ(Apply(map, MidiLinkMap::kChannelPressure, 0xD2, 90, 0), 0.5f);
    EXPECT_EQ(Apply(map, 7, 0x90, 7, 100), -1.0f);  // a note does nothing

    float v = 3.0f;
    EXPECT_FALSE(ApplyMidiLink(*map.Head(7), v, 16, 0xB0, 7, 3));  // unchanged value reports false
    // A control number outside the map and an empty curve are both refused with a null result.
    EXPECT_EQ(map.Add(200, 16, 1, Ramp(4)), nullptr);
    EXPECT_EQ(map.Add(7, 16, 1, {}), nullptr);
}

TEST(MidiLinkMap, ReuseRemoveAndDeferredFree) {
    MidiLinkMap map;
    MidiLink* first = map.Add(10, 16, 5, Ramp(128));
    // Same control, channel and parameter as the first link, so the existing link takes over the
    // new curve and no second one is appended.
    MidiLink* again = map.Add(10, 16, 5, {42.0f});
    EXPECT_EQ(first, again);
    EXPECT_EQ(Apply(map, 10, 0xB0, 10, 1), 42.0f);
    EXPECT_EQ(map.Head(10)->next.load(), nullptr);

    map.Add(11, 16, 6, Ramp(128));
    map.Add(12, 16, 6, Ramp(128));
    map.RemoveByParameter(6);
    EXPECT_EQ(Apply(map, 11, 0xB0, 11, 9), -1.0f);  // stops acting at once
    ASSERT_NE(map.Head(11), nullptr);               // but is still linked

    // Unlinks both removed links but keeps their memory, because a reader may still hold a pointer
    // into the list until its block ends.
    map.Compact();
    EXPECT_EQ(map.Head(11), nullptr);
    EXPECT_EQ(map.PendingFrees(), 2u);  // no block has ended since the unlink
    map.BlockDone();
    map.Compact();
    EXPECT_EQ(map.PendingFrees(), 0u);

    map.Remove(10, 16, 5);
    map.Compact();
    EXPECT_EQ(map.Head(10), nullptr);
}

TEST(MidiLinkMap, LuaUserdata) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    MidiLinkMap map;
    PushMidiLinkMap(L, &map);
    lua_setglobal(L, "m");
    // A null map is pushed as nil, so a script can test for it.
    PushMidiLinkMap(L, nullptr);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);

    const char* ok =
        "m:Add(7, nil, 1, {0, 1})\n"
        "m:Add('Pitch Bend', 4, 2, {5})\n"
        "assert(m:ControlIdFromString('Channel Pressure') == 128)\n"
        "assert(m:CheckControlId('Pitch Bend') == 'Pitch Bend')\n"
        "assert(m:CheckControlId(12) == 12)\n"
        "assert(m:IsEnabled() == true)\n"
        "m:SetEnabled(false)\n";
    ASSERT_EQ(luaL_dostring(L, ok), 0) << lua_tostring(L, -1);
    EXPECT_FALSE(map.enabled);
    EXPECT_EQ(Apply(map, 7, 0xB5, 7, 127), 1.0f);
    ASSERT_NE(map.Head(MidiLinkMap::kPitchBend), nullptr);
    // Scripts count channels from 1 and the map from 0, so the 4 given above is stored as 3.
    EXPECT_EQ(map.Head(MidiLinkMap::kPitchBend)->channel, 3);

    // Each snippet must fail with a message containing the given text. Leaving the channel out, as
    // in m:Add(1), is an error, while an explicit nil is accepted and means any channel.
    struct Bad {
        const char* code;
        const char* message;
    } bad[] = {
        {"m:Add(128, nil, 1, {1})", "Expected a CC number between 0 and 127"},
        {"m:Add('Aftertouch', nil, 1, {1})", "invalid option"},
        {"m:Add(1, 17, 1, {1})", "Expected a MIDI channel between 1 and 16"},
        {"m:Add(1)", "Expected a MIDI channel between 1 and 16"},
        {"m:Add(1, nil, 1, {})", "Expected list of 1 to 128 values"},
        {"m:Add(1, nil, 1, 'x')", "Expected list of 1 to 128 values"},
        {"m:Add(1, nil, 1, {1, 'two'})", "Expected number at index 2 of value list"},
        {"m.Add({}, 1, nil, 1, {1})", "__QVN_LUA_MIDI_MAP_TYPE__"},
    };
    for (const Bad& b : bad) {
        ASSERT_NE(luaL_dostring(L, b.code), 0) << b.code;
        std::string err = lua_tostring(L, -1);
        EXPECT_NE(err.find(b.message), std::string::npos) << b.code << " -> " << err;
        // The error message stays on the Lua stack after a failed call and has to be popped before
        // the next snippet.
        lua_pop(L, 1);
    }
    lua_close(L);
}
