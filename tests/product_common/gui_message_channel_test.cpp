/*
 * Exercises a two-ended message channel in which what one end sends is handed to the other end's
 * listener. Both ends are built on one shared GUIMessageChannel, and a message waits there until
 * the receiving end calls CheckForIncomingMessages. The Collector listener copies what arrives and
 * can send a reply from inside the delivery.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product_common/gui_message_channel.h"

namespace {

struct Collector : QvnGUIMessageListener {
    std::vector<std::string> got;
    QvnGUICommunicationInterface* echoThrough = nullptr;
    void DispatchGUIMessage(const char* data, size_t length) override {
        // Built from pointer and length, so a zero byte inside a message is kept.
        got.emplace_back(data, length);
        if (echoThrough) echoThrough->Send("echo", 4);  // must not block
    }
};

}  // namespace

TEST(GUIMessageChannel, DeliversInOrderWithFullLength) {
    GUIMessageChannel channel;
    QvnSimpleGUICommunicationForSynth synth(channel);
    QvnSimpleGUICommunicationForGUI gui(channel);
    Collector atGui;
    gui.listener = &atGui;
    synth.Send("one", 3);
    // A string length taken by strlen would cut this message to "t".
    synth.Send("t\0o", 3);
    synth.Send("three", 5);
    synth.Send("", 0);        // never queued
    synth.Send(nullptr, 4);   // never queued
    EXPECT_TRUE(gui.HasIncomingMessages());
    gui.CheckForIncomingMessages();
    ASSERT_EQ(atGui.got.size(), 3u);
    EXPECT_EQ(atGui.got[0], "one");
    EXPECT_EQ(atGui.got[1], std::string("t\0o", 3));
    EXPECT_EQ(atGui.got[2], "three");
    EXPECT_FALSE(gui.HasIncomingMessages());
    // An end does not see its own messages as incoming.
    EXPECT_FALSE(synth.HasIncomingMessages());
}

TEST(GUIMessageChannel, AnEndNeverSeesWhatCameBeforeIt) {
    GUIMessageChannel channel;
    QvnSimpleGUICommunicationForSynth synth(channel);
    synth.Send("early", 5);
    QvnSimpleGUICommunicationForGUI gui(channel);
    Collector atGui;
    gui.listener = &atGui;
    EXPECT_FALSE(gui.HasIncomingMessages());
    synth.Send("late", 4);
    gui.CheckForIncomingMessages();
    ASSERT_EQ(atGui.got.size(), 1u);
    EXPECT_EQ(atGui.got[0], "late");
}

TEST(GUIMessageChannel, NoListenerDropsPendingMessages) {
    GUIMessageChannel channel;
    QvnSimpleGUICommunicationForSynth synth(channel);
    QvnSimpleGUICommunicationForGUI gui(channel);
    gui.Send("to synth", 8);
    EXPECT_TRUE(synth.HasIncomingMessages());
    // With no listener set, the check still consumes the message, so it cannot turn up later for a
    // listener set afterwards.
    synth.CheckForIncomingMessages();
    EXPECT_FALSE(synth.HasIncomingMessages());
}

TEST(GUIMessageChannel, ListenerMaySendWhileDelivering) {
    GUIMessageChannel channel;
    QvnSimpleGUICommunicationForSynth synth(channel);
    QvnSimpleGUICommunicationForGUI gui(channel);
    Collector atSynth, atGui;
    // The reply leaves through the end that is still delivering "ping", so it lands at the GUI
    // end.
    atSynth.echoThrough = &synth;
    synth.listener = &atSynth;
    gui.listener = &atGui;
    gui.Send("ping", 4);
    synth.CheckForIncomingMessages();
    gui.CheckForIncomingMessages();
    ASSERT_EQ(atGui.got.size(), 1u);
    EXPECT_EQ(atGui.got[0], "echo");
}

TEST(GUIMessageChannel, AFullRingRefusesInsteadOfLosingPendingMessages) {
    GUIMessageChannel channel;
    QvnSimpleGUICommunicationForSynth synth(channel);
    QvnSimpleGUICommunicationForGUI gui(channel);
    Collector atGui;
    gui.listener = &atGui;
    // Nothing is read during the loop, so messages 0 to 1022 are kept and the last 77 are refused.
    for (int i = 0; i < 1100; ++i) {
        std::string m = std::to_string(i);
        synth.Send(m.data(), m.size());
    }
    gui.CheckForIncomingMessages();
    ASSERT_EQ(atGui.got.size(), 1023u);
    EXPECT_EQ(atGui.got.front(), "0");
    EXPECT_EQ(atGui.got.back(), "1022");
    // The check above emptied the ring, so sending works again.
    synth.Send("after", 5);
    gui.CheckForIncomingMessages();
    EXPECT_EQ(atGui.got.back(), "after");
}
