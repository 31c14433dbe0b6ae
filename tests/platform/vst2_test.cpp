/*
 * Drives a small synth plug-in through its AEffect the way a VST 2 host does, with TestHost
 * playing the host. Calls go both ways: the dispatcher and the function pointers in AEffect lead
 * into ProbePlugin's overrides, which count or store much of what arrives, while the plug-in's own
 * queries reach TestHost and are logged in g_host. A test must point g_host at its own HostLog
 * before it creates a plug-in with that callback. Plug-ins made with new are deleted by effClose.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/vst2/audio_effect.h"

using namespace vst2;

namespace {

struct HostLog {
    std::vector<VstInt32> opcodes;
    VstTimeInfo time{};
    bool answerTime = true;
};
HostLog* g_host = nullptr;

// A plain function pointer cannot carry state, so the callback works through g_host and needs it
// to be set. Opcodes without a case are logged and answered with 0, which makes a string query
// such as the vendor's fail.
VstIntPtr TestHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    g_host->opcodes.push_back(opcode);
    switch (opcode) {
        case audioMasterVersion: return kVstVersion;
        case audioMasterGetProductString: std::strcpy(static_cast<char*>(ptr), "Test Host"); return 1;
        case audioMasterGetTime: return g_host->answerTime ? reinterpret_cast<VstIntPtr>(&g_host->time) : 0;
        case audioMasterGetCurrentProcessLevel: return kVstProcessLevelOffline;
        default: return 0;
    }
}

int g_destroyed = 0;

class ProbePlugin : public AudioEffectX {
public:
    explicit ProbePlugin(audioMasterCallback cb) : AudioEffectX(cb, 1, 3) {
        setNumInputs(0);
        setNumOutputs(2);
        isSynth();
        canProcessReplacing();
        programsAreChunks();
        setUniqueID(FourCharCode('Z', '6', 'U', 'V'));
    }
    ~ProbePlugin() override { ++g_destroyed; }

    void processReplacing(float**, float** out, VstInt32 n) override {
        for (VstInt32 i = 0; i < n; ++i) out[0][i] = out[1][i] = 0.5f;
        frames += n;
    }
    void setParameter(VstInt32 i, float v) override { if (i >= 0 && i < 3) params[i] = v; }
    float getParameter(VstInt32 i) override { return (i >= 0 && i < 3) ? params[i] : 0.0f; }
    VstInt32 processEvents(VstEvents* ev) override { events += ev ? ev->numEvents : 0; return 1; }
    // Hands out the address of a member, valid as long as the plug-in lives, and a size of 5 that
    // leaves out the terminating zero.
    VstInt32 getChunk(void** data, bool) override { *data = chunk; return 5; }
    VstInt32 setChunk(void* data, VstInt32 size, bool) override { loaded.assign(static_cast<char*>(data), size); return 1; }
    VstInt32 canDo(char* text) override { return std::string(text) == "receiveVstMidiEvent" ? 1 : -1; }
    void suspend() override { ++suspends; }
    // The base call has to stay: it asks the host for MIDI, which DispatcherRoutesHostCalls checks
    // in the log.
    void resume() override { AudioEffectX::resume(); ++resumes; }

    float params[3]{};
    int frames = 0, events = 0, suspends = 0, resumes = 0;
    char chunk[6] = "state";
    std::string loaded;
};

}  // namespace

TEST(Vst2Layer, AEffectCarriesWhatThePluginSetUp) {
    HostLog log;
    g_host = &log;
    auto* plugin = new ProbePlugin(&TestHost);
    AEffect* e = plugin->getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numParams, 3);
    // The four characters are packed from the high byte down: 'Z' 0x5A, '6' 0x36, 'U' 0x55, 'V'
    // 0x56.
    EXPECT_EQ(e->uniqueID, 0x5A365556);
    EXPECT_EQ(e->flags & (effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks),
              effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks);
    EXPECT_EQ(e->flags & effFlagsHasEditor, 0);
    EXPECT_EQ(e->object, plugin);
    // Other tests destroy probes too, so the shared count starts over just before the close.
    g_destroyed = 0;
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Vst2Layer, DispatcherRoutesHostCalls) {
    HostLog log;
    g_host = &log;
    auto* plugin = new ProbePlugin(&TestHost);
    AEffect* e = plugin->getAeffect();

    e->setParameter(e, 1, 0.25f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.25f);

    float l[8], r[8];
    float* outs[2] = {l, r};
    e->processReplacing(e, nullptr, outs, 8);
    EXPECT_EQ(plugin->frames, 8);
    EXPECT_FLOAT_EQ(r[7], 0.5f);

    // byteSize leaves out the type and byteSize fields themselves, 8 bytes together; the event is
    // a note-on for note 60, velocity 100, at frame 3.
    VstMidiEvent note{kVstMidiType, sizeof(VstMidiEvent) - 8, 3, 0, 0, 0, {char(0x90), 60, 100, 0}, 0, 0, 0, 0};
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    EXPECT_EQ(e->dispatcher(e, effProcessEvents, 0, 0, &events, 0), 1);
    EXPECT_EQ(plugin->events, 1);

    void* data = nullptr;
    EXPECT_EQ(e->dispatcher(e, effGetChunk, 0, 0, &data, 0), 5);
    EXPECT_EQ(std::memcmp(data, "state", 5), 0);
    char blob[] = "abc";
    EXPECT_EQ(e->dispatcher(e, effSetChunk, 0, 3, blob, 0), 1);
    EXPECT_EQ(plugin->loaded, "abc");

    char can[] = "receiveVstMidiEvent", cannot[] = "offline";
    EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, can, 0), 1);
    EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, cannot, 0), -1);
    // ProbePlugin answers 1 or -1, so a 0 shows that null text is stopped before canDo, where it
    // would be made into a std::string.
    EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(e->dispatcher(e, effGetPlugCategory, 0, 0, nullptr, 0), kPlugCategSynth);
    EXPECT_EQ(e->dispatcher(e, effGetVstVersion, 0, 0, nullptr, 0), kVstVersion);

    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_FLOAT_EQ(plugin->getSampleRate(), 48000.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0);
    EXPECT_EQ(plugin->resumes, 1);
    EXPECT_EQ(plugin->suspends, 1);
    // The base resume asks the host for MIDI, as a synth must.
    EXPECT_NE(std::find(log.opcodes.begin(), log.opcodes.end(), audioMasterWantMidi), log.opcodes.end());
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}

TEST(Vst2Layer, HostQueries) {
    HostLog log;
    g_host = &log;
    // This one lives on the stack, so it must not get effClose, which would delete it.
    ProbePlugin plugin(&TestHost);
    char product[kVstMaxProductStrLen + 1];
    EXPECT_TRUE(plugin.getHostProductString(product));
    EXPECT_STREQ(product, "Test Host");
    char vendor[kVstMaxVendorStrLen + 1];
    EXPECT_FALSE(plugin.getHostVendorString(vendor));
    EXPECT_STREQ(vendor, "");
    log.time.tempo = 90.0;
    EXPECT_EQ(plugin.getTimeInfo(0x602), &log.time);
    log.answerTime = false;
    EXPECT_EQ(plugin.getTimeInfo(0x602), nullptr);
    EXPECT_EQ(plugin.getCurrentProcessLevel(), kVstProcessLevelOffline);

    ProbePlugin orphan(nullptr);  // no host callback: every host call answers 0
    EXPECT_FALSE(orphan.getHostProductString(product));
    EXPECT_EQ(orphan.getTimeInfo(0), nullptr);
}

TEST(Vst2Layer, CopyBoundedTerminates) {
    char buf[9];
    std::memset(buf, 'x', sizeof buf);
    // Eight characters plus the terminator fill the 9 bytes; the buffer was filled with 'x', so
    // the zero must come from the call.
    CopyBounded(buf, "Velmora XJ-3 long name", 8);
    EXPECT_STREQ(buf, "Velmora ");
    CopyBounded(buf, nullptr, 8);
    EXPECT_STREQ(buf, "");
    CopyBounded(nullptr, "x", 8);  // ignored
}
