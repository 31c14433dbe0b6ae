// The built plug-in library, loaded and driven as a DAW drives it. Most cases
// run a copy of the library beside a data folder of small scripts written
// here, so that parameters, state and block slicing are known exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tests/support/scoped_env.h"
#include "tests/support/script_folder.h"
#include "tools/host/plugin_host.h"

namespace fs = std::filesystem;
using namespace vst2;

namespace {

// One module that writes every block's frame count to a log.
constexpr const char* kGraph = R"(
local M = {}
local log = io.open(SCRIPT_DIRECTORY .. '/slices.log', 'w')
function M.createLuaSynth(s)
  s.addLua('probe', 0, 2, function(frames, i, o)
    log:write(frames, '\n')
    log:flush()
  end)
end
return M
)";

// Renders into buffers filled with NaN; true when every sample was written
// with a finite value.
bool RendersFinite(xj3host::PluginHost& h, int frames) {
    std::vector<float> left(static_cast<size_t>(frames), NAN), right(left);
    h.Process(left.data(), right.data(), frames);
    for (size_t i = 0; i < left.size(); ++i)
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return false;
    return true;
}

// State text: "test_state v1 v2 v3 v4 inits=N standalone=B"; anything else is refused.
constexpr const char* kController = R"(
callbacks = callbacks or {}
local N = 4
inits = 0
function callbacks.initMultiParameterController(c) inits = inits + 1 end
function callbacks.saveState()
  local t = {'test_state'}
  for i = 1, N do t[#t + 1] = string.format('%.6f', synth.getParameter(i)) end
  t[#t + 1] = 'inits=' .. inits
  t[#t + 1] = 'standalone=' .. tostring(QVN_IS_STANDALONE)
  return table.concat(t, ' ')
end
function callbacks.restoreState(text)
  local fields = {}
  for w in text:gmatch('%S+') do fields[#fields + 1] = w end
  if fields[1] ~= 'test_state' or #fields < N + 1 then error('not a test state') end
  local values = {}
  for i = 1, N do
    local v = tonumber(fields[i + 1])
    if not v or v < 0 or v > 1 then error('bad value ' .. tostring(fields[i + 1])) end
    values[i] = v
  end
  for i = 1, N do synth.setParameter(i, values[i]) end
end
)";

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last word of each line a shell command prints.
std::vector<std::string> LastWords(const std::string& command) {
    std::vector<std::string> words;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return words;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
        if (!s.empty()) words.push_back(s.substr(s.rfind(' ') + 1));
    }
    pclose(p);
    return words;
}

std::string ChunkText(xj3host::PluginHost& h) {
    const std::vector<char> c = h.GetChunk();
    return std::string(c.begin(), c.end());
}

class VstPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
        unsetenv("QVN_LOAD_FROM_BUILD_DIRECTORY");
        std::string pattern = (fs::temp_directory_path() / "xj3_vst_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        library_ = dir_ / "velmora_xj3_vst.so";
        fs::copy_file(XJ3_VST, library_);
        data_ = dir_ / "velmora_xj3_vst Data";
        xj3test::WriteScriptFolder(data_, kController, kGraph);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool Load(xj3host::PluginHost& h) {
        if (!h.Load(library_.string())) {
            ADD_FAILURE() << h.Error();
            return false;
        }
        return h.Start(44100.0, 512);
    }

    fs::path dir_, library_, data_;
};

}  // namespace

TEST_F(VstPlugin, EntryPointGivesAStereoInstrumentWithTheScriptsParameters) {
    xj3host::PluginHost h;
    ASSERT_TRUE(Load(h));
    AEffect* e = h.Effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numParams, 4);
    EXPECT_EQ(e->uniqueID, FourCharCode('Z', '6', 'U', 'V'));
    const VstInt32 flags = effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsHasEditor;
    EXPECT_EQ(e->flags & flags, flags);
    char text[80] = {};
    EXPECT_EQ(h.Dispatch(effGetEffectName, 0, 0, text), 1);
    EXPECT_STREQ(text, "Velmora XJ-3");
    EXPECT_EQ(h.Dispatch(effGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Quorvane");
    EXPECT_EQ(h.Dispatch(effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Velmora XJ-3");
    // The converter's initial values reach the host.
    EXPECT_FLOAT_EQ(h.GetParameter(2), 0.3f);

    ERect* rect = nullptr;
    ASSERT_EQ(h.Dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 640);
    EXPECT_EQ(rect->bottom, 480);
}

TEST_F(VstPlugin, ABlockOf1300FramesIsRenderedAsSlicesOf512512And276) {
    xj3host::PluginHost h;
    ASSERT_TRUE(Load(h));
    EXPECT_TRUE(RendersFinite(h, 1300));
    EXPECT_EQ(Read(data_ / "slices.log"), "512\n512\n276\n");
}

TEST_F(VstPlugin, SavedStateRestoresEveryParameterInAFreshInstance) {
    const float values[4] = {0.125f, 0.5f, 0.75f, 1.0f};
    std::vector<char> saved;
    {
        xj3host::PluginHost h;
        ASSERT_TRUE(Load(h));
        for (int i = 0; i < 4; ++i) h.SetParameter(i, values[i]);
        saved = h.GetChunk();
        EXPECT_EQ(std::string(saved.begin(), saved.end()),
                  "test_state 0.125000 0.500000 0.750000 1.000000 inits=1 standalone=false");
    }
    xj3host::PluginHost fresh;
    ASSERT_TRUE(Load(fresh));
    EXPECT_FLOAT_EQ(fresh.GetParameter(0), 0.1f);
    ASSERT_TRUE(fresh.SetChunk(saved));
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(fresh.GetParameter(i), values[i]) << i;
}

TEST_F(VstPlugin, BadStateBlobsAreRefusedAndTheStateIsKept) {
    xj3host::PluginHost h;
    ASSERT_TRUE(Load(h));
    h.SetParameter(0, 0.25f);
    const std::string before = ChunkText(h);
    struct Case {
        std::string bytes;
        const char* what;
    } cases[] = {
        {"", "empty"},
        {"test_state 0.9 0.9", "truncated"},
        {std::string("test_state\0\x01\xff 0.9 0.9 0.9 0.9", 26), "binary"},
        {"test_state 0.9 0.9 0.9 7", "rejected by the script"},
        {"some other plug-in's state", "foreign"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.SetChunk(std::vector<char>(c.bytes.begin(), c.bytes.end()))) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.bytes.empty()) {
            EXPECT_NE(err.find("setChunk"), std::string::npos) << c.what << ": " << err;
        }
        EXPECT_EQ(ChunkText(h), before) << c.what;
        EXPECT_FLOAT_EQ(h.GetParameter(0), 0.25f) << c.what;
    }
    char byte = 't';
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.Dispatch(effSetChunk, 0, 0x7fffffff, &byte), 0);  // huge: refused before it is read
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ChunkText(h), before);
}

TEST_F(VstPlugin, OutOfRangeIndicesAndNullPointersAreRefused) {
    xj3host::PluginHost h;
    ASSERT_TRUE(Load(h));
    for (int bad : {-1, 4, 100000}) {
        h.SetParameter(bad, 0.9f);
        EXPECT_EQ(h.GetParameter(bad), 0.0f);
        EXPECT_EQ(h.ParameterName(bad), "");
        EXPECT_EQ(h.ParameterDisplay(bad), "");
    }
    for (VstInt32 opcode : {effGetParamName, effGetParamDisplay, effGetProgramName, effSetProgramName, effGetChunk,
                            effGetEffectName, effGetVendorString, effGetProductString, effGetOutputProperties,
                            effCanDo, effEditGetRect, effProcessEvents, effVendorSpecific})
        h.Dispatch(opcode, 0, 0, nullptr);
    EXPECT_TRUE(RendersFinite(h, 64));  // still alive and rendering
}

TEST_F(VstPlugin, PrivateExtensionsAndTheStandaloneHost) {
    xj3host::PluginHost h;
    h.SetProductString("QVN Universal Host");
    ASSERT_TRUE(Load(h));
    EXPECT_NE(ChunkText(h).find("standalone=true"), std::string::npos);

    char shortName[16];
    std::memset(shortName, 'x', sizeof shortName);
    EXPECT_EQ(h.Dispatch(effVendorSpecific, 0x6000, 0, shortName), 1);
    EXPECT_EQ(std::string(shortName, 16), std::string("Velmora 3\0\0\0\0\0\0\0", 16));
    int64_t buses = -1;
    EXPECT_EQ(h.Dispatch(effVendorSpecific, 432537, 1, &buses, 0.898008f), 1);
    EXPECT_EQ(buses, 1);
    char can[] = "qvnIOConfig";
    EXPECT_EQ(h.Dispatch(effCanDo, 0, 0, can), 1);
}

TEST_F(VstPlugin, EditorHookInitialisesTheInterfaceSideOnce) {
    // The interface side only, also where a display is set (the window
    // handed in is no window).
    const xj3test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    xj3host::PluginHost h;
    ASSERT_TRUE(Load(h));
    EXPECT_NE(ChunkText(h).find("inits=1"), std::string::npos);
    int window = 0;
    EXPECT_EQ(h.Dispatch(effEditOpen, 0, 0, &window), 1);
    h.Dispatch(effEditClose);
    EXPECT_EQ(h.Dispatch(effEditOpen, 0, 0, &window), 1);
    h.Dispatch(effEditClose);
    // The synth side's controller, then the editor's: once.
    EXPECT_NE(ChunkText(h).find("inits=2"), std::string::npos) << ChunkText(h);
}

TEST_F(VstPlugin, TwoInstancesAreIndependentAndOneClosingLeavesTheOther) {
    auto a = std::make_unique<xj3host::PluginHost>();
    xj3host::PluginHost b;
    ASSERT_TRUE(Load(*a));
    ASSERT_TRUE(Load(b));
    a->SetParameter(1, 0.9f);
    EXPECT_FLOAT_EQ(b.GetParameter(1), 0.2f);
    a.reset();
    EXPECT_TRUE(RendersFinite(b, 256));
    EXPECT_NE(ChunkText(b).find("test_state"), std::string::npos);
}

// The library as built, with the scripts the build put beside it.
TEST(VstPluginAsBuilt, ExportsOnlyTheEntryPointsAndLoadsItsOwnScripts) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    const fs::path lib = XJ3_VST;
    EXPECT_TRUE(fs::exists(lib.parent_path() / "velmora_xj3_vst Data" / "support.lua"));

    std::vector<std::string> names = LastWords("nm -D --defined-only '" + lib.string() + "'");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"VSTPluginMain", "luaopen_libqvn_mime_core"}));

    // Nothing the plug-in calls may come from a host's Lua or Crypto++: those
    // are inside the library, hidden. (zlib is too, but the editor's JUCE
    // image libraries still bring the shared one in.)
    const std::vector<std::string> imported = LastWords("nm -D --undefined-only '" + lib.string() + "'");
    ASSERT_FALSE(imported.empty());
    for (const std::string& name : imported) {
        EXPECT_NE(name.rfind("lua", 0), 0u) << name;
        EXPECT_EQ(name.find("CryptoPP"), std::string::npos) << name;
    }
    for (const std::string& needed : LastWords("objdump -p '" + lib.string() + "' | grep NEEDED"))
        for (const char* library : {"liblua", "libcrypto++"}) EXPECT_NE(needed.rfind(library, 0), 0u) << needed;

    testing::internal::CaptureStderr();
    xj3host::PluginHost h;
    const bool loaded = h.Load(lib.string());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << h.Error();
    AEffect* e = h.Effect();
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_GE(e->numParams, 0);
    EXPECT_EQ(e->uniqueID, FourCharCode('Z', '6', 'U', 'V'));
}

// The whole road with the installed scripts: a note through the events call
// sounds, and a state saved with changed parameters loads into a fresh
// instance. Skipped while the build carries no instrument scripts.
TEST(VstPluginAsBuilt, ANoteSoundsAndTheStateLoadsIntoAFreshInstance) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    const std::string lib = XJ3_VST;
    testing::internal::CaptureStderr();
    xj3host::PluginHost a;
    ASSERT_TRUE(a.Load(lib)) << a.Error();
    a.Start(44100.0, 512);
    if (a.ParameterCount() == 0) {
        testing::internal::GetCapturedStderr();
        GTEST_SKIP() << "the build's scripts export no parameters";
    }
    const std::string defaults = ChunkText(a);

    a.QueueMidi({0, {0x90, 60, 100}});
    std::vector<float> left(4096), right(4096);
    a.Process(left.data(), right.data(), 4096);
    float peak = 0.0f;
    for (float x : left) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.001f);

    for (int i = 0; i < a.ParameterCount(); ++i) a.SetParameter(i, 0.25f + 0.5f * static_cast<float>(i % 2));
    a.Process(left.data(), right.data(), 512);
    const std::vector<char> saved = a.GetChunk();
    ASSERT_FALSE(saved.empty());
    EXPECT_NE(std::string(saved.begin(), saved.end()), defaults);

    xj3host::PluginHost b;
    ASSERT_TRUE(b.Load(lib)) << b.Error();
    b.Start(44100.0, 512);
    EXPECT_TRUE(b.SetChunk(saved));
    for (int i = 0; i < a.ParameterCount(); ++i) {
        EXPECT_EQ(b.GetParameter(i), a.GetParameter(i)) << i;
        EXPECT_EQ(b.ParameterDisplay(i), a.ParameterDisplay(i)) << i;
    }
    testing::internal::GetCapturedStderr();
}

// As a host's validator checks it: random values, save, other random values,
// restore, compare. Every parameter reads back exactly what it had, on the
// same instance and on a fresh one; a stepped one reads back its step from
// the moment it is set, not the host's raw value.
TEST(VstPluginAsBuilt, ParametersReadBackWhatIsPlayedAndARestoreGivesThemBackExactly) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    const std::string lib = XJ3_VST;
    xj3host::PluginHost a;
    ASSERT_TRUE(a.Load(lib)) << a.Error();
    a.Start(44100.0, 512);
    const int count = a.ParameterCount();
    ASSERT_GT(count, 0);
    std::vector<float> left(512), right(512);
    std::mt19937 random(26);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto randomise = [&](xj3host::PluginHost& h) {
        for (int i = 0; i < count; ++i) h.SetParameter(i, unit(random));
    };
    // The parameter lines of the state text (its graph part is the graph's
    // last snapshot, which a running instance refreshes only between blocks).
    auto parameterLines = [](const std::vector<char>& chunk) {
        const std::string text(chunk.begin(), chunk.end());
        return text.substr(0, text.find("\ngraph "));
    };
    auto values = [&](xj3host::PluginHost& h) {
        std::vector<float> v;
        for (int i = 0; i < count; ++i) v.push_back(h.GetParameter(i));
        return v;
    };

    const int model = a.FindParameter("Model");
    ASSERT_GE(model, 0);
    a.SetParameter(model, 0.37f);
    EXPECT_EQ(a.GetParameter(model), 0.0f);
    a.SetParameter(model, 0.62f);
    EXPECT_EQ(a.GetParameter(model), 1.0f);

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Like a validator: no block between setting, saving and restoring;
        // every other round has rendered blocks before.
        if (round % 2) a.Process(left.data(), right.data(), 512);
        randomise(a);
        const std::vector<float> before = values(a);
        const std::vector<char> saved = a.GetChunk();
        ASSERT_FALSE(saved.empty());
        randomise(a);
        ASSERT_TRUE(a.SetChunk(saved));
        EXPECT_EQ(values(a), before);

        xj3host::PluginHost fresh;
        ASSERT_TRUE(fresh.Load(lib)) << fresh.Error();
        fresh.Start(44100.0, 512);
        ASSERT_TRUE(fresh.SetChunk(saved));
        EXPECT_EQ(values(fresh), before);
        for (int i = 0; i < count; ++i) EXPECT_EQ(fresh.ParameterDisplay(i), a.ParameterDisplay(i)) << i;
        EXPECT_EQ(parameterLines(fresh.GetChunk()), parameterLines(saved));
    }
}
