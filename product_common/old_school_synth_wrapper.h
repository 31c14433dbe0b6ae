#pragma once
// OldSchoolSynthWrapper: the DSP interface the plug-in runtime drives. It sits
// in front of a graph interface and turns the host's flat, 0-based parameter
// and output-value lists into module parameters of the graph. The mapping is
// the scripts' converter: the global table `multiParameterConverter` of the
// graph's Lua state (the script module `multi_parameter_converter`), whose
// functions the wrapper calls with the inner interface as a light userdata
// and 1-based indices:
//
//   initOldSchoolParametersForObject(iface, access)      construction, each Initialize
//   getRequiredOldSchoolOutputFloatForObject(iface)      construction: the output list
//   getParameterCountForObject(iface)                    -> integer
//   getExportedParameterCountForObject(iface)            -> integer
//   getOldSchoolParameterForObject(iface, i)             -> number
//   setOldSchoolParameterForObject(iface, i, value)      audio thread
//
// `access` holds getParameter, setParameter, getDirectParameter,
// setDirectParameter, getModuleIdFromName and getParameterIdFromName, each
// bound to the inner interface, and `graphFailed`, true when the inner
// interface reports a build problem (its graph script failed).
//
// Real time: the graph state's collector is stopped, so nothing the wrapper
// does per call creates a Lua object (keys are pre-made strings, arguments
// are numbers and a light userdata). Every call is protected; a Lua error is
// recorded in a fixed buffer and printed later, on the control side, by
// ReportConverterErrors. The script's side of the bargain: the get and set
// functions (and the access functions they call) run on the audio thread and
// must not make tables, strings or closures; ids are resolved in
// initOldSchoolParametersForObject.
//
// Ownership: neither the inner interface nor the Lua state is owned.
#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modular/dsp_interface.h"

class OldSchoolSynthWrapper final : public QvnDSPInterface,
                                    public SetParametersExtension,
                                    public GraphReportsExtension,
                                    public GraphControlExtension {
public:
    // Initialises the inner interface at 44100 Hz (which builds its graph),
    // hands the converter its access table and reads the output-value list.
    OldSchoolSynthWrapper(QvnDSPInterface* inner, lua_State* L);
    ~OldSchoolSynthWrapper() override;
    OldSchoolSynthWrapper(const OldSchoolSynthWrapper&) = delete;
    OldSchoolSynthWrapper& operator=(const OldSchoolSynthWrapper&) = delete;

    // Re-initialises the inner interface only for a new rate; false when that failed.
    bool Initialize(float samplingRate) override;
    void Terminate() override;
    size_t GetParameterCount() override;
    size_t GetExportedParameterCount() override;
    float GetParameter(size_t index) override;
    void SetParameter(size_t index, float value) override;
    size_t GetOutputFloatCount() override { return outputValues_.size(); }
    float GetOutputFloat(size_t index) override;
    // A new rate goes to the inner interface; the same rate resets it.
    void SetSamplingRate(float samplingRate) override;
    bool Process(MidiEventList& midiIn, MidiEventList* midiOut, float** inputs, float** outputs, size_t frames,
                 size_t inputCount, size_t outputCount, const TransportInfo& transport) override;
    QvnDSPInterface* GetWrappedInterface() override { return inner_; }
    // Code 10 with a Lua state installs `oldSchoolSynthController` there;
    // every other code goes to the inner interface.
    int SpecialRequest(int code, void* data, void* extra) override;

    void PushParameters(size_t first, size_t count, QvnParameterControllerInterface* controller,
                        float* cache) override;
    void PushChangedParameters(size_t first, size_t count, float* cache, uint8_t* changed) override;

    // The inner interface's reports; empty when it gives none.
    std::string BuildProblem() const override;
    std::string LoadNotes() const override;
    // The inner interface's; nothing when it has none.
    void SettleParameters() noexcept override;
    void ControlTick() noexcept override;

    lua_State* GetLuaState() const { return L_; }
    float GetStoredSamplingRate() const { return samplingRate_; }
    // Output entry i's (module id, parameter id); for diagnostics and tests.
    int32_t GetOutputModuleId(size_t i) const { return i < outputModules_.size() ? outputModules_[i] : 0; }
    int32_t GetOutputParameterId(size_t i) const { return i < outputParams_.size() ? outputParams_[i] : 0; }

    // Control side: prints the converter errors met since the last report
    // (how many, and the first message) and forgets them.
    void ReportConverterErrors();

    // Installs the global table `oldSchoolSynthController` (loadInternalPreset,
    // saveInternalPreset, softReset) in L for this wrapper. In a controller's
    // state a load or a reset goes through QvnSynthController::ChangeGraph (a
    // text that is no state is refused at once; made outside a safe context
    // while the synth runs, it is queued for the next safe section; a load
    // taken is followed by the host parameters' values), and a save is taken
    // as the host's state save is (QvnSynthController::SaveGraphState): where
    // blocks may be rendering, the text read last where the synth could be
    // touched.
    void RegisterControllerLibrary(lua_State* L);
    // `graph`'s state text (request 1) into `text`; false when it gave none
    // that fits kSaveBufferSize. May throw std::bad_alloc.
    static bool ReadStateText(QvnDSPInterface* graph, std::string& text);

    // Registry key under which RegisterControllerLibrary stores the wrapper.
    static constexpr const char* kInstanceKey = "OldSchoolSynthWrapperInstance";
    // The largest buffer saveInternalPreset offers the inner interface; it
    // offers kFirstSaveBufferSize first and doubles it for a longer text.
    static constexpr size_t kSaveBufferSize = 4194304;
    static constexpr size_t kFirstSaveBufferSize = 65536;

private:
    enum Function {
        kInitParameters,
        kRequiredOutputs,
        kParameterCount,
        kExportedParameterCount,
        kGetParameter,
        kSetParameter,
        kFunctionCount
    };

    void InitParameters();
    void InitOutputFloats();
    // Pushes multiParameterConverter[fn] (raw lookups, no Lua object made);
    // true when it is a function, else nothing stays pushed.
    bool PushConverterFunction(Function fn);
    // Calls the function below `nargs` pushed arguments, with the interface
    // inserted as its first argument; false on an error, which is recorded.
    bool CallConverter(Function fn, int nargs, int nresults);
    void RecordError();
    lua_Integer CountFrom(Function fn);

    QvnDSPInterface* inner_;
    GraphControlExtension* innerControl_;
    lua_State* L_;
    float samplingRate_ = 44100.0f;
    std::vector<float> outputValues_;
    std::vector<int32_t> outputModules_;
    std::vector<int32_t> outputParams_;
    // Registry references of the key strings: looking a field up by a string
    // Lua already holds creates nothing.
    int tableKey_ = LUA_NOREF;
    int functionKeys_[kFunctionCount] = {};

    std::atomic<uint32_t> errorCount_{0};
    char firstError_[256] = {};
    const char* firstErrorFunction_ = nullptr;
};

// Hands nested graphs (the "LuaSynthModule" sub-synth type) this wrapper as
// their converter. The plug-in runtime calls it once before graphs are built.
void RegisterOldSchoolSynthWrapperForSubSynths();
