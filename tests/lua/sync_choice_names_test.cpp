// The instrument's tempo-synced choices (the tremolo's and the effect
// slot's) are named by the length a player hears: on the graph's clock a sync
// value of b beats gives a cycle, or an echo, of b/4 quarter notes. A name
// "n/d" is n/d of a 4/4 bar, "T" two thirds of it, "D" one and a half.
// The effects the editor shows as following Effect Sync are those the effect
// slot sends it to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "modular/sync/sync_clock.h"
#include "modules/effect_library/multi_effect.h"
#include "tests/lua/lua_test_support.h"
#include "tests/support/module_rig.h"

namespace {

// The quarter notes a name stands for; < 0 when it names no length.
double QuarterNotes(const std::string& name) {
    int n = 0, d = 0;
    char mark = 0;
    char rest = 0;
    const int words = std::sscanf(name.c_str(), "%d/%d %c%c", &n, &d, &mark, &rest);
    if (words < 2 || words > 3 || n <= 0 || d <= 0) return -1.0;
    double q = 4.0 * n / d;
    if (words == 3) {
        if (mark == 'T') q *= 2.0 / 3.0;
        else if (mark == 'D') q *= 1.5;
        else return -1.0;
    }
    return q;
}

// The instrument's parameter list as `params`; the error text, or "".
std::string LoadParameterList(lua_State* L) {
    const std::string scripts = std::string(XJ3_SOURCE_DIR) + "/scripts";
    return luatest::RunLua(L, "package.path = '" + scripts + "/shared/?.lua;' .. package.path "
                              "params = require 'velmora_xj3_params'");
}

TEST(SyncChoiceNames, EveryNamedLengthIsTheLengthItsSyncValueGives) {
    luatest::State L;
    ASSERT_EQ(LoadParameterList(L), "");
    struct List {
        const char* names;   // the choice texts
        const char* values;  // the sync value of choice k (nil: k - 1)
        const char* unsynced;
    } lists[] = {
        {"params.effectSyncChoices", nullptr, "Off"},
        {"params.tremoloSyncChoices", "params.tremoloSyncValues", "Free"},
    };
    const float* beats = get_sync_value_beats();
    for (const List& list : lists) {
        const int count = std::stoi(luatest::Eval(L, std::string("#") + list.names));
        ASSERT_GT(count, 1) << list.names;
        for (int k = 1; k <= count; ++k) {
            const std::string name = luatest::Eval(L, std::string(list.names) + "[" + std::to_string(k) + "]");
            const int value = list.values ? std::stoi(luatest::Eval(L, std::string(list.values) + "[" +
                                                                          std::to_string(k) + "]"))
                                          : k - 1;
            SCOPED_TRACE(std::string(list.names) + " '" + name + "', sync value " + std::to_string(value));
            ASSERT_GE(value, 0);
            ASSERT_LT(value, kSyncValueCount);
            if (value == 0) {
                EXPECT_EQ(name, list.unsynced);
                continue;
            }
            // A VST 2.4 host gives a value text a buffer of 8: 7 characters
            // and the terminator.
            EXPECT_LE(name.size(), 7u);
            const double q = QuarterNotes(name);
            ASSERT_GT(q, 0.0) << "not a length";
            EXPECT_NEAR(q, beats[value] / 4.0, 1e-5 * q);
        }
    }
}

// Effect Sync is dimmed in the editor for an effect not marked `synced`:
// exactly the effects the slot sends no sync to (Off, the first, none).
TEST(SyncChoiceNames, TheEffectsMarkedSyncedAreThoseTheSlotSendsSyncTo) {
    luatest::State L;
    ASSERT_EQ(LoadParameterList(L), "");
    ASSERT_EQ(luatest::Eval(L, "#params.effects"), std::to_string(qvn::effect_library::kMultiEffectSlots + 1));
    EXPECT_EQ(luatest::Eval(L, "params.effects[1].synced == true"), "false");
    xj3test::Rig r(create_multi_effect("44100 1024 fx"));
    const qvn::effect_library::MultiEffectImp& imp = *r.Object<qvn::effect_library::MultiEffectModuleBase>().Imp();
    for (int slot = 0; slot < qvn::effect_library::kMultiEffectSlots; ++slot) {
        const std::string effect = "params.effects[" + std::to_string(slot + 2) + "]";
        SCOPED_TRACE(luatest::Eval(L, effect + ".name"));
        EXPECT_EQ(luatest::Eval(L, effect + ".synced == true"), imp.Ids(slot).sync != 0 ? "true" : "false");
    }
}

}  // namespace
