#pragma once
// Opaque messages between the editor scripts and the controller scripts: one
// ring towards the interface and one towards the synth. An end reads its
// incoming ring from where it stood when the end was created, so it never
// sees messages written before it existed.
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class QvnGUIMessageListener {
public:
    virtual ~QvnGUIMessageListener() = default;
    virtual void DispatchGUIMessage(const char* data, size_t length) = 0;
};

class GUIMessageChannel {
public:
    static constexpr int kRingSize = 1024;

    class Ring {
    public:
        // Queues a copy. Empty messages are never queued; when 1023 messages
        // are pending the new one is refused instead of overwriting them.
        bool Write(const char* data, size_t length);
        // Moves every pending message into out, in order.
        void Take(std::vector<std::string>& out);
        void SkipPending() { readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release); }
        bool HasPending() const {
            return writeIndex_.load(std::memory_order_acquire) != readIndex_.load(std::memory_order_acquire);
        }

    private:
        std::atomic<int> writeIndex_{0};
        std::atomic<int> readIndex_{0};
        std::array<std::string, kRingSize> slots_;
        std::recursive_mutex mutex_;
    };

    Ring toInterface;
    Ring toSynth;
};

class QvnGUICommunicationInterface {
public:
    virtual ~QvnGUICommunicationInterface() = default;
    virtual void Send(const char* data, size_t length) = 0;
    virtual void CheckForIncomingMessages() {}
    virtual bool HasIncomingMessages() { return false; }

    QvnGUIMessageListener* listener = nullptr;
};

// Both ends behave alike; they differ only in which ring is incoming.
class QvnSimpleGUICommunicationEnd : public QvnGUICommunicationInterface {
public:
    void Send(const char* data, size_t length) override { outgoing_.Write(data, length); }
    void CheckForIncomingMessages() override;
    bool HasIncomingMessages() override { return incoming_.HasPending(); }

protected:
    QvnSimpleGUICommunicationEnd(GUIMessageChannel::Ring& incoming, GUIMessageChannel::Ring& outgoing)
        : incoming_(incoming), outgoing_(outgoing) {
        incoming_.SkipPending();
    }

private:
    GUIMessageChannel::Ring& incoming_;
    GUIMessageChannel::Ring& outgoing_;
    std::vector<std::string> delivery_;
};

// The controller's end: writes towards the interface, reads towards the synth.
class QvnSimpleGUICommunicationForSynth : public QvnSimpleGUICommunicationEnd {
public:
    explicit QvnSimpleGUICommunicationForSynth(GUIMessageChannel& channel)
        : QvnSimpleGUICommunicationEnd(channel.toSynth, channel.toInterface) {}
};

// The editor's end: writes towards the synth, reads towards the interface.
class QvnSimpleGUICommunicationForGUI : public QvnSimpleGUICommunicationEnd {
public:
    explicit QvnSimpleGUICommunicationForGUI(GUIMessageChannel& channel)
        : QvnSimpleGUICommunicationEnd(channel.toInterface, channel.toSynth) {}
};
