#pragma once
// The two queues between a running synth and the interface side. Both are
// abstract: their owners (the scripting host's graph interface, the modules
// that run a graph inside one module) provide the implementations.
//
// QvnGuiQueueWriter is written on the audio thread by modules and the synth
// and read by the interface side; QvnSynthQueue is pushed by the interface
// side and popped by the synth at the start of every block. The bases take no
// lock; an implementation must let one writer and one reader on different
// threads work without blocking the audio thread.
#include <cstdint>

#include "modular/param_message.h"

struct t_module;

class QvnGuiQueueWriter {
public:
    virtual ~QvnGuiQueueWriter() = default;

    virtual void Push(param_message* message) = 0;
    // Asks the module's get_parameter for the value (message cleared first);
    // pushes the answer when the module knows the parameter, else nothing.
    virtual void PostParameter(t_module* module, int32_t param_id);
    // {kind 1, parameter id, the module's id, value}
    virtual void PostInt(t_module* module, int32_t param_id, int32_t value);
    // {kind 2, parameter id, the module's id, value}
    virtual void PostFloat(t_module* module, int32_t param_id, float value);
    // {kind 3, parameter id, the module's id, a private copy of the text,
    // owns 1}; the copy passes to Push, which releases it when done
    // (param_message_release). Nothing is pushed when the copy cannot be made.
    virtual void PostString(t_module* module, int32_t param_id, const char* text);

protected:
    QvnGuiQueueWriter() = default;
    QvnGuiQueueWriter(const QvnGuiQueueWriter&) = default;
    QvnGuiQueueWriter& operator=(const QvnGuiQueueWriter&) = default;
};

class QvnSynthQueue {
public:
    virtual ~QvnSynthQueue() = default;

    // Copies out the oldest message; false when the queue is empty.
    virtual bool Pop(param_message* out) = 0;
    virtual void Push(const param_message* message) = 0;

protected:
    QvnSynthQueue() = default;
    QvnSynthQueue(const QvnSynthQueue&) = default;
    QvnSynthQueue& operator=(const QvnSynthQueue&) = default;
};
