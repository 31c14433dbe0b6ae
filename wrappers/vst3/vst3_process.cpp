// One VST 3 processing call as the engine's VST 2.4 calls: the host's notes,
// MIDI-mapped parameters and program changes become VstMidiEvents, engine
// parameters become setParameter, the process context becomes VstTimeInfo
// and the bus buffers become processReplacing's channel lists. Runs on the
// audio thread: no lock, no message, and no allocation except when a block
// longer than the host declared in setupProcessing arrives.
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/normalized_value.h"
#include "wrappers/vst3/generic_vst3_processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

// A normalised value as a 7-bit MIDI data byte: value × 128, truncated, at most 127.
unsigned char DataByte(double value) {
    if (!(value > 0.0)) return 0;  // also NaN
    return static_cast<unsigned char>(std::min(value * 128.0, 127.0));
}

// Bottom-up merge sort by deltaFrames, stable, into the given scratch space.
void SortByFrames(vst2::VstMidiEvent* events, int count, vst2::VstMidiEvent* scratch) {
    bool sorted = true;
    for (int i = 1; i < count && sorted; ++i) sorted = events[i - 1].deltaFrames <= events[i].deltaFrames;
    if (sorted) return;
    vst2::VstMidiEvent* from = events;
    vst2::VstMidiEvent* to = scratch;
    for (int width = 1; width < count; width *= 2) {
        for (int lo = 0; lo < count; lo += 2 * width) {
            const int mid = std::min(lo + width, count), hi = std::min(lo + 2 * width, count);
            int a = lo, b = mid, k = lo;
            while (a < mid && b < hi) to[k++] = from[b].deltaFrames < from[a].deltaFrames ? from[b++] : from[a++];
            while (a < mid) to[k++] = from[a++];
            while (b < hi) to[k++] = from[b++];
        }
        std::swap(from, to);
    }
    if (from != events) std::copy(from, from + count, events);
}

// processReplacing's channel list for one direction: each host bus's
// channels (`substitute` for a missing buffer), then the channels the
// engine's bus has beyond them. The second channel of a mono bus 0 is
// `monoSecond`, or the host's own first channel when that is null; `usedMono`
// tells whether it was needed. At most kMaxChannels entries, then null.
void ChannelList(const AudioBusBuffers* buses, int32 count,
                 const std::vector<GenericVst3Processor::BusDescription>& engineBuses, float* substitute,
                 float* monoSecond, float** list, bool& usedMono) {
    constexpr int kMax = GenericVst3Processor::kMaxChannels;
    int n = 0;
    for (int32 b = 0; b < count && buses; ++b) {
        const AudioBusBuffers& bus = buses[b];
        const int given = bus.numChannels > 0 ? bus.numChannels : 0;
        const int first = n;
        for (int ch = 0; ch < given && n < kMax; ++ch) {
            float* buffer = bus.channelBuffers32 ? bus.channelBuffers32[ch] : nullptr;
            list[n++] = buffer ? buffer : substitute;
        }
        if (b >= static_cast<int32>(engineBuses.size())) continue;
        for (int ch = given; ch < engineBuses[b].channels && n < kMax; ++ch) {
            if (b == 0 && given == 1 && ch == 1) {
                list[n++] = monoSecond ? monoSecond : list[first];
                usedMono = true;
            } else {
                list[n++] = substitute;
            }
        }
    }
    list[n] = nullptr;
}

}  // namespace

void GenericVst3Processor::AddMidiEvent(int32 offset, int32 flags, unsigned char status, unsigned char data1,
                                        unsigned char data2, int32 noteLength, char noteOffVelocity) {
    if (eventBlock_->numEvents >= kMaxEvents) return;
    vst2::VstMidiEvent& e = midiEvents_[eventBlock_->numEvents++];
    e = {};
    e.type = vst2::kVstMidiType;
    e.byteSize = sizeof(vst2::VstMidiEvent);
    e.deltaFrames = offset;
    e.flags = flags;
    e.noteLength = noteLength;
    e.noteOffset = 0;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    e.midiData[3] = 0;
    e.detune = 0;
    e.noteOffVelocity = noteOffVelocity;
}

void GenericVst3Processor::SizeBlockScratch(size_t frames) {
    if (silentInput_.size() >= frames) return;
    monoFold_.assign(frames, 0.0f);
    spareOutput_.assign(frames, 0.0f);
    silentInput_.assign(frames, 0.0f);
}

void GenericVst3Processor::ReadProcessContext(const ProcessContext& context, int32 numSamples) {
    timeInfo_.samplePos = static_cast<double>(context.projectTimeSamples);
    timeInfo_.sampleRate = context.sampleRate;
    timeInfo_.tempo = context.tempo;
    timeInfo_.barStartPos = context.barPositionMusic;
    timeInfo_.cycleStartPos = context.cycleStartMusic;
    timeInfo_.cycleEndPos = context.cycleEndMusic;
    timeInfo_.timeSigNumerator = context.timeSigNumerator;
    timeInfo_.timeSigDenominator = context.timeSigDenominator;
    timeInfo_.samplesToNextClock = context.samplesToNextClock;
    timeInfo_.smpteFrameRate = 0;
    // The song position is the wrapper's own count: restarted when playing
    // begins, grown by the block length at the tempo otherwise.
    const bool playing = (context.state & ProcessContext::kPlaying) != 0;
    if (playing && !(timeInfo_.flags & vst2::kVstTransportPlaying)) {
        timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = vst2::kVstTempoValid;
    } else {
        const double step = (1.0 / 60.0) / (context.sampleRate / context.tempo) * numSamples;
        if (std::isfinite(step)) timeInfo_.ppqPos += step;  // a rate of 0 moves nothing
        timeInfo_.flags = vst2::kVstTempoValid | vst2::kVstPpqPosValid;
    }
    if (playing) timeInfo_.flags |= vst2::kVstTransportPlaying;
    if (context.state & ProcessContext::kCycleActive) timeInfo_.flags |= vst2::kVstTransportCycleActive;
    if (context.state & ProcessContext::kRecording) timeInfo_.flags |= vst2::kVstTransportRecording;
}

void GenericVst3Processor::ReadInputEvents(IEventList& events) {
    const int32 count = events.getEventCount();
    for (int32 i = 0; i < count && i < kMaxEvents; ++i) {
        Event e{};
        if (events.getEvent(i, e) != kResultOk) continue;
        const int32 flags = (e.flags & Event::kIsLive) ? 1 /* kVstMidiEventIsRealtime */ : 0;
        if (e.type == Event::kNoteOnEvent) {
            const int channel = std::clamp<int>(e.noteOn.channel, 0, 15);
            AddMidiEvent(e.sampleOffset, flags, static_cast<unsigned char>(0x90 + channel),
                         static_cast<unsigned char>(e.noteOn.pitch & 0xFF), DataByte(e.noteOn.velocity), e.noteOn.length,
                         64);
        } else if (e.type == Event::kNoteOffEvent) {
            const int channel = std::clamp<int>(e.noteOff.channel, 0, 15);
            AddMidiEvent(e.sampleOffset, flags, static_cast<unsigned char>(0x80 + channel),
                         static_cast<unsigned char>(e.noteOff.pitch & 0xFF), DataByte(e.noteOff.velocity), 0, 0);
        }
    }
}

void GenericVst3Processor::AddMappedMidiEvent(ParamID id, int32 offset, double value) {
    if (static_cast<int32>(id) == programChangeId_) {
        AddMidiEvent(offset, conversation_.ProcessMode() == kRealtime ? 1 : 0, 0xC0, DataByte(value), 0, 0, 0);
        return;
    }
    const auto n = static_cast<ParamID>(engineParameterCount_);
    const ParamID channel = (id - n) / kControllersPerChannel;
    const ParamID controller = (id - n) % kControllersPerChannel;
    if (channel >= static_cast<ParamID>(kMidiChannels)) return;
    if (controller < 128) {
        AddMidiEvent(offset, 0, static_cast<unsigned char>(0xB0 + channel), static_cast<unsigned char>(controller),
                     DataByte(value), 0, 0);
    } else if (controller == 128) {
        AddMidiEvent(offset, 0, static_cast<unsigned char>(0xD0 + channel), DataByte(value), 0, 0, 0);
    } else {
        const int bend = value > 0.0 ? static_cast<int>(std::min(value * 16384.0, 16383.0)) : 0;
        AddMidiEvent(offset, 0, static_cast<unsigned char>(0xE0 + channel), static_cast<unsigned char>(bend & 0x7F),
                     static_cast<unsigned char>(bend >> 7), 0, 0);
    }
}

void GenericVst3Processor::ReadParameterChanges(IParameterChanges& changes, uint32_t block) {
    const int32 queues = changes.getParameterCount();
    const auto n = static_cast<ParamID>(engineParameterCount_);
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes.getParameterData(q);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        if (points <= 0) continue;
        const ParamID id = queue->getParameterId();
        if (const int slot = MappedSlot(id); slot >= 0) {
            // Every point, not the last alone as for the other queues: each
            // point of a MIDI-mapped queue is one controller, pressure, bend
            // or program change the host hands over, played at its own
            // offset as the event a VST 2.4 host delivers for it is. The last
            // alone would lose the others: a pedal let go and pressed again
            // in one block, a bend's path, a learned knob's value for a note
            // struck between two of its controller's moves.
            float last = 0.0f;
            bool played = false;
            for (int32 p = 0; p < points; ++p) {
                int32 offset = 0;
                ParamValue point = 0.0;
                if (queue->getPoint(p, offset, point) != kResultOk) continue;
                // A point that is not finite is left out; one outside 0..1 is clamped.
                const std::optional<double> taken = CheckedNormalized(point);
                if (!taken) continue;
                AddMappedMidiEvent(id, offset, *taken);
                last = static_cast<float>(*taken);
                played = true;
            }
            if (played) mappedValues_[slot].store(last, std::memory_order_relaxed);
            continue;
        }
        // An engine parameter takes one value a block, and bypass is a state:
        // the last point is theirs.
        int32 offset = 0;
        ParamValue point = 0.0;
        if (queue->getPoint(points - 1, offset, point) != kResultOk) continue;
        const std::optional<double> taken = CheckedNormalized(point);
        if (!taken) continue;
        const ParamValue value = *taken;
        if (id < n) {
            conversation_.BlockValue(static_cast<int>(id), value, block);
        } else if (bypassId_ >= 0 && static_cast<int32>(id) == bypassId_) {
            if (engine_) engine_->dispatcher(engine_, vst2::effSetBypass, 0, value > 0.5 ? 1 : 0, nullptr, 0.0f);
        }
    }
}

tresult PLUGIN_API GenericVst3Processor::process(ProcessData& data) {
    // The guard's try block costs nothing while nothing throws.
    return Guarded<tresult>("GenericVst3Processor::process", kInternalError, [&] { return ProcessBlock(data); });
}

tresult GenericVst3Processor::ProcessBlock(ProcessData& data) {
    eventBlock_->numEvents = 0;
    const int32 numSamples = data.numSamples > 0 ? data.numSamples : 0;
    const uint32_t block = conversation_.BlockBegins(numSamples);
    if (data.processContext) ReadProcessContext(*data.processContext, numSamples);
    if (data.inputEvents) ReadInputEvents(*data.inputEvents);
    if (data.inputParameterChanges) ReadParameterChanges(*data.inputParameterChanges, block);

    // Sized for the host's longest block at activation; only a block longer
    // than the host declared in setupProcessing allocates here.
    SizeBlockScratch(static_cast<size_t>(numSamples));
    if (!engine_) {
        // An instance whose engine could not be made plays silence.
        for (int32 b = 0; b < data.numOutputs && data.outputs && data.symbolicSampleSize == kSample32; ++b)
            for (int32 ch = 0; ch < data.outputs[b].numChannels && data.outputs[b].channelBuffers32; ++ch)
                if (float* buffer = data.outputs[b].channelBuffers32[ch]) std::fill(buffer, buffer + numSamples, 0.0f);
        return kResultOk;
    }
    if (eventBlock_->numEvents > 0) {
        SortByFrames(midiEvents_.data(), eventBlock_->numEvents, midiScratch_.data());
        engine_->dispatcher(engine_, vst2::effProcessEvents, 0, 0, eventBlock_, 0.0f);
    }
    if (numSamples == 0 || data.symbolicSampleSize != kSample32) return kResultOk;

    float* outputs[kMaxChannels + 1] = {};
    float* inputs[kMaxChannels + 1] = {};
    bool fold = false, repeated = false;
    ChannelList(data.outputs, data.numOutputs, outputDescriptions_, spareOutput_.data(), monoFold_.data(), outputs,
                fold);
    ChannelList(data.inputs, data.numInputs, inputDescriptions_, silentInput_.data(), nullptr, inputs, repeated);
    engine_->processReplacing(engine_, inputs, outputs, numSamples);
    if (fold && outputs[0]) {
        float* left = outputs[0];
        const float* right = monoFold_.data();
        for (int32 i = 0; i < numSamples; ++i) left[i] = (left[i] + right[i]) * 0.5f;
    }
    conversation_.BlockEnds(data.outputParameterChanges, data.numSamples, data.processMode == kOffline, block);
    return kResultOk;
}

}  // namespace qvn
