/*
 * Builds parameter messages for the interface side. Each call fills a zeroed message on its own
 * stack and hands its address to the derived class's Push, so an implementation that keeps a
 * message has to copy it before Push returns.
 */
#include "modular/synth_queues.h"

#include <cstring>
#include <new>

#include "modular/module.h"

void QvnGuiQueueWriter::PostParameter(t_module* module, int32_t param_id) {
    if (!module || !module->get_parameter) return;
    param_message message{};
    // Zero is the success result; with any other the half-filled message is dropped.
    if (module->get_parameter(module, param_id, &message) == 0) Push(&message);
}

void QvnGuiQueueWriter::PostInt(t_module* module, int32_t param_id, int32_t value) {
    if (!module) return;
    param_message message{};
    message.kind = PARAM_OLD_SCHOOL_INT;
    message.param_id = param_id;
    message.module_id = module->module_id;
    message.value.as_int = value;
    Push(&message);
}

void QvnGuiQueueWriter::PostFloat(t_module* module, int32_t param_id, float value) {
    if (!module) return;
    param_message message{};
    message.kind = PARAM_OLD_SCHOOL_FLOAT;
    message.param_id = param_id;
    message.module_id = module->module_id;
    message.value.as_float = value;
    Push(&message);
}

void QvnGuiQueueWriter::PostString(t_module* module, int32_t param_id, const char* text) {
    if (!module) return;
    const char* source = text ? text : "";
    // Counts the terminating zero, so "abc" takes 4 bytes and memcpy brings the terminator along.
    const size_t n = std::strlen(source) + 1;
    auto* copy = new (std::nothrow) char[n];
    if (!copy) return;
    std::memcpy(copy, source, n);
    param_message message{};
    message.kind = PARAM_TEXT;
    message.param_id = param_id;
    message.module_id = module->module_id;
    message.value.as_ptr = copy;
    // Marks the text as the message's own, so its release frees the copy.
    message.owns = 1;
    Push(&message);
}
