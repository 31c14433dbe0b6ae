#pragma once
// A VST 2.4 host that keeps its own copy of the plug-in's parameter values,
// as DAWs do, and trusts that copy over the plug-in's state: it keeps the
// last value the plug-in reported for each parameter (automation) or that
// it set itself, reads every value again when the plug-in asks for a display
// refresh, saves its copy beside the plug-in's state and, reopening a
// project, sets its copy back after loading the state. A value the plug-in
// changed without telling it is lost on the way. Header-only.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tools/host/plugin_host.h"

namespace xj3test {

class ProjectHost {
public:
    struct Project {
        std::vector<char> state;
        std::vector<float> values;
    };

    // Watches the plug-in `host` has loaded, from its current values on.
    explicit ProjectHost(xj3host::PluginHost& host) : host_(host) {
        values_.resize(static_cast<size_t>(host.ParameterCount()));
        for (size_t i = 0; i < values_.size(); ++i) values_[i] = host.GetParameter(static_cast<int>(i));
        host.SetCallListener([this](vst2::VstInt32 opcode, vst2::VstInt32 index, float opt) {
            if (opcode == vst2::audioMasterAutomate) {
                std::lock_guard<std::mutex> hold(mutex_);
                if (index >= 0 && static_cast<size_t>(index) < values_.size()) values_[index] = opt;
            } else if (opcode == vst2::audioMasterUpdateDisplay) {
                refresh_.store(true);
            }
        });
    }
    ~ProjectHost() { host_.SetCallListener(nullptr); }
    ProjectHost(const ProjectHost&) = delete;
    ProjectHost& operator=(const ProjectHost&) = delete;

    // The host's interface thread's turn: after a refresh was asked for,
    // every value is read again.
    void Tick() {
        if (!refresh_.exchange(false)) return;
        std::lock_guard<std::mutex> hold(mutex_);
        for (size_t i = 0; i < values_.size(); ++i) values_[i] = host_.GetParameter(static_cast<int>(i));
    }
    // True when the host's copy is what the plug-in holds.
    bool InStep() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (size_t i = 0; i < values_.size(); ++i)
            if (values_[i] != host_.GetParameter(static_cast<int>(i))) return false;
        return true;
    }
    // A change of the host's own (its automation lane, its knob).
    void Set(int index, float value) {
        host_.SetParameter(index, value);
        std::lock_guard<std::mutex> hold(mutex_);
        values_[static_cast<size_t>(index)] = value;
    }
    Project Save() {
        Project p{host_.GetChunk(), {}};
        std::lock_guard<std::mutex> hold(mutex_);
        p.values = values_;
        return p;
    }
    // Into this host's plug-in: the state, then the host's values over it.
    void Open(const Project& p) {
        host_.SetChunk(p.state);
        for (size_t i = 0; i < p.values.size() && i < values_.size(); ++i) Set(static_cast<int>(i), p.values[i]);
    }

private:
    xj3host::PluginHost& host_;
    std::mutex mutex_;
    std::vector<float> values_;
    std::atomic<bool> refresh_{false};
};

}  // namespace xj3test
