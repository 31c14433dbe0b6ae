/*
 * Carries messages between the two ends through a fixed ring: Write copies one in and advances the
 * write index, Take moves the pending ones out and advances the read index. Equal indices mean
 * empty, so one slot always stays unused. CheckForIncomingMessages drains its ring first and then
 * calls the listener.
 */
#include "product_common/gui_message_channel.h"

bool GUIMessageChannel::Ring::Write(const char* data, size_t length) {
    if (!data || length == 0) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int index = writeIndex_.load(std::memory_order_relaxed);
    int next = (index + 1) % kRingSize;
    if (next == readIndex_.load(std::memory_order_acquire)) return false;  // reader is 1023 behind
    slots_[index].assign(data, length);
    writeIndex_.store(next, std::memory_order_release);
    return true;
}

void GUIMessageChannel::Ring::Take(std::vector<std::string>& out) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int w = writeIndex_.load(std::memory_order_acquire);
    int r = readIndex_.load(std::memory_order_relaxed);
    while (r != w) {
        out.push_back(std::move(slots_[r]));
        slots_[r].clear();
        r = (r + 1) % kRingSize;
    }
    readIndex_.store(r, std::memory_order_release);
}

void QvnSimpleGUICommunicationEnd::CheckForIncomingMessages() {
    // With no listener the pending messages are discarded, not kept for a later one.
    if (!listener) {
        incoming_.SkipPending();
        return;
    }
    if (!incoming_.HasPending()) return;
    // Deliver outside the ring's lock, so that a listener may Send.
    std::vector<std::string> messages;
    // Borrowing the member's storage reuses its capacity, and a listener that re-enters this
    // method cannot alter the list being walked.
    messages.swap(delivery_);
    messages.clear();
    incoming_.Take(messages);
    for (const std::string& m : messages)
        if (listener) listener->DispatchGUIMessage(m.data(), m.size());
    messages.clear();
    delivery_.swap(messages);
}
