#pragma once
// The queue implementations of a graph interface that owns a synth:
// BufferedGuiQueueWriter keeps the values modules post during one block for
// the interface side to fetch after it; DummySynthQueue is the ring of
// parameter messages the synth drains at the start of every block.
//
// Both queues own the texts and string objects of the messages they hold or
// drop (param_message_release), so nothing posted or queued is leaked.
#include <atomic>
#include <cstdint>
#include <memory>

#include "modular/synth_queues.h"
#include "modular/zeroed_buffer.h"

// {module id, parameter id, value}: what the interface side reads back.
struct t_gui_queue_entry {
    int32_t module_id;
    int32_t param_id;
    float value;
};

class BufferedGuiQueueWriter : public QvnGuiQueueWriter {
public:
    static constexpr uint64_t kCapacity = 1024;

    // Kinds 1 and 2 become entries (integers as floats); every other kind is
    // dropped and released. Entries beyond 1024 are dropped.
    void Push(param_message* message) override;
    // The module's get_parameter answer: kind 2 through PostFloat, kind 1
    // through PostInt; anything else, or an unknown parameter, posts nothing.
    void PostParameter(t_module* module, int32_t param_id) override;
    void PostInt(t_module* module, int32_t param_id, int32_t value) override;
    void PostFloat(t_module* module, int32_t param_id, float value) override;

    // At the start of every block.
    void Clear() noexcept { count_.store(0, std::memory_order_relaxed); }
    const t_gui_queue_entry* Entries() const noexcept { return entries_; }
    uint64_t Count() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
    void Append(uint32_t module_id, int32_t param_id, float value) noexcept;

    t_gui_queue_entry entries_[kCapacity] = {};
    // Read once per append and written as that reading plus one, never
    // incremented where it stands: a second writer (a control-side load the
    // owner failed to keep apart from the block) may lose an entry, but no
    // entry lands past the array and the count never exceeds it.
    std::atomic<uint64_t> count_{0};
};

// Single producer (interface side), single consumer (the synth's Process).
class DummySynthQueue : public QvnSynthQueue {
public:
    static constexpr uint32_t kSlots = 16384;  // one stays free: 16383 messages wait at most

    DummySynthQueue();
    ~DummySynthQueue() override;
    DummySynthQueue(const DummySynthQueue&) = delete;
    DummySynthQueue& operator=(const DummySynthQueue&) = delete;

    bool Pop(param_message* out) override;
    // A full ring refuses the message (and releases what it owns).
    void Push(const param_message* message) override;

private:
    // A page becomes resident when the producer first reaches it; the
    // consumer only reads slots the producer has written.
    qvn::ZeroedBuffer<param_message> slots_;
    std::atomic<uint32_t> read_{0};
    std::atomic<uint32_t> write_{0};
};
