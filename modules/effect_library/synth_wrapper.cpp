/*
 * Forwards block processing, resets and attachments to the sub-synth, and parameter changes to the
 * subclass hook. The MIDI input is stored and passed along with each block, whereas the sync input
 * goes straight to the sub-synth set at that moment, so SetSubSynth has to come before a sync
 * attachment.
 */
#include "modules/effect_library/synth_wrapper.h"

#include "modular/audio_in_source.h"
#include "modular/module.h"
#include "modular/synth.h"

using namespace qvn::effect_library;

void NoOpSynthQueue::Push(const param_message* message) {
    if (!message) return;
    // The message is const, so the release works on a local copy.
    param_message dropped = *message;
    param_message_release(&dropped);
}

void SynthWrapperModule::Process(uint32_t frames) {
    if (!sub_synth_ || frames == 0) return;
    float* left_in = GetInput(left_input_);
    float* right_in = GetInput(right_input_);
    float* outputs[2] = {GetOutput(left_output_), GetOutput(right_output_)};
    // Both outputs are required, whereas a null input buffer is handed to the source as it is.
    if (!outputs[0] || !outputs[1]) return;
    FloatBufferAudioInSource source;
    source.SetChannel(0, left_in);
    source.SetChannel(1, right_in);
    sub_synth_->ProcessStereo(midi_input_, outputs, static_cast<int32_t>(frames), &source);
}

void SynthWrapperModule::ParameterChanged(int param_id, int cause) {
    t_param_link* link = module_find_parameter_by_id(GetHostModule(), param_id);
    if (link && link->param) OwnParameterChanged(param_id, link->param, cause != PARAM_CHANGED_MESSAGE);
}

void SynthWrapperModule::Reset() {
    if (sub_synth_) sub_synth_->Reset();
}

int SynthWrapperModule::Accepts(int kind) { return (kind == ATTACH_MIDI_INPUT || kind == ATTACH_SYNC_INPUT) ? 1 : 0; }

bool SynthWrapperModule::Attach(int kind, AttachArguments& args) {
    if (kind == ATTACH_MIDI_INPUT) {
        midi_input_ = args.Next<t_midi_input>();
        return true;
    }
    if (kind == ATTACH_SYNC_INPUT && sub_synth_) sub_synth_->AttachSyncInput(args.Next<CSyncInputPort>());
    return false;
}

void SynthWrapperModule::HandleSubSynthGuiEvent(param_message* event) {
    if (event) param_message_release(event);
}
