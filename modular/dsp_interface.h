#pragma once
// The one interface through which the plug-in runtime drives a synth: the graph
// interface, the wrapper in front of it and embedded graphs implement it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modular/midi_event.h"
#include "modular/transport_info.h"

class QvnParameterControllerInterface;

class QvnDSPInterface {
public:
    virtual ~QvnDSPInterface() {}

    virtual bool Initialize(float samplingRate) = 0;
    virtual void Terminate() = 0;
    virtual size_t GetParameterCount() = 0;
    // How many parameters, counted from index 0, the host sees.
    virtual size_t GetExportedParameterCount() { return GetParameterCount(); }
    virtual float GetParameter(size_t index) = 0;
    virtual void SetParameter(size_t index, float value) = 0;
    virtual size_t GetOutputFloatCount() = 0;
    virtual float GetOutputFloat(size_t index) = 0;
    virtual void SetSamplingRate(float samplingRate) = 0;
    // False everywhere: the controller saves and restores the state around a
    // sampling-rate change.
    virtual bool KeepsStateOnSamplingRateChange() { return false; }
    virtual bool ReservedQuery() { return false; }
    // midiIn offsets are relative to the block start; events at or beyond
    // frames belong to later blocks. midiOut may be null.
    virtual bool Process(MidiEventList& midiIn, MidiEventList* midiOut, float** inputs, float** outputs,
                         size_t frames, size_t inputCount, size_t outputCount, const TransportInfo& transport) = 0;
    // The interface an adapter sits in front of; null for everything else.
    virtual QvnDSPInterface* GetWrappedInterface() { return nullptr; }
    virtual int SpecialRequest(int code, void* data, void* extra) = 0;
};

// Optional second base of a QvnDSPInterface implementation: hands a range of
// parameter values over in one call. Found by a cross-cast.
class SetParametersExtension {
public:
    virtual ~SetParametersExtension() {}
    // Reads [first, first + count) from the controller; values that differ from
    // the cache are stored there and passed to the synth.
    virtual void PushParameters(size_t first, size_t count, QvnParameterControllerInterface* controller,
                                float* cache) = 0;
    // Passes the cached values whose changed flag is set, clearing the flags.
    virtual void PushChangedParameters(size_t first, size_t count, float* cache, uint8_t* changed) = 0;
};

// Optional base of a graph's interface: what kept the graph from being built
// as installed, and what the last state load left out (modules of unknown
// types, newer versions), in words; empty when nothing. The controller finds
// it by a cross-cast. It is a C++ operation of its own, out of reach of the
// scripts' special requests.
class GraphReportsExtension {
public:
    virtual ~GraphReportsExtension() {}
    virtual std::string BuildProblem() const = 0;
    virtual std::string LoadNotes() const = 0;
};

// Optional base of a graph's interface: the control side's own operations on
// the graph, out of reach of the scripts' special requests. The controller
// finds it by a cross-cast.
class GraphControlExtension {
public:
    virtual ~GraphControlExtension() {}
    // Every smoothed module parameter at its target, nothing gliding: for the
    // first block after a start, when nothing was heard to glide from. Called
    // at the start of a block, on the audio thread.
    virtual void SettleParameters() noexcept = 0;
    // The control side's tick (the controller thread's, or after each block
    // offline): modules do what a block handed over to the control side.
    virtual void ControlTick() noexcept = 0;
};

// Special-request codes the runtime sends.
enum QvnSpecialRequest : int {
    kSpecialLoadState = 0,
    kSpecialSaveState = 1,
    kSpecialSetModuleParameter = 2,
    kSpecialGetModuleParameter = 3,
    kSpecialReset = 4,
    kSpecialFindModule = 5,
    kSpecialFindParameter = 6,
    kSpecialPostedValues = 9,
    kSpecialRegisterLua = 10,
    kSpecialParameterController = 11,
};
