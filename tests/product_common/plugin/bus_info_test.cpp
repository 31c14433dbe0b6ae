/*
 * Checks how output buses are named from their channel numbers and how a channel index finds its
 * bus. Stereo buses come first, then mono ones, and names count channels from 1 while lookups
 * count from 0.
 */
#include <gtest/gtest.h>

#include "product_common/bus_info.h"

TEST(BusInfo, MakeBusListNamesStereoThenMonoBuses) {
    struct Case {
        int stereo, mono;
        std::vector<std::pair<std::string, int>> expected;
    } cases[] = {
        {3, 2, {{"Output", 2}, {"Output 3/4", 2}, {"Output 5/6", 2}, {"Output 7", 1}, {"Output 8", 1}}},
        {0, 2, {{"Output 1", 1}, {"Output 2", 1}}},
        {1, 1, {{"Output", 2}, {"Output 3", 1}}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        const BusList list = MakeBusList("Output", c.stereo, c.mono);
        ASSERT_EQ(list.size(), c.expected.size()) << c.stereo << "/" << c.mono;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].name, c.expected[i].first);
            EXPECT_EQ(list[i].channels, c.expected[i].second);
        }
    }
}

TEST(BusInfo, ChannelsCountAcrossTheListInOrder) {
    const BusList list = MakeBusList("Out", 2, 1);  // channels 0-1, 2-3, 4
    EXPECT_EQ(BusChannelTotal(list), 5);
    EXPECT_EQ(BusForChannel(list, 1)->name, "Out");
    EXPECT_EQ(BusForChannel(list, 2)->name, "Out 3/4");
    EXPECT_EQ(BusForChannel(list, 4)->name, "Out 5");
    // Five channels make 4 the last valid index; anything outside gives null.
    EXPECT_EQ(BusForChannel(list, 5), nullptr);
    EXPECT_EQ(BusForChannel(list, -1), nullptr);
}

TEST(BusInfo, TheProductIsAnInstrumentWithOneStereoOutput) {
    EXPECT_TRUE(InputBuses().empty());
    ASSERT_EQ(OutputBuses().size(), 1u);
    EXPECT_EQ(OutputBuses()[0].name, "Output");
    EXPECT_EQ(OutputBuses()[0].channels, 2);
}
