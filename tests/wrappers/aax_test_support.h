/*
 * Plays the host's part for the AAX library: loads the module at run time, calls its exported
 * functions, and gives the plug-in small host objects whose fields a test sets or reads directly.
 * The fixture runs in a fixed order: registering yields the definition and its collection, opening
 * creates and initialises an instance from the first effect in it, and rendering runs the
 * described callback one block at a time. What the engine received comes back as text inside the
 * state chunk. Closing undoes these steps in reverse, because the plug-in's objects run code that
 * lives in the loaded module.
 */
#pragma once
// Driving the AAX library as a host would, for the wrapper tests: its entry
// points looked up in a private bundle (or the built one), the host objects
// our AAX layer asks for (controller, automation, transport, MIDI node, view
// container) and a fixture that registers, opens and renders an instance.
#include <dlfcn.h>

#include <cstring>

#include "platform/aax/aax_interfaces.h"
#include "tests/wrappers/vst3_test_support.h"

#ifdef XJ3_AAX_MODULE

namespace xj3test {

inline const std::string kAaxBundleName = "velmora_xj3_aax.aaxplugin";
// The four characters packed into one number, first character highest: 'V' 0x56, 'S' 0x53, 'T'
// 0x54 and a blank 0x20 give 0x56535420. The blank is part of the ID.
constexpr AAX_CTypeID kChunkId = AAX_FourCharCode('V', 'S', 'T', ' ');
constexpr int kEngineParams = 3;  // the recording engine's

inline std::string AaxModuleOf(const std::string& bundle) { return bundle + "/Contents/x86_64-linux/velmora_xj3_aax.so"; }

// The library's entry points, looked up as a host does.
struct AaxLibrary {
    void* handle = nullptr;
    // decltype takes just the type from the header's declaration, so the tests need not link
    // against the library.
    decltype(&ACFRegisterPlugin) registerPlugin = nullptr;
    decltype(&ACFRegisterComponent) registerComponent = nullptr;
    decltype(&ACFGetClassFactory) getClassFactory = nullptr;
    decltype(&ACFCanUnloadNow) canUnloadNow = nullptr;
    decltype(&ACFStartup) startup = nullptr;
    decltype(&ACFShutdown) shutdown = nullptr;
    decltype(&ACFGetSDKVersion) getSdkVersion = nullptr;

    // When loading fails, the function pointers stay null and the reason is left for dlerror,
    // which RegisterModule prints. RTLD_NOW resolves the imported functions at once, so a missing
    // one shows here and not in the middle of a test.
    explicit AaxLibrary(const std::string& module) {
        handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        Find(registerPlugin, "ACFRegisterPlugin");
        Find(registerComponent, "ACFRegisterComponent");
        Find(getClassFactory, "ACFGetClassFactory");
        Find(canUnloadNow, "ACFCanUnloadNow");
        Find(startup, "ACFStartup");
        Find(shutdown, "ACFShutdown");
        Find(getSdkVersion, "ACFGetSDKVersion");
    }
    // Pointers into the module are dead after this, so instances, editor and definition have to be
    // gone before.
    ~AaxLibrary() {
        if (handle) ::dlclose(handle);
    }
    // The pointer's type is deduced from the field, so the cast fits the declared function. A name
    // the module does not export leaves the field null.
    template <class F>
    void Find(F& f, const char* name) {
        f = reinterpret_cast<F>(::dlsym(handle, name));
    }
};

// ---- host objects ---------------------------------------------------------------------------------

class AaxController : public AAX_IController {
public:
    AAX_Result GetSampleRate(AAX_CSampleRate* r) const override {
        *r = rate;
        return AAX_SUCCESS;
    }
    AAX_Result GetInputStemFormat(AAX_EStemFormat* f) const override {
        *f = input;
        return AAX_SUCCESS;
    }
    AAX_Result GetOutputStemFormat(AAX_EStemFormat* f) const override {
        *f = output;
        return AAX_SUCCESS;
    }
    AAX_Result SetSignalLatency(int32_t samples) override {
        latency = samples;
        return AAX_SUCCESS;
    }
    AAX_CSampleRate rate = 48000.0f;
    AAX_EStemFormat input = AAX_eStemFormat_Stereo, output = AAX_eStemFormat_Stereo;
    // Starts at a value that differs from a reported 0, so a test can tell "no latency" from "not
    // reported".
    int32_t latency = -1;
};

// Records what the plug-in asks of the host's automation, and applies set
// requests back at once.
class AaxAutomation : public AAX_IAutomationDelegate {
public:
    // Closes the loop a real host closes: the request is noted, then handed back as an update,
    // which is what changes the parameter. SetParameterNormalizedValue("0", 0.3) thus leaves "set
    // 0 0.3000" here and comes back as UpdateParameterNormalizedValue("0", 0.3).
    AAX_Result PostSetValueRequest(AAX_CParamID id, double value) override {
        char line[64];
        std::snprintf(line, sizeof line, "set %s %.4f", id, value);
        requests.push_back(line);
        return plugin ? plugin->UpdateParameterNormalizedValue(id, value) : AAX_SUCCESS;
    }
    AAX_Result PostTouchRequest(AAX_CParamID id) override {
        requests.push_back(std::string("touch ") + id);
        return AAX_SUCCESS;
    }
    AAX_Result PostReleaseRequest(AAX_CParamID id) override {
        requests.push_back(std::string("release ") + id);
        return AAX_SUCCESS;
    }
    // Not owned. Open sets it before Initialize, so a set request made during that call would
    // already be applied.
    AAX_IEffectParameters* plugin = nullptr;
    std::vector<std::string> requests;
};

class AaxTransport : public AAX_ITransport {
public:
    AAX_Result GetCurrentTempo(double* bpm) const override {
        *bpm = tempo;
        return AAX_SUCCESS;
    }
    AAX_Result IsTransportPlaying(bool* p) const override {
        *p = playing;
        return AAX_SUCCESS;
    }
    double tempo = 120.0;
    bool playing = false;
};

class AaxMidiNode : public AAX_IMIDINode {
public:
    // Built afresh at each call, because Add may move the vector's storage. The buffer is good
    // until the next Add or until Render clears the packets.
    AAX_CMidiStream* GetNodeBuffer() override {
        stream.mBufferSize = static_cast<uint32_t>(packets.size());
        stream.mBuffer = packets.data();
        return &stream;
    }
    AAX_ITransport* GetTransport() override { return transport; }
    // `time` counts frames from the start of the next rendered block. Three of the four data bytes
    // carry the message; the last is padding.
    void Add(uint32_t time, unsigned char status, unsigned char d1, unsigned char d2, bool immediate) {
        packets.push_back({time, 3, {status, d1, d2, 0}, static_cast<AAX_CBoolean>(immediate)});
    }
    std::vector<AAX_CMidiPacket> packets;
    AAX_CMidiStream stream{};
    AAX_ITransport* transport = nullptr;
};

class AaxViewContainer : public AAX_IViewContainer {
public:
    AaxViewContainer(AAX_EViewContainer_Type t, void* p) : type(t), ptr(p) {}
    // The pointer is handed on as it is and not dereferenced here, so tests can pass plain numbers
    // such as 1234.
    AAX_EViewContainer_Type GetType() override { return type; }
    void* GetPtr() override { return ptr; }
    // Keeps the last size asked for and counts the calls, so a test can also see that no request
    // came.
    AAX_Result SetViewSize(AAX_Point& s) override {
        size = s;
        ++resizes;
        return AAX_SUCCESS;
    }
    AAX_EViewContainer_Type type;
    void* ptr;
    AAX_Point size;
    int resizes = 0;
};

// ---- the host ---------------------------------------------------------------------------------------------

class AaxHost : public ::testing::Test {
protected:
    void TearDown() override { Close(); }

    // The library in a bundle of its own with the recording engine, registered.
    void Register(const std::string& engine = XJ3_RECORDING_ENGINE) {
        // An empty `engine` makes a bundle that registration fails on; the module is copied into
        // the test's own folder with it.
        bundle = MakeWrapperBundle(folder.path, kAaxBundleName, XJ3_AAX_MODULE, engine);
        RegisterModule(AaxModuleOf(bundle));
    }
    // The given library (the built one has the real engine and its scripts), registered.
    void RegisterModule(const std::string& module) {
        library = std::make_unique<AaxLibrary>(module);
        // An ASSERT leaves just this function, not the test that called it. Open therefore checks
        // `collection` again before it goes on.
        ASSERT_NE(library->handle, nullptr) << ::dlerror();
        ASSERT_EQ(library->startup(nullptr), ACF_OK);
        // Kept and not asserted, since a bundle without an engine is expected to fail here and to
        // leave `definition` null.
        registered = library->registerPlugin(nullptr, &definition);
        collection = definition ? definition->GetCollection() : nullptr;
    }
    // Needs a successful registration: `collection` is dereferenced unchecked, while an empty
    // effect list throws from at().
    const AAX_CEffectDescriptor& Effect() const { return *collection->effects.at(0).descriptor; }

    // One instance made through the description's creator, initialised by the host.
    void Open() {
        // A test that has to change something between registration and creation calls Register
        // itself first; a second registration is then skipped.
        if (!definition) Register();
        ASSERT_NE(collection, nullptr);
        auto create = reinterpret_cast<AAX_CreateEffectParametersProc>(Effect().ProcPtr(AAX_eProcPtrID_Create_EffectParameters));
        ASSERT_NE(create, nullptr);
        plugin = create();
        automation.plugin = plugin;
        ASSERT_EQ(plugin->Initialize(&controller, &automation), AAX_SUCCESS);
    }
    // Editor first, since it was initialised with the plug-in; then the plug-in, the definition,
    // and the module last. Pointers are nulled on the way, so a test may close in mid-course,
    // register again, and still have TearDown call this.
    void Close() {
        if (gui) {
            gui->Uninitialize();
            delete gui;
            gui = nullptr;
        }
        if (plugin) {
            plugin->Uninitialize();
            delete plugin;
            plugin = nullptr;
        }
        if (definition) definition->Release();
        definition = nullptr;
        collection = nullptr;
        if (library) library->shutdown(nullptr);
        library.reset();
    }

    std::vector<std::string> ParameterIds() const {
        int32_t count = 0;
        EXPECT_EQ(plugin->GetNumberOfParameters(&count), AAX_SUCCESS);
        std::vector<std::string> ids;
        for (int32_t i = 0; i < count; ++i) {
            AAX_CParamID id = nullptr;
            EXPECT_EQ(plugin->GetParameterIDFromIndex(i, &id), AAX_SUCCESS);
            // A std::string must not be made from a null pointer, so a missing ID becomes an empty
            // entry and the list keeps its length.
            ids.push_back(id ? id : "");
        }
        return ids;
    }
    std::string ValueString(const char* id) const {
        char text[64] = {};
        EXPECT_EQ(plugin->GetParameterValueString(id, text, sizeof text), AAX_SUCCESS);
        return text;
    }

    // The chunk record as the host stores it: GetChunkSize's room, then GetChunk.
    std::vector<char> ChunkRecord(AAX_Result* result = nullptr) {
        uint32_t room = 0;
        EXPECT_EQ(plugin->GetChunkSize(kChunkId, &room), AAX_SUCCESS);
        // The filler shows which bytes the plug-in left unwritten, as the room is larger than the
        // record.
        std::vector<char> record(room, '\x7f');
        const AAX_Result r = plugin->GetChunk(kChunkId, reinterpret_cast<AAX_SPlugInChunk*>(record.data()));
        if (result) *result = r;
        return record;
    }
    // What reached the engine: its record, read back through the chunk.
    std::string Record() {
        const std::vector<char> record = ChunkRecord();
        const auto* chunk = reinterpret_cast<const AAX_SPlugInChunk*>(record.data());
        // The size field cuts the text, not the vector's size, which includes the spare room.
        return std::string(chunk->fData, static_cast<size_t>(chunk->fSize));
    }
    // `sizeField` is given apart from the data so that a test can make the two disagree. The size
    // passed to the plug-in is the true one: "hello" with size field 6 still goes in as header
    // plus 5 bytes.
    AAX_Result SetChunk(AAX_CTypeID id, const std::string& data, int32_t sizeField, AAX_CTypeID pluginId) {
        std::vector<char> record(AAX_kChunkHeaderBytes + data.size());
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
        chunk->fSize = sizeField;
        chunk->fChunkID = id;
        chunk->fPlugInID = pluginId;
        std::memcpy(record.data() + AAX_kChunkHeaderBytes, data.data(), data.size());
        return plugin->SetChunk(id, chunk, static_cast<uint32_t>(record.size()));
    }

    // One block through the described render callback. Outputs start at 9,
    // a value no engine writes; inputs (for an effect) hold 0.25 and -0.25.
    std::vector<std::vector<float>> Render(int frames) {
        const int channels = AAX_STEM_FORMAT_CHANNEL_COUNT(controller.output);
        std::vector<std::vector<float>> out(channels, std::vector<float>(frames, 9.0f));
        // Kept in the fixture, so a test can compare a bypassed effect's output with what went in.
        inputs.assign(2, std::vector<float>(frames, 0.25f));
        std::fill(inputs[1].begin(), inputs[1].end(), -0.25f);
        std::vector<float*> outPtrs, inPtrs{inputs[0].data(), inputs[1].data()};
        for (auto& o : out) outPtrs.push_back(o.data());
        int32_t n = frames;
        // 0 for each block, so a song position that moves on from block to block was not read from
        // this clock.
        AAX_CTimestamp clock = 0;
        midi.transport = &transport;
        // One node fills both node slots, as it offers the packets and the transport; the slot
        // between them stays empty.
        AAX_SInstrumentRenderInfo info{&midi, nullptr, &midi, inPtrs.data(), outPtrs.data(), &n, &clock, plugin};
        AAX_SInstrumentRenderInfo* instances[1] = {&info};
        // The callback takes a begin and an end pointer, here around a single instance.
        Effect().components.at(0)->render(instances, instances + 1);
        // Without this the next block would play the same events again.
        midi.packets.clear();
        return out;
    }

    // Declared first and so destroyed last, after the module inside the folder has been unloaded.
    TempFolder folder;
    std::string bundle;
    std::unique_ptr<AaxLibrary> library;
    // A failure until the library answers, so a registration that stopped early cannot pass for a
    // good one.
    acfResult registered = ACF_E_UNEXPECTED;
    IACFPluginDefinition* definition = nullptr;
    const AAX_CCollection* collection = nullptr;
    AAX_IEffectParameters* plugin = nullptr;
    AAX_IEffectGUI* gui = nullptr;
    AaxController controller;
    AaxAutomation automation;
    AaxTransport transport;
    AaxMidiNode midi;
    std::vector<std::vector<float>> inputs;
};

}  // namespace xj3test

#endif  // XJ3_AAX_MODULE
