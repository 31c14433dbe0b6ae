#pragma once
// Kernel events (meters, displays) posted to the interface queue of the
// record that runs the kernel; nothing is posted while no queue is attached.
#include "modular/dsp/control_followers.h"
#include "modular/module.h"
#include "modular/synth_queues.h"

namespace qvn {

class RecordEvents final : public EffectEvents {
public:
    explicit RecordEvents(t_module* m) noexcept : m_(m) {}
    void PostInt(int32_t id, int32_t value) noexcept override {
        if (m_->gui_writer) m_->gui_writer->PostInt(m_, id, value);
    }
    void PostFloat(int32_t id, float value) noexcept override {
        if (m_->gui_writer) m_->gui_writer->PostFloat(m_, id, value);
    }

private:
    t_module* m_;
};

}  // namespace qvn
