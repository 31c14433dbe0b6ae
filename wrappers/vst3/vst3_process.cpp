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
#include "platform/test_seam.h"
#include "product_common/vendor_queries.h"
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

void GenericVst3Processor::ReadParameterChanges(IParameterChanges& changes, uint32_t block) {
    const int32 queues = changes.getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes.getParameterData(q);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        if (points <= 0) continue;
        int32 offset = 0;
        ParamValue point = 0.0;
        if (queue->getPoint(points - 1, offset, point) != kResultOk) continue;
        // A point that is not finite is left out; one outside 0..1 is clamped.
        const std::optional<double> taken = CheckedNormalized(point);
        if (!taken) continue;
        const ParamValue value = *taken;
        const ParamID id = queue->getParameterId();
        const auto n = static_cast<ParamID>(engineParameterCount_);
        if (const int slot = MappedSlot(id); slot >= 0)
            mappedValues_[slot].store(static_cast<float>(value), std::memory_order_relaxed);
        if (static_cast<int32>(id) == programChangeId_) {
            AddMidiEvent(offset, processMode_ == kRealtime ? 1 : 0, 0xC0, DataByte(value), 0, 0, 0);
        } else if (id < n) {
            if (engine_) {
                const auto p = static_cast<vst2::VstInt32>(id);
                const float now = engine_->getParameter(engine_, p);
                // The host's answer to a value the plug-in told it, which the
                // engine has moved on from (see ToldValues).
                if (told_.AnswersBlock(p, value, now, block)) {
                    // One told before a state load, whose move is nobody's:
                    // the host's copy takes what it sent, and no edit will
                    // tell it the engine's value, so the block's output
                    // changes do (a copy left there is written back later).
                    if (!told_.Own(p) && known_) known_[id].store(static_cast<float>(value), std::memory_order_relaxed);
                    continue;
                }
                // The host's own value: what differs ends the engine's own
                // move; an equal one changes nothing, and is not set again,
                // nor is the one the host sent last while the engine holds
                // what it became (a value the parameter does not give back
                // exactly: a line sent with every block).
                const auto sent = static_cast<float>(value);
                if (sent != now && !told_.SentAgain(p, sent, now)) {
                    told_.HostMoved(p);
                    engine_->setParameter(engine_, p, sent);
                    told_.HostSet(p, sent, engine_->getParameter(engine_, p));
                } else {
                    told_.HostSet(p, engine_->getParameter(engine_, p));
                }
            }
            KnowEngineValue(id);
        } else if (bypassId_ >= 0 && static_cast<int32>(id) == bypassId_) {
            if (engine_) engine_->dispatcher(engine_, vst2::effSetBypass, 0, value > 0.5 ? 1 : 0, nullptr, 0.0f);
        } else {
            const ParamID channel = (id - n) / kControllersPerChannel;
            const ParamID controller = (id - n) % kControllersPerChannel;
            if (channel >= static_cast<ParamID>(kMidiChannels)) continue;
            if (controller < 128) {
                AddMidiEvent(offset, 0, static_cast<unsigned char>(0xB0 + channel), static_cast<unsigned char>(controller),
                             DataByte(value), 0, 0);
            } else if (controller == 128) {
                AddMidiEvent(offset, 0, static_cast<unsigned char>(0xD0 + channel), DataByte(value), 0, 0, 0);
            } else {
                const int bend = value > 0.0 ? static_cast<int>(std::min(value * 16384.0, 16383.0)) : 0;
                AddMidiEvent(offset, 0, static_cast<unsigned char>(0xE0 + channel),
                             static_cast<unsigned char>(bend & 0x7F), static_cast<unsigned char>(bend >> 7), 0, 0);
            }
        }
    }
}

// How long a learned move a turn is to send waits for it, at least, before
// the blocks report it too (and two blocks): counted in the blocks' frames
// at the processing's sample rate.
constexpr double kLateTurnSeconds = 0.06;

// The engine's values that moved without the host. A learned controller's
// move goes to the host as an edit of its own where the host gives the
// plug-in turns (a turn sends it, SendGestures), and is left out of the
// block's output changes while a turn may still take it: hosts that keep a
// copy of the values take those into the copy alone (Ardour), and a host
// that records them would get a second, late copy of the move. One that no
// turn has taken once two blocks and kLateTurnSeconds of frames have passed
// since the block that marked it is reported too (it stays marked, so the
// next turn still sends it as an edit): a host whose turns come late or
// never (a busy interface thread, a run loop on the thread that renders, a
// timer that never fires) still keeps it, within about 60 ms. Not after two
// blocks alone: at 64 frames they pass in 3 ms, against turns about every
// 30 ms (Ardour's), and nearly every move of a sweep would go out twice,
// each output change one more value the host's copy takes and may write
// back long after (see ToldValues). A host that recorded output changes
// would then get such a move twice; none seen does. Every other move (a
// program change, a script, a learned one where no turn will come or while
// the host renders offline, where an edit would write the lanes of an
// export) is reported in the output changes at once, which such hosts take,
// without automation.
//
// The block publishes the learned counts it read (learnedSeen_) only once
// it has marked what they show (OwnMove, pending): a restart or a host value
// judged on the host's thread meanwhile finds such a move either not yet
// seen by a block (the counts differ) or marked, never neither (it would
// restart for a move the edits tell, or take a write-back for the host's
// own value).
void GenericVst3Processor::ReportEngineChanges(ProcessData& data, uint32_t block) {
    // While the host loads a state the values may be half loaded; a load
    // that came and went while the values were read may have moved them too:
    // reported, but as the host's doing.
    if (!known_ || loads_.load(std::memory_order_acquire) > 0) return;
    const uint32_t edges = loadEdges_.load(std::memory_order_acquire);
    const bool afterState = stateLoaded_.exchange(false, std::memory_order_acq_rel);
    const bool asEdits = learnedQuery_ && TurnsExpected() && processMode_ != kOffline && data.processMode != kOffline;
    // The counts every block reads, so a move is learned only in the block
    // that found it, whatever blocks, states and run loops came between.
    if (learnedQuery_)
        engine_->dispatcher(engine_, vst2::effVendorSpecific, kLearnedMovesQuery, engineParameterCount_,
                            learnedNow_.data(), 0.0f);
    // A rate that is no number waits for the two blocks alone.
    const double late = std::isfinite(sampleRate_) && sampleRate_ > 0.0 ? sampleRate_ * kLateTurnSeconds : 0.0;
    const auto frames = static_cast<uint64_t>(data.numSamples > 0 ? data.numSamples : 0);
    // Marked two blocks ago or more, and as long ago in frames as a turn may
    // take: no turn took it in time.
    auto lateForATurn = [&](const LearnedGesture& g) {
        return block - g.markedAt.load(std::memory_order_relaxed) >= 2 &&
               static_cast<double>(g.framesSinceMark) >= late;
    };
    bool moved = false;
    for (int32 i = 0; i < engineParameterCount_; ++i) {
        const bool learned = learnedQuery_ && learnedNow_[i] != learnedSeen_[i].load(std::memory_order_relaxed);
        LearnedGesture& gesture = gestures_[i];
        const float value = engine_->getParameter(engine_, i);
        const bool marked =
            gesture.pending.load(std::memory_order_acquire) || gesture.sending.load(std::memory_order_acquire);
        if (marked) gesture.framesSinceMark += frames;
        const bool changed = value != known_[i].load(std::memory_order_relaxed);
        // Marked, no turn took it in time, not reported yet.
        const bool due = marked && !gesture.reported && lateForATurn(gesture);
        if (!changed && !due) continue;
        if (!changed && value != gesture.held) {
            // The host set a value of its own since the mark: nothing to
            // report, and the mark stays for the turn (a lane that plays
            // until the touch the edit begins).
            gesture.reported = true;
            continue;
        }
        if (learned || (marked && value == gesture.held)) {
            told_.OwnMove(i);
            if (asEdits) {
                if (learned) {
                    // A step that begins a gesture holds against the host's
                    // older values until its first edit has told it.
                    if (!marked && !gesture.open.load(std::memory_order_acquire)) told_.StepTaken(i);
                    gesture.held = value;
                    if (!gesture.pending.exchange(true, std::memory_order_acq_rel)) {
                        gesture.markedAt.store(block, std::memory_order_relaxed);
                        gesture.framesSinceMark = 0;
                        gesture.reported = false;
                    }
                }
                moved = true;
                if (!lateForATurn(gesture)) continue;
                gesture.reported = true;
            } else if (marked) {
                // No turn will come for it: the block tells it, as any other.
                gesture.pending.store(false, std::memory_order_release);
                told_.EndStep(i);
            }
        } else {
            // A program change, a script's move, a state's value the host's
            // copy lost to an answer dropped: nobody's gesture.
            told_.Disown(i);
            gesture.pending.store(false, std::memory_order_release);
        }
        known_[i].store(value, std::memory_order_relaxed);
        if (!afterState || value != loaded_[i].load(std::memory_order_relaxed)) moved = true;
        if (!data.outputParameterChanges) continue;
        int32 queueIndex = 0, pointIndex = 0;
        if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(static_cast<ParamID>(i), queueIndex)) {
            queue->addPoint(0, value, pointIndex);
            told_.ToldByOutput(i, value);
        }
    }
    XJ3_TEST_SEAM("vst3.block.marked");
    // What the block marked is marked: now the counts it read (see above).
    if (learnedQuery_)
        for (int32 i = 0; i < engineParameterCount_; ++i)
            learnedSeen_[i].store(learnedNow_[i], std::memory_order_release);
    if (moved && loadEdges_.load(std::memory_order_acquire) == edges) projectChanged_.Want();
}

tresult PLUGIN_API GenericVst3Processor::process(ProcessData& data) {
    // The guard's try block costs nothing while nothing throws.
    return Guarded<tresult>("GenericVst3Processor::process", kInternalError, [&] { return ProcessBlock(data); });
}

tresult GenericVst3Processor::ProcessBlock(ProcessData& data) {
    eventBlock_->numEvents = 0;
    const int32 numSamples = data.numSamples > 0 ? data.numSamples : 0;
    const uint32_t block = numSamples > 0 ? told_.BlockBegins() : told_.NextBlock();
    // A block of no frames (a host's flush of values from its interface
    // thread) leaves the thread what it was.
    if (numSamples > 0) NoteAudioThread();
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
    ReportEngineChanges(data, block);
    return kResultOk;
}

}  // namespace qvn
