// One AAX render call as the engine's VST 2.4 calls: the input MIDI node's
// packets become VstMidiEvents, the transport becomes VstTimeInfo and the
// host's output (and, for an effect, input) channels become
// processReplacing's channel lists. A mono output is rendered in stereo and
// folded. Runs on the audio thread: no lock, no message, no allocation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "wrappers/aax/vst_aax_wrapper.h"

namespace qvn {

int32_t VSTAAXWrapper::StemChannels(bool output) const {
    AAX_EStemFormat format = AAX_eStemFormat_None;
    AAX_IController* controller = Controller();
    if (!controller) return 0;
    const AAX_Result result = output ? controller->GetOutputStemFormat(&format) : controller->GetInputStemFormat(&format);
    return result == AAX_SUCCESS ? AAX_STEM_FORMAT_CHANNEL_COUNT(format) : 0;
}

void VSTAAXWrapper::FillEvents(const AAX_CMidiStream* midi, uint32_t start, uint32_t end) {
    eventBlock_->numEvents = 0;
    if (!midi || !midi->mBuffer) return;
    for (uint32_t i = 0; i < midi->mBufferSize && i < static_cast<uint32_t>(kMaxEvents); ++i) {
        const AAX_CMidiPacket& packet = midi->mBuffer[i];
        if (packet.mTimestamp < start || packet.mTimestamp >= end) continue;
        vst2::VstMidiEvent& e = midiEvents_[eventBlock_->numEvents++];
        e = {};
        e.type = vst2::kVstMidiType;
        e.byteSize = sizeof(vst2::VstMidiEvent);
        e.deltaFrames = static_cast<vst2::VstInt32>(packet.mTimestamp - start);
        e.flags = packet.mIsImmediate ? 1 /* kVstMidiEventIsRealtime */ : 0;
        e.midiData[0] = static_cast<char>(packet.mData[0]);
        e.midiData[1] = static_cast<char>(packet.mData[1]);
        e.midiData[2] = static_cast<char>(packet.mData[2]);
        e.noteOffVelocity = 64;
    }
}

void VSTAAXWrapper::UpdateTime(AAX_ITransport* transport) {
    double tempo = timeInfo_.tempo;
    bool playing = false;
    if (transport) {
        transport->GetCurrentTempo(&tempo);
        transport->IsTransportPlaying(&playing);
    }
    timeInfo_.tempo = tempo;
    if (playing) {
        if (!(timeInfo_.flags & vst2::kVstTransportPlaying)) timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = vst2::kVstTransportPlaying | vst2::kVstPpqPosValid | vst2::kVstTempoValid;
    } else {
        timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = vst2::kVstTempoValid;
    }
}

void VSTAAXWrapper::RenderAudio(AAX_SInstrumentRenderInfo* info) {
    if (!info) return;
    const bool bypass = bypass_ && bypass_->GetValue();
    AAX_CMidiStream* midi = info->mInputNode ? info->mInputNode->GetNodeBuffer() : nullptr;
    const int32_t n = info->mNumSamples && *info->mNumSamples > 0 ? *info->mNumSamples : 0;
    AAX_ITransport* transport = info->mTransportNode ? info->mTransportNode->GetTransport() : nullptr;
    const int32_t c = StemChannels(true);
    UpdateTime(transport);

    // Only the first two channels are ours; none at all without an output array.
    float** out = info->mAudioOutputs;
    const int32_t used = out ? std::min(c, 2) : 0;
    for (int32_t k = 0; k < used; ++k)
        if (!out[k]) return;  // a host without buffers gets nothing written

    if ((bypass && isSynth_) || !engine_ || used == 0) {
        for (int32_t k = 0; k < used; ++k) std::fill(out[k], out[k] + n, 0.0f);
    } else {
        float** in = info->mAudioInputs;
        const bool inputsGiven = in && in[0] && (c == 1 || in[1]);
        // The mono fold and a missing input use buffers of fixed size: longer
        // blocks are rendered in slices of that size, each with its own events.
        const bool sliced = c == 1 || (!isSynth_ && !inputsGiven);
        const int32_t slice = sliced ? kMonoFoldFrames : std::max(n, 1);
        for (int32_t start = 0; start < n; start += slice) {
            const int32_t frames = std::min(slice, n - start);
            const bool last = start + frames >= n;
            FillEvents(midi, static_cast<uint32_t>(start), last ? UINT32_MAX : static_cast<uint32_t>(start + frames));
            if (eventBlock_->numEvents > 0)
                engine_->dispatcher(engine_, vst2::effProcessEvents, 0, 0, eventBlock_, 0.0f);

            float* outputs[3] = {out[0] + start, c == 1 ? monoFold_.data() : out[1] + start, nullptr};
            float* inputs[3] = {nullptr, nullptr, nullptr};
            if (!isSynth_) {
                if (inputsGiven) {
                    inputs[0] = in[0] + start;
                    inputs[1] = c == 1 ? in[0] + start : in[1] + start;
                } else {
                    inputs[0] = inputs[1] = silentInput_.data();
                }
            }
            engine_->processReplacing(engine_, isSynth_ ? nullptr : inputs, outputs, frames);
            if (c == 1) {
                float* left = outputs[0];
                for (int32_t i = 0; i < frames; ++i) left[i] = (monoFold_[i] + left[i]) * 0.5f;
            }
        }
        if (bypass && inputsGiven) {
            // A bypassed effect: the engine has processed, the host hears its input.
            const int32_t channels = std::min(used, std::max(StemChannels(false), 0));
            for (int32_t k = 0; k < channels; ++k)
                if (in[k] != out[k]) std::memmove(out[k], in[k], sizeof(float) * static_cast<size_t>(n));
        }
    }

    const double step = (1.0 / 60.0) / (sampleRate_ / timeInfo_.tempo) * n;
    if (std::isfinite(step)) timeInfo_.ppqPos += step;
}

}  // namespace qvn
