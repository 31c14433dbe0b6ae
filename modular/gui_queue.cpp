/*
 * Carries values between a synth and its interface side in two fixed-size queues that never block.
 * The writer turns number messages into plain entries up to its capacity and releases the rest.
 * The ring passes whole messages from one producer to one consumer: each side stores only its own
 * index, and a release store paired with an acquire load makes a slot's contents visible before
 * the index that announces it.
 */
#include "modular/gui_queue.h"

#include "modular/module.h"

// ---- BufferedGuiQueueWriter -------------------------------------------------------------

void BufferedGuiQueueWriter::Append(uint32_t module_id, int32_t param_id, float value) noexcept {
    const uint64_t n = count_.load(std::memory_order_relaxed);
    if (n >= kCapacity) return;
    entries_[n] = t_gui_queue_entry{static_cast<int32_t>(module_id), param_id, value};
    count_.store(n + 1, std::memory_order_relaxed);
}

void BufferedGuiQueueWriter::Push(param_message* message) {
    if (!message) return;
    // Number messages are copied out and not released, since they own no text or object.
    if (message->kind == PARAM_OLD_SCHOOL_INT) {
        Append(message->module_id, message->param_id, static_cast<float>(message->value.as_int));
    } else if (message->kind == PARAM_OLD_SCHOOL_FLOAT) {
        Append(message->module_id, message->param_id, message->value.as_float);
    } else {
        // Texts posted with PostString end here: the copy is ours to free.
        param_message_release(message);
    }
}

void BufferedGuiQueueWriter::PostParameter(t_module* module, int32_t param_id) {
    if (!module || !module->get_parameter) return;
    param_message message{};
    message.kind = PARAM_OLD_SCHOOL_INT;
    message.param_id = param_id;
    // Kind, ids and module are filled in before the call, so get_parameter receives a complete
    // request and may change the kind to match its answer.
    message.module_id = module->module_id;
    // An unknown parameter posts nothing rather than a made-up 0.
    if (module->get_parameter(module, param_id, &message) != 0) return;
    if (message.kind == PARAM_OLD_SCHOOL_FLOAT) {
        PostFloat(module, param_id, message.value.as_float);
    } else if (message.kind == PARAM_OLD_SCHOOL_INT) {
        PostInt(module, param_id, message.value.as_int);
    } else {
        param_message_release(&message);
    }
}

void BufferedGuiQueueWriter::PostInt(t_module* module, int32_t param_id, int32_t value) {
    if (module) Append(module->module_id, param_id, static_cast<float>(value));
}

void BufferedGuiQueueWriter::PostFloat(t_module* module, int32_t param_id, float value) {
    if (module) Append(module->module_id, param_id, value);
}

// ---- DummySynthQueue ------------------------------------------------------------------------

DummySynthQueue::DummySynthQueue() : slots_(kSlots) {}

// Messages still waiting own their texts and objects, so they are drained and released here.
DummySynthQueue::~DummySynthQueue() {
    param_message message{};
    while (Pop(&message)) param_message_release(&message);
}

bool DummySynthQueue::Pop(param_message* out) {
    const uint32_t read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire)) return false;
    if (out) {
        *out = slots_[read];
    } else {
        // Without a receiver the message is discarded, and what it owns is released in place.
        param_message_release(&slots_[read]);
    }
    // Published only after the slot was copied or released; earlier, the producer could overwrite
    // it while it is still being read.
    read_.store((read + 1) % kSlots, std::memory_order_release);
    return true;
}

void DummySynthQueue::Push(const param_message* message) {
    if (!message) return;
    const uint32_t write = write_.load(std::memory_order_relaxed);
    // With write at 16383, next wraps to 0; if read is 0 too, the ring is full. Filling that last
    // slot would make the indices equal, which Pop takes for empty.
    const uint32_t next = (write + 1) % kSlots;
    if (next == read_.load(std::memory_order_acquire)) {
        // Refused: the queue was handed what the message owns.
        param_message dropped = *message;
        param_message_release(&dropped);
        return;
    }
    slots_[write] = *message;
    write_.store(next, std::memory_order_release);
}
