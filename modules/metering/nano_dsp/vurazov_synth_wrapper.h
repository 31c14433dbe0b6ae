#pragma once
// VuraZOVSynthWrapper<Graph>: a block graph presented as a QvnDSPInterface.
// It owns the graph, keeps the graph's parameter values by index (an
// integer-kind parameter is stored one above its graph value), cuts every
// call into sub-blocks of about a millisecond, feeds the host transport to
// the graph's transport parameters and copies the graph's two outputs out.
//
// What it needs of Graph: a constructor taking the rate, Setup(), Process(n)
// for 1..kNanoBlockFrames frames, Reset(), kParameterCount parameters
// (`parameter[]`) of which the first kExportedParameterCount are exported
// and the last four are tempo, playing, position and reset, in that order;
// `output_value[kOutputValueCount]`, `input[2]` and `output[2][...]`.
//
// Initialize and a rate change allocate the graph (on the thread that builds
// the owner); Process allocates nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "modular/dsp_interface.h"
#include "modules/metering/nano_dsp/nano_block.h"
#include "parameters/nano_parameter.h"
#include "platform/os.h"

namespace qvn::metering {

template <class Graph>
class VuraZOVSynthWrapper : public QvnDSPInterface {
public:
    static constexpr size_t kParameters = Graph::kParameterCount;
    static constexpr size_t kExported = Graph::kExportedParameterCount;
    static constexpr size_t kOutputValues = Graph::kOutputValueCount;
    static constexpr size_t kTempo = kParameters - 4;
    static constexpr size_t kPlaying = kParameters - 3;
    static constexpr size_t kPosition = kParameters - 2;
    static constexpr size_t kReset = kParameters - 1;

    VuraZOVSynthWrapper() noexcept = default;
    VuraZOVSynthWrapper(const VuraZOVSynthWrapper&) = delete;
    VuraZOVSynthWrapper& operator=(const VuraZOVSynthWrapper&) = delete;
    // The owner normally releases the graph first (Terminate); one left
    // behind is released here all the same.
    ~VuraZOVSynthWrapper() override = default;

    // Builds the graph (a graph already there is released first) and reads
    // its first values into the stored values.
    bool Initialize(float sampling_rate) override {
        sample_rate_ = sampling_rate;
        graph_.reset();
        if (!Build()) return false;
        for (size_t i = 0; i < kParameters; ++i) {
            NanoParameter& p = graph_->parameter[i];
            p.SetTarget(*p.input);
            stored_[i] = p.target;
        }
        return true;
    }

    void Terminate() override { graph_.reset(); }
    size_t GetParameterCount() override { return kParameters; }
    size_t GetExportedParameterCount() override { return kExported; }
    float GetParameter(size_t index) override { return index < kParameters ? stored_[index] : 0.0f; }
    void SetParameter(size_t index, float value) override {
        if (index < kParameters) stored_[index] = value;
    }
    size_t GetOutputFloatCount() override { return kOutputValues; }
    float GetOutputFloat(size_t index) override {
        return graph_ && index < kOutputValues ? graph_->output_value[index].value : 0.0f;
    }

    // A new rate rebuilds the graph (its audio state is lost, the stored
    // values are kept); the same rate asks for a soft reset.
    void SetSamplingRate(float sampling_rate) override {
        const float old_rate = sample_rate_;
        sample_rate_ = sampling_rate;
        if (!graph_) return;
        if (sampling_rate != old_rate) {
            graph_.reset();
            if (!Build()) return;
            for (size_t i = 0; i < kParameters; ++i) graph_->parameter[i].SetTarget(stored_[i]);
            return;
        }
        for (size_t i = 0; i < kParameters; ++i) graph_->parameter[i].Snap();
        graph_->Reset();
    }

    bool KeepsStateOnSamplingRateChange() override { return false; }
    bool ReservedQuery() override { return false; }

    bool Process(MidiEventList& /*midi_in*/, MidiEventList* /*midi_out*/, float** inputs, float** outputs,
                 size_t frames, size_t input_count, size_t /*output_count*/,
                 const TransportInfo& transport) override {
        return Run(inputs, outputs, frames, input_count, &transport);
    }

    QvnDSPInterface* GetWrappedInterface() override { return nullptr; }
    int SpecialRequest(int /*code*/, void* /*data*/, void* /*extra*/) override { return 0; }

    // Process without the MIDI lists; `transport` may be null (the graph's
    // transport parameters then keep their targets). Writes the first two
    // output channels, whatever the caller's output count.
    bool Run(float* const* inputs, float* const* outputs, size_t frames, size_t input_count,
             const TransportInfo* transport) noexcept {
        if (!inputs || !outputs || !graph_ || !outputs[0] || !outputs[1]) return false;
        NanoParameter* p = graph_->parameter;
        bool restart = false;
        if (transport) {
            const bool playing = transport->playing != 0;
            restart = playing && (!previous_playing_ || previous_position_ > transport->ppqPosition);
            p[kTempo].SetTarget(static_cast<float>(transport->tempo));
            p[kPlaying].SetTarget(playing ? 1.0f : 0.0f);
            p[kPosition].SetTarget(static_cast<float>(transport->ppqPosition));
            previous_playing_ = playing;
            previous_position_ = transport->ppqPosition;
        }
        const uint32_t n = frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
        const uint32_t length = nano_sub_block_length(sample_rate_, n);
        for (size_t i = 0; i < kExported; ++i) {
            const bool integer = p[i].kind == NanoParameter::kFloor;
            p[i].SetTarget(integer ? stored_[i] - 1.0f : stored_[i]);
        }
        if (n == 0) return true;

        // A missing channel reads silence.
        const float* left = silent_input_;
        const float* right = silent_input_;
        if (input_count >= 1 && inputs[0]) left = right = inputs[0];
        if (input_count >= 2 && inputs[1]) right = inputs[1];
        const bool advance_left = left != silent_input_;
        const bool advance_right = right != silent_input_;
        float* out_left = outputs[0];
        float* out_right = outputs[1];
        bool first = true;
        for (uint32_t done = 0; done < n;) {
            const uint32_t h = n - done < length ? n - done : length;
            if (restart && first) p[kReset].SetTarget(1.0f);
            graph_->input[0] = left;
            graph_->input[1] = right;
            graph_->Process(h);
            std::memcpy(out_left, graph_->output[0], h * sizeof(float));
            std::memcpy(out_right, graph_->output[1], h * sizeof(float));
            if (restart && first) p[kReset].SetTarget(0.0f);
            first = false;
            out_left += h;
            out_right += h;
            if (advance_left) left += h;
            if (advance_right) right += h;
            done += h;
        }
        return true;
    }

    // The stored values, which the owner may write directly (the graph takes
    // them at the start of the next call).
    float* StoredValues() noexcept { return stored_; }
    Graph* GetGraph() const noexcept { return graph_.get(); }
    float SampleRate() const noexcept { return sample_rate_; }

private:
    bool Build() noexcept {
        graph_.reset(new (std::nothrow) Graph(sample_rate_));
        if (!graph_) {
            qvn::os::SayProblem("ERROR VuraZOVSynthWrapper::Build: no memory for the block graph\n");
            return false;
        }
        graph_->Setup();
        graph_->input[0] = kNanoSilence;
        graph_->input[1] = kNanoSilence;
        return true;
    }

    float sample_rate_ = 44100.0f;
    std::unique_ptr<Graph> graph_;
    bool previous_playing_ = false;
    double previous_position_ = 0.0;
    float stored_[kParameters] = {};
    float silent_input_[kNanoBlockFrames] = {};
};

}  // namespace qvn::metering
