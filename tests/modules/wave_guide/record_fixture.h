#pragma once
// A record from a factory with its port buffers bound, as the graph binds
// them: one buffer per port, inputs first.
#include <vector>

#include "modular/module.h"

namespace wave_guide_test {

class BoundRecord {
public:
    explicit BoundRecord(t_module* m, int frames = 64) : m_(m) {
        if (!m_) return;
        const int ports = m_->n_inputs + m_->n_outputs;
        buffers_.assign(ports, std::vector<float>(frames, 0.0f));
        m_->buffer_table = new t_buffer_entry[ports];
        for (int i = 0; i < ports; ++i) m_->buffer_table[i] = {buffers_[i].data(), nullptr};
    }
    ~BoundRecord() { module_free(m_); }
    BoundRecord(const BoundRecord&) = delete;
    BoundRecord& operator=(const BoundRecord&) = delete;

    t_module* get() const { return m_; }
    t_module* operator->() const { return m_; }
    std::vector<float>& input(int i) { return buffers_[i - 1]; }                 // from 1
    std::vector<float>& output(int j) { return buffers_[m_->n_inputs + j - 1]; }  // from 1
    void Process(int frames) { m_->process(m_, frames); }

private:
    t_module* m_;
    std::vector<std::vector<float>> buffers_;
};

}  // namespace wave_guide_test
