/*
 * Connects the plug-in to a fake host and a probe synth through process-wide pointers, because the
 * host callback and the synth factory are plain functions that carry no context. A test writes its
 * scripts, opens the plug-in, sends opcodes through the effect's dispatcher as a host would, then
 * reads what the host and the probe stored. The event log and the exported count outlive a single
 * test, so the fixture resets both before each one. The plug-in is closed before the host is
 * detached, so calls made during the close are still answered.
 */
#pragma once
// A host that answers the plug-in's audioMaster calls and records them, a
// probe synth behind the plug-in's controller that records what reaches it,
// and a fixture that builds a GenericVSTPlugin over both, with controller
// scripts served from a temporary developer tree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lua/lua_state.h"
#include "modular/dsp_interface.h"
#include "product_common/generic_vst_plugin.h"
#include "product_common/synth_controller.h"
#include "tests/lua/lua_test_support.h"

namespace plugintest {

// The payload is copied by length, with value as the byte count, so zero bytes inside it are kept
// and it can be read after the call returns.
struct VendorCall {
    vst2::VstInt32 index;
    vst2::VstIntPtr value;
    std::string payload;
};

class FakeHost {
public:
    static inline FakeHost* current = nullptr;

    static vst2::VstIntPtr Callback(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value,
                                    void* ptr, float opt) {
        return current ? current->Answer(opcode, index, value, ptr, opt) : 0;
    }

    vst2::VstIntPtr Answer(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr, float opt) {
        using namespace vst2;
        switch (opcode) {
            case audioMasterAutomate: automations.push_back({index, opt}); return 1;
            // Hands out the address of the member itself, so changing time between blocks changes
            // what the plug-in reads next; timeInfo = false plays a host without transport.
            case audioMasterGetTime: return timeInfo ? reinterpret_cast<VstIntPtr>(&time) : 0;
            case audioMasterGetCurrentProcessLevel: return processLevel;
            case audioMasterGetProductString:
                // A null name means the host does not answer at all, which differs from an empty
                // name, answered with 1.
                if (!product) return 0;
                CopyBounded(static_cast<char*>(ptr), product->c_str(), kVstMaxProductStrLen);
                return 1;
            case audioMasterGetVendorString:
                if (!vendor) return 0;
                CopyBounded(static_cast<char*>(ptr), vendor->c_str(), kVstMaxVendorStrLen);
                return 1;
            case audioMasterCanDo: return ptr && canDo.count(static_cast<const char*>(ptr)) ? 1 : 0;
            case audioMasterSizeWindow: sizes.push_back({index, static_cast<int>(value)}); return sizeWindowAnswer;
            case audioMasterUpdateDisplay:
                ++displayUpdates;
                // Runs after the count went up and on the calling thread; the check guards against
                // calling an empty std::function, which would throw.
                if (onDisplayUpdate) onDisplayUpdate();
                return 1;
            case audioMasterBeginEdit: ++beginEdits; return 1;
            case audioMasterEndEdit: ++endEdits; return 1;
            case audioMasterVendorSpecific:
                vendorCalls.push_back({index, value, std::string(static_cast<const char*>(ptr), static_cast<size_t>(value))});
                return 1;
            default: return 0;
        }
    }

    std::unique_ptr<std::string> product = std::make_unique<std::string>("Test Host");
    std::unique_ptr<std::string> vendor = std::make_unique<std::string>("Test Vendor");
    std::set<std::string> canDo{"sizeWindow"};
    bool timeInfo = true;
    vst2::VstTimeInfo time{};
    vst2::VstInt32 processLevel = vst2::kVstProcessLevelRealtime;
    vst2::VstIntPtr sizeWindowAnswer = 1;
    std::vector<std::pair<int, float>> automations;
    std::vector<std::pair<int, int>> sizes;
    std::vector<VendorCall> vendorCalls;
    // Display refreshes come on whichever thread the plug-in calls from.
    std::atomic<int> displayUpdates{0};
    std::function<void()> onDisplayUpdate;
    int beginEdits = 0, endEdits = 0;
};

// A MIDI event of three bytes at a frame of the next block, as a host sends it.
inline vst2::VstMidiEvent Midi(int frame, uint8_t status, uint8_t d1, uint8_t d2) {
    vst2::VstMidiEvent m{};
    m.type = vst2::kVstMidiType;
    m.byteSize = sizeof m;
    m.deltaFrames = frame;
    m.midiData[0] = static_cast<char>(status);
    m.midiData[1] = static_cast<char>(d1);
    m.midiData[2] = static_cast<char>(d2);
    return m;
}

// What happened to probe synths, in order (process-wide: the factory is a
// plain function).
inline std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

struct Slice {
    size_t frames;
    size_t outputCount;
    TransportInfo transport;
    std::vector<MidiEvent> midi;
};

class ProbeSynth : public QvnDSPInterface {
public:
    ProbeSynth(std::string name, size_t exported, QvnDSPInterface* inner = nullptr)
        : name_(std::move(name)), values_(exported, 0.0f), inner_(inner) {}
    ~ProbeSynth() override { Events().push_back(name_ + " deleted"); }

    bool Initialize(float) override { return true; }
    void Terminate() override { Events().push_back(name_ + " terminated"); }
    size_t GetParameterCount() override { return values_.size(); }
    float GetParameter(size_t i) override { return i < values_.size() ? values_[i] : 0.0f; }
    void SetParameter(size_t i, float v) override {
        if (i < values_.size()) values_[i] = v;
    }
    size_t GetOutputFloatCount() override { return 0; }
    float GetOutputFloat(size_t) override { return 0.0f; }
    void SetSamplingRate(float) override {}
    bool Process(MidiEventList& midi, MidiEventList*, float**, float** out, size_t frames, size_t, size_t outputCount,
                 const TransportInfo& t) override {
        Slice s{frames, outputCount, t, {}};
        // Only events inside this slice are kept: with 64 frames, an event at 63 is recorded and
        // one at 64 is not.
        for (uint64_t i = 0; i < midi.Count(); ++i)
            if (midi.GetConst(i).frame_offset < frames) s.midi.push_back(midi.GetConst(i));
        slices.push_back(s);
        for (size_t c = 0; c < outputCount; ++c)
            for (size_t k = 0; k < frames; ++k) out[c][k] = 0.25f;
        return true;
    }
    QvnDSPInterface* GetWrappedInterface() override { return inner_; }
    int SpecialRequest(int code, void*, void*) override {
        codes.push_back(code);
        return 0;
    }

    std::vector<Slice> slices;
    std::vector<int> codes;

private:
    std::string name_;
    std::vector<float> values_;
    // Borrowed: the destructor leaves it alone, so whoever passed it in must keep it alive and
    // free it.
    QvnDSPInterface* inner_;
};

// Read each time the factory runs, so a test that wants another count sets it before Open.
inline size_t g_exported = 3;
// The newest probe, replaced whenever the factory runs again, as on a resume that rebuilds the
// synth; a pointer saved earlier may then dangle, so fetch it afresh.
inline ProbeSynth* g_probe = nullptr;

inline QvnDSPInterface* CreateProbe() {
    g_probe = new ProbeSynth("synth", g_exported);
    return g_probe;
}
inline void ReleaseProbe(QvnDSPInterface* dsp) {
    // Logged before the delete, so a release reads as "released" and then "synth deleted".
    Events().push_back("released");
    delete dsp;
}

// Scripts of the controller's state come from a developer tree of the test's own.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeHost::current = &host;
        Events().clear();
        g_exported = 3;
        tree.Write("src/lua_common/platform.lua", "");
        // A nil in a table constructor leaves the key out, so this gives a zero width and no
        // height at all.
        WriteScript("shared/app_info", "return {defaultViewWidth = 0, defaultViewHeight = nil}");
        WriteScript("synth_controller", "callbacks = callbacks or {}");
    }
    void TearDown() override {
        Close();
        FakeHost::current = nullptr;
    }

    void WriteScript(const std::string& module, const std::string& code) {
        tree.Write("products/velmora_xj3/lua/" + module + ".lua", code);
    }

    GenericVSTPlugin& Open() {
        Close();
        plugin = new GenericVSTPlugin(&FakeHost::Callback, SynthFactory{&CreateProbe, &ReleaseProbe});
        return *plugin;
    }
    void Close() {
        // effClose is the only teardown sent; nothing here deletes the object, and the pointer is
        // dropped so that a second Close, as in TearDown, does nothing.
        if (plugin) plugin->getAeffect()->dispatcher(plugin->getAeffect(), vst2::effClose, 0, 0, nullptr, 0.0f);
        plugin = nullptr;
    }
    vst2::VstIntPtr Dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f) {
        vst2::AEffect* e = plugin->getAeffect();
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }

    // Runs Lua in the controller's state under its lock; "" or the error.
    std::string Lua(const std::string& code) {
        QvnSynthController* c = plugin->Controller();
        lua_State* L = c->GetLuaState();
        ScopedMutexLock hold(c->ControllerMutex());
        const int top = lua_gettop(L);
        std::string error;
        // A chunk that fails to compile is not run; in both failures the message is left on top of
        // the stack.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            // Null when the script raised something other than a string or number, such as a
            // table.
            const char* m = lua_tostring(L, -1);
            error = m ? m : "(error)";
        }
        lua_settop(L, top);
        return error;
    }
    // A Lua expression's value as text ("nil" for nil).
    std::string Eval(const std::string& expression) {
        QvnSynthController* c = plugin->Controller();
        lua_State* L = c->GetLuaState();
        ScopedMutexLock hold(c->ControllerMutex());
        const int top = lua_gettop(L);
        std::string out = "<error>";
        // Wrapping in tostring makes even nil or a boolean come back as a string, so lua_tostring
        // has text to return; a failure leaves "<error>".
        if (luaL_loadstring(L, ("return tostring(" + expression + ")").c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0)
            out = lua_tostring(L, -1);
        lua_settop(L, top);
        return out;
    }

    FakeHost host;
    luatest::TempFolder tree;
    // Declared after tree because it takes its path, and so destroyed before the folder is.
    luatest::ScopedEnv devTree{"QVN_LOAD_FROM_BUILD_DIRECTORY", tree.path()};
    GenericVSTPlugin* plugin = nullptr;
};

}  // namespace plugintest
