#pragma once
// SynthWrapperModule: a whole private synth (the sub-synth) run as one
// module of the enclosing graph. Its two inputs become the sub-synth's audio
// input, the sub-synth's stereo output is written straight into its two
// outputs, and the enclosing graph's MIDI input (attach kind 0) and tempo
// sync (kind 8) are handed on.
//
// The wrapper builds no sub-synth itself: a subclass creates one in Declare,
// initialises it with the wrapper as its GUI writer and Queue() as its synth
// queue, hands it over with SetSubSynth, and releases it in BeforeDestroy.
// The queue never delivers anything, so only the subclass changes the
// sub-synth's modules, by direct calls; whatever they post to the interface
// ends in HandleSubSynthGuiEvent and goes no further.
//
// Everything runs on the enclosing graph's audio thread; the sub-synth
// processes inside the wrapper's Process.
#include <cstdint>

#include "modular/standard_module.h"
#include "modular/synth_queues.h"

class Parameter;
class Synth;
struct t_midi_input;

namespace qvn::effect_library {

// The synth queue of a sub-synth driven only by direct calls: always empty.
// A message pushed into it is dropped, and what it owns released.
class NoOpSynthQueue final : public QvnSynthQueue {
public:
    bool Pop(param_message* /*out*/) override { return false; }
    void Push(const param_message* message) override;
};

class SynthWrapperModule : public StandardModule, public QvnGuiQueueWriter {
public:
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;

    SynthWrapperModule() noexcept = default;
    ~SynthWrapperModule() override = default;

    // Nothing while there is no sub-synth (the outputs stay as they were).
    void Process(uint32_t frames) override;
    // A registered parameter of the wrapper's own goes to OwnParameterChanged,
    // with jump set unless the change came by message.
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    // MIDI input (0) and sync input (8) only.
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;
    // The subclass releases the sub-synth; the wrapper has nothing to free.
    void BeforeDestroy() override {}

    virtual void OwnParameterChanged(int /*param_id*/, Parameter* /*param*/, bool /*jump*/) {}
    // What the sub-synth posts to its GUI writer. Consumed here: nothing
    // reaches the enclosing graph's interface, and a text the event carries
    // is released.
    virtual void HandleSubSynthGuiEvent(param_message* event);

    // The sub-synth's GUI writer operation.
    void Push(param_message* message) final { HandleSubSynthGuiEvent(message); }

    Synth* SubSynth() const noexcept { return sub_synth_; }
    t_midi_input* MidiInput() const noexcept { return midi_input_; }
    QvnSynthQueue* Queue() noexcept { return &queue_; }

protected:
    // The subclass owns the sub-synth; null detaches it (before releasing it).
    void SetSubSynth(Synth* synth) noexcept { sub_synth_ = synth; }

private:
    Synth* sub_synth_ = nullptr;
    t_midi_input* midi_input_ = nullptr;
    int left_input_ = 1;
    int right_input_ = 2;
    int left_output_ = 1;
    int right_output_ = 2;
    NoOpSynthQueue queue_;
};

}  // namespace qvn::effect_library
