/*
 * Keeps lists of MIDI links per control id and applies them to events, with Lua methods for
 * scripts on top. Add publishes a link at the head of its list, the Remove methods only set a
 * flag, and Compact later unlinks flagged links and parks them in the graveyard, where FreeSettled
 * deletes them by the count of finished blocks. ApplyMidiLink is the reading side: it passes over
 * links that are removed or not ready.
 */
#include "product_common/midi_link_map.h"

#include <lua.hpp>

#include <cstring>

// A link is either in a list or in the graveyard, since Compact moves it from one to the other, so
// each is deleted once. No walk may be running any more.
MidiLinkMap::~MidiLinkMap() {
    for (auto& head : heads_) {
        MidiLink* l = head.load();
        while (l) {
            MidiLink* n = l->next.load();
            delete l;
            l = n;
        }
    }
    for (Grave& g : graveyard_) delete g.link;
}

MidiLink* MidiLinkMap::Add(int controlId, int channel, int parameter, const float* values, size_t count) {
    if (controlId < 0 || controlId >= kControlCount || !values || count == 0 || count > 128) return nullptr;
    const size_t n = count;
    for (MidiLink* l = Head(controlId); l; l = l->next.load(std::memory_order_acquire)) {
        // A removed link that Compact has not yet unlinked matches too; clearing its flag below
        // brings it back, so the list holds one link per control, channel and parameter.
        if (l->parameter == parameter && l->channel == channel) {
            // Stop the audio thread using it while the curve is rewritten.
            l->ready.store(false, std::memory_order_release);
            // Stretches n values over 128 points in equal runs: with n = 2, points 0 to 63 take
            // values[0] and 64 to 127 take values[1]. The index stays below n because k is at most
            // 127.
            for (int k = 0; k < 128; ++k) l->curve[k] = values[static_cast<size_t>(k) * n / 128];
            l->removed.store(false, std::memory_order_release);
            l->ready.store(true, std::memory_order_release);
            return l;
        }
    }
    MidiLink* link = new (std::nothrow) MidiLink;
    if (!link) return nullptr;
    link->controlId = controlId;
    link->channel = channel;
    link->parameter = parameter;
    for (int k = 0; k < 128; ++k) link->curve[k] = values[static_cast<size_t>(k) * n / 128];
    // Relaxed is enough here: no reader can reach the link before the release store to the head
    // below.
    link->ready.store(true, std::memory_order_relaxed);
    link->next.store(heads_[controlId].load(std::memory_order_relaxed), std::memory_order_relaxed);
    heads_[controlId].store(link, std::memory_order_release);  // published complete
    return link;
}

// Only flags the links. They stay in their lists, skipped by ApplyMidiLink, until Compact runs.
void MidiLinkMap::RemoveAll() {
    for (int c = 0; c < kControlCount; ++c)
        for (MidiLink* l = Head(c); l; l = l->next.load()) l->removed.store(true, std::memory_order_release);
}

void MidiLinkMap::Remove(int controlId, int channel, int parameter) {
    for (MidiLink* l = Head(controlId); l; l = l->next.load()) {
        // The first live match is enough, as Add reuses a link rather than making a second one for
        // the same triple.
        if (l->channel == channel && l->parameter == parameter && !l->removed.load()) {
            l->removed.store(true, std::memory_order_release);
            return;
        }
    }
}

// A parameter may be bound to several controls and channels, so every list is searched to its end.
void MidiLinkMap::RemoveByParameter(int parameter) {
    for (int c = 0; c < kControlCount; ++c)
        for (MidiLink* l = Head(c); l; l = l->next.load())
            if (l->parameter == parameter) l->removed.store(true, std::memory_order_release);
}

void MidiLinkMap::Compact() {
    // Runs before the unlinking, so links unlinked by this call wait for a later one.
    FreeSettled();
    const uint64_t now = blocksDone_.load(std::memory_order_acquire);
    for (int c = 0; c < kControlCount; ++c) {
        // Points at the field that leads to l, either the head or the next of the last link kept,
        // so the first link needs no special case.
        std::atomic<MidiLink*>* link_field = &heads_[c];
        MidiLink* l = link_field->load();
        while (l) {
            MidiLink* next = l->next.load();
            if (l->removed.load()) {
                link_field->store(next, std::memory_order_release);  // the unlinked link keeps its next
                graveyard_.push_back({l, now});
            } else {
                // Moves on only past a link that stays. In A, B, C with B removed, the field is
                // still A's next when C is reached, so a removed C would be cut from A as well.
                link_field = &l->next;
            }
            l = next;
        }
    }
}

void MidiLinkMap::FreeSettled() {
    const uint64_t now = blocksDone_.load(std::memory_order_acquire);
    // Waiting entries slide to the front in their old order; kept never passes the entry being
    // read, so the vector can be rewritten in place.
    size_t kept = 0;
    for (Grave& g : graveyard_) {
        // Only one block walks at a time: once the count moved past the unlink,
        // the walk that might have held the link has ended.
        if (now > g.blocksAtUnlink)
            delete g.link;
        else
            graveyard_[kept++] = g;
    }
    graveyard_.resize(kept);
}

bool ApplyMidiLink(const MidiLink& link, float& value, int defaultChannel, uint8_t status, uint8_t data1,
                   uint8_t data2) {
    if (link.removed.load(std::memory_order_acquire) || !link.ready.load(std::memory_order_acquire)) return false;
    const int channel = status & 0x0F;
    // A link for any channel follows the default channel: with a default of 2 it answers only to
    // channel 2, and with a default of kAnyChannel it answers to all sixteen.
    const bool channelMatches =
        link.channel == channel ||
        (link.channel == MidiLinkMap::kAnyChannel && (defaultChannel == channel || defaultChannel == MidiLinkMap::kAnyChannel));
    int control, v;
    // Channel pressure has its value in the first data byte. Pitch bend uses only the second, its
    // upper seven bits, so the centre position 0x2000 reads curve[64].
    switch (status & 0xF0) {
        case 0xB0: control = data1; v = data2; break;
        case 0xD0: control = MidiLinkMap::kChannelPressure; v = data1; break;
        case 0xE0: control = MidiLinkMap::kPitchBend; v = data2; break;
        default: return false;
    }
    if (!channelMatches || control != link.controlId) return false;
    // The mask keeps the index within the 128 points whatever the data byte holds.
    float next = link.curve[v & 0x7F];
    bool changed = next != value;
    // Stored even when equal; the result only tells the caller whether anything moved.
    value = next;
    return changed;
}

// ---- Lua userdata ---------------------------------------------------------------
namespace {

const char* kMetaName = "__QVN_LUA_MIDI_MAP_TYPE__";

MidiLinkMap* CheckMap(lua_State* L) {
    auto** ud = static_cast<MidiLinkMap**>(luaL_checkudata(L, 1, kMetaName));
    return *ud;
}

// Takes a number from 0 to 127 or one of two names, and raises a Lua error for anything else. A
// numeric string such as "7" counts as a name and is refused.
int CheckControl(lua_State* L, int arg) {
    if (lua_type(L, arg) == LUA_TNUMBER) {
        lua_Integer n = lua_tointeger(L, arg);
        if (n < 0 || n > 127)
            luaL_argerror(L, arg, "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.");
        return static_cast<int>(n);
    }
    // The order matters: the option index added to 128 must give kChannelPressure, then
    // kPitchBend.
    static const char* const names[] = {"Channel Pressure", "Pitch Bend", nullptr};
    return 128 + luaL_checkoption(L, arg, nullptr, names);
}

// Scripts count channels from 1, the map from 0, so 16 becomes 15. An explicit nil means any
// channel, while a missing argument is an error.
int CheckChannel(lua_State* L, int arg) {
    if (lua_isnone(L, arg)) luaL_argerror(L, arg, "Expected a MIDI channel between 1 and 16, or nil for the default channel");
    if (lua_isnil(L, arg)) return MidiLinkMap::kAnyChannel;
    if (lua_type(L, arg) == LUA_TNUMBER) {
        lua_Integer c = lua_tointeger(L, arg);
        // Comparing with the untruncated number refuses fractions: 2.5 truncates to 2 and no
        // longer matches.
        if (c >= 1 && c <= 16 && static_cast<lua_Number>(c) == lua_tonumber(L, arg)) return static_cast<int>(c - 1);
    }
    return luaL_argerror(L, arg, "Expected a MIDI channel between 1 and 16, or nil for the default channel");
}

int LuaAdd(lua_State* L) {
    MidiLinkMap* map = CheckMap(L);
    int control = CheckControl(L, 2);
    int channel = CheckChannel(L, 3);
    int parameter = static_cast<int>(luaL_checkinteger(L, 4));
    if (!lua_istable(L, 5)) luaL_argerror(L, 5, "Expected list of 1 to 128 values");
    size_t n = lua_objlen(L, 5);
    if (n < 1 || n > 128) luaL_argerror(L, 5, "Expected list of 1 to 128 values");
    // No heap here: a Lua error below leaves this function by longjmp.
    float values[128];
    for (size_t i = 0; i < n; ++i) {
        lua_rawgeti(L, 5, static_cast<int>(i + 1));
        // A hole in the list reads as nil and ends here, with the map still unchanged.
        if (lua_type(L, -1) != LUA_TNUMBER) luaL_error(L, "Expected number at index %d of value list", static_cast<int>(i + 1));
        values[i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    // The arguments have passed the checks above, so Add can fail only for want of memory.
    if (map && !map->Add(control, channel, parameter, values, n)) luaL_error(L, "Internal error while creating new MIDI link");
    return 0;
}

int LuaRemoveAll(lua_State* L) {
    if (MidiLinkMap* map = CheckMap(L)) map->RemoveAll();
    return 0;
}

int LuaRemove(lua_State* L) {
    MidiLinkMap* map = CheckMap(L);
    int control = CheckControl(L, 2);
    int channel = CheckChannel(L, 3);
    int parameter = static_cast<int>(luaL_checkinteger(L, 4));
    if (map) map->Remove(control, channel, parameter);
    return 0;
}

int LuaRemoveByParameter(lua_State* L) {
    MidiLinkMap* map = CheckMap(L);
    int parameter = static_cast<int>(luaL_checkinteger(L, 2));
    if (map) map->RemoveByParameter(parameter);
    return 0;
}

int LuaCompact(lua_State* L) {
    if (MidiLinkMap* map = CheckMap(L)) map->Compact();
    return 0;
}

int LuaControlIdFromString(lua_State* L) {
    CheckMap(L);
    static const char* const names[] = {"Channel Pressure", "Pitch Bend", nullptr};
    lua_pushinteger(L, 128 + luaL_checkoption(L, 2, nullptr, names));
    return 1;
}

// Gives a control back in the form scripts write it: a CC number as itself, the other two as their
// names.
int LuaCheckControlId(lua_State* L) {
    CheckMap(L);
    int control = CheckControl(L, 2);
    if (control == MidiLinkMap::kChannelPressure)
        lua_pushstring(L, "Channel Pressure");
    else if (control == MidiLinkMap::kPitchBend)
        lua_pushstring(L, "Pitch Bend");
    else
        lua_pushinteger(L, control);
    return 1;
}

// The map's enabled flag: SetEnabled(bool), IsEnabled() -> bool.
int LuaSetEnabled(lua_State* L) {
    MidiLinkMap* map = CheckMap(L);
    // A missing argument is an error, but an explicit nil passes and disables the map.
    luaL_checkany(L, 2);
    if (map) map->enabled = lua_toboolean(L, 2) != 0;
    return 0;
}

int LuaIsEnabled(lua_State* L) {
    MidiLinkMap* map = CheckMap(L);
    lua_pushboolean(L, map && map->enabled);
    return 1;
}

const luaL_Reg kMethods[] = {
    {"Add", LuaAdd},
    {"RemoveAll", LuaRemoveAll},
    {"Remove", LuaRemove},
    {"RemoveByParameter", LuaRemoveByParameter},
    {"Compact", LuaCompact},
    {"ControlIdFromString", LuaControlIdFromString},
    {"CheckControlId", LuaCheckControlId},
    {"SetEnabled", LuaSetEnabled},
    {"IsEnabled", LuaIsEnabled},
    {nullptr, nullptr},
};

}  // namespace

void PushMidiLinkMap(lua_State* L, MidiLinkMap* map) {
    if (!map) {
        lua_pushnil(L);
        return;
    }
    // The userdata holds just the pointer and its metatable has no __gc, so Lua never frees the
    // map; it must outlive the scripts that can reach it.
    auto** ud = static_cast<MidiLinkMap**>(lua_newuserdata(L, sizeof(MidiLinkMap*)));
    *ud = map;
    // Pushes the metatable whether it is new or not, but returns nonzero only the first time in a
    // state, so the methods are registered once.
    if (luaL_newmetatable(L, kMetaName)) {
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
        luaL_register(L, nullptr, kMethods);
    }
    lua_setmetatable(L, -2);
}
