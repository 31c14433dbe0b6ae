/*
 * Plays a module in isolation and records what comes out. The constructor gives the ports storage
 * and points the module at it; tests then set input functions, parameters and scheduled events,
 * and Run turns these into chunk-sized calls of process or idle_process. After a chunk its output
 * samples and events are appended to the logs, and `now` moves on. Events have to be scheduled
 * before Run passes their frame, and the harness owns the module, freeing it at the end.
 */
#pragma once
// Runs one module record the way the synth does: one buffer per port, an
// event list on every port, chunks of at most 512 frames. Input events are
// scheduled at absolute frames; output signals and events are recorded at
// absolute frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/standard_module.h"
#include "modular/wires.h"

namespace midicv_test {

struct OutEvent {
    int64_t frame;
    uint8_t status, data1, data2;
};

class ModuleHarness {
   public:
    static constexpr int kChunk = 512;

    explicit ModuleHarness(t_module* m) : m_(m) {
        EXPECT_NE(m_, nullptr);
        // EXPECT_NE does not stop the test, so a null module leaves here with the harness empty,
        // and the destructor then has nothing to undo.
        if (!m_) return;
        const int ports = m_->n_inputs + m_->n_outputs;
        buffers_.assign(ports, std::vector<float>(kChunk, 0.0f));
        lists_.resize(ports);
        signals_.resize(ports);
        table_ = std::make_unique<t_buffer_entry[]>(ports);
        for (int i = 0; i < ports; ++i) {
            lists_[i] = std::make_unique<MidiEventList>();
            // The module is given raw pointers to these elements, so the vectors get their final
            // size above and are not resized later.
            signals_[i] = t_signal{buffers_[i].data(), lists_[i].get()};
            table_[i] = {buffers_[i].data(), nullptr};
            // Ports are numbered inputs first: with 1 input and 5 outputs, index 3 is the third
            // output.
            t_port* port = i < m_->n_inputs ? m_->inputs[i] : m_->outputs[i - m_->n_inputs];
            port->signal = &signals_[i];
        }
        m_->buffer_table = table_.get();
        input_fn.resize(m_->n_inputs);
        recorded.resize(m_->n_outputs);
        out_events.resize(m_->n_outputs);
    }
    ~ModuleHarness() {
        if (!m_) return;
        // Detach the ports from the harness's storage before the module is freed.
        for (int i = 0; i < m_->n_inputs; ++i) m_->inputs[i]->signal = nullptr;
        for (int i = 0; i < m_->n_outputs; ++i) m_->outputs[i]->signal = nullptr;
        m_->buffer_table = nullptr;
        module_free(m_);
    }
    ModuleHarness(const ModuleHarness&) = delete;
    ModuleHarness& operator=(const ModuleHarness&) = delete;

    t_module* get() const { return m_; }
    template <class T>
    T& Object() const {
        // The cast is unchecked: T has to be the class that really backs the module.
        return *static_cast<T*>(standard_module_of(m_));
    }

    // An event on input `port` (from 1) at an absolute frame.
    void Event(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2, int port = 1, float extra = 0.0f) {
        // frame_offset stays 0 here; Run fills it in once the chunk is known.
        pending_.push_back({frame, port, MidiEvent{0, status, data1, data2, 0, extra}});
    }

    // Sets a parameter as a message does (internal value, cause 2).
    void SetInternal(int id, float value) {
        param_message msg{};
        msg.kind = PARAM_INTERNAL;
        msg.param_id = id;
        msg.value.as_float = value;
        m_->set_parameter(m_, &msg);
    }
    void SetOldSchoolInt(int id, int value) {
        param_message msg{};
        msg.kind = PARAM_OLD_SCHOOL_INT;
        msg.param_id = id;
        msg.value.as_int = value;
        m_->set_parameter(m_, &msg);
    }

    // Runs `frames` more frames; `idle` uses the idle callback.
    void Run(int64_t frames, bool idle = false) {
        const int64_t until = now + frames;
        while (now < until) {
            // Run(1200) makes chunks of 512, 512 and 176 frames.
            const int n = static_cast<int>(std::min<int64_t>(kChunk, until - now));
            for (int i = 0; i < m_->n_inputs; ++i) {
                if (input_fn[i])
                    for (int k = 0; k < n; ++k) buffers_[i][k] = input_fn[i](now + k);
            }
            for (const auto& p : pending_) {
                // Nothing is removed from pending_; as `now` moves forward, a frame falls into one
                // chunk only. Frame 600 lands in the chunk from 512 with offset 88.
                if (p.frame >= now && p.frame < now + n) {
                    MidiEvent e = p.event;
                    e.frame_offset = static_cast<uint32_t>(p.frame - now);
                    lists_[p.port - 1]->AddEvent(e);
                }
            }
            if (idle) {
                m_->idle_process(m_, n);
            } else {
                m_->process(m_, n);
            }
            for (int o = 0; o < m_->n_outputs; ++o) {
                auto& b = buffers_[m_->n_inputs + o];
                // Output buffers are not cleared between chunks, so a callback that writes nothing
                // leaves the previous chunk's samples to be recorded again.
                recorded[o].insert(recorded[o].end(), b.begin(), b.begin() + n);
                MidiEventList& list = *lists_[m_->n_inputs + o];
                for (uint64_t k = 0; k < list.Count(); ++k) {
                    const MidiEvent& e = list.GetConst(k);
                    if (e.frame_offset < static_cast<uint32_t>(n))
                        out_events[o].push_back({now + e.frame_offset, e.status, e.data1, e.data2});
                }
                list.Advance(static_cast<uint32_t>(n));
            }
            // Without this the module would see the same input events in the next chunk.
            for (int i = 0; i < m_->n_inputs; ++i) lists_[i]->Clear();
            now += n;
        }
    }

    const std::vector<float>& Output(int o) const { return recorded[o - 1]; }
    const std::vector<OutEvent>& OutputEvents(int o = 1) const { return out_events[o - 1]; }

    int64_t now = 0;
    std::vector<std::function<float(int64_t)>> input_fn;  // per input, from 0

   private:
    struct Pending {
        int64_t frame;
        int port;
        MidiEvent event;
    };
    t_module* m_;
    std::vector<std::vector<float>> buffers_;
    std::vector<std::unique_ptr<MidiEventList>> lists_;
    std::vector<t_signal> signals_;
    std::unique_ptr<t_buffer_entry[]> table_;
    std::vector<Pending> pending_;
    std::vector<std::vector<float>> recorded;
    std::vector<std::vector<OutEvent>> out_events;
};

inline std::string Construction(const char* name = "m") { return std::string("44100 1024 ") + name; }

}  // namespace midicv_test
