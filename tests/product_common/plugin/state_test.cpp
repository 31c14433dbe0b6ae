// The state blob: exactly the controller script's saveState text, handed back
// to its restoreState; bad blobs are refused and reported.
#include "plugin_test_support.h"

using namespace plugintest;
using namespace vst2;

namespace {

class StateBlob : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        Open();
        ASSERT_EQ(Lua(R"(
            saves, restores, state = 0, 0, 'abc'
            callbacks.saveState = function() saves = saves + 1; return state end
            callbacks.restoreState = function(text)
                restores = restores + 1
                if text:sub(1, 5) ~= 'good:' then error('not a state of ours') end
                restored = text
            end)"),
                  "");
    }
    std::string Chunk(VstIntPtr* size = nullptr) {
        void* data = reinterpret_cast<void*>(1);
        const VstIntPtr n = Dispatch(effGetChunk, 0, 0, &data);
        if (size) *size = n;
        if (n <= 0) return data ? "<pointer set>" : "";
        return std::string(static_cast<const char*>(data), static_cast<size_t>(n));
    }
    VstIntPtr Load(std::string bytes) { return Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), bytes.data()); }
};

}  // namespace

TEST_F(StateBlob, GetChunkIsExactlyTheSaveStateTextWithoutTerminator) {
    VstIntPtr size = 0;
    EXPECT_EQ(Chunk(&size), "abc");
    EXPECT_EQ(size, 3);
    EXPECT_EQ(Eval("saves"), "2");  // once for the size, once for the copy

    ASSERT_EQ(Lua("state = 'ab\\0cd'"), "");
    EXPECT_EQ(Chunk(), "ab");  // text up to the first zero byte

    // Program and bank requests get the same blob; a second call frees the first buffer.
    ASSERT_EQ(Lua("state = 'xyz' saves = 0"), "");
    void* data = nullptr;
    EXPECT_EQ(Dispatch(effGetChunk, 1, 0, &data), 3);
    EXPECT_EQ(Chunk(), "xyz");
    EXPECT_EQ(Eval("saves"), "4");
}

TEST_F(StateBlob, NoSaveableTextGivesNoChunk) {
    for (const char* script : {"callbacks.saveState = nil", "callbacks.saveState = function() error('nope') end",
                               "callbacks.saveState = function() return {} end", "state = ''"}) {
        ASSERT_EQ(Lua(script), "");
        testing::internal::CaptureStderr();
        VstIntPtr size = -1;
        EXPECT_EQ(Chunk(&size), "") << script;
        EXPECT_EQ(size, 0) << script;
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(Dispatch(effGetChunk, 0, 0, nullptr), 0);
}

TEST_F(StateBlob, AStateThatGrowsWhileSavingIsSavedWhole) {
    // Each save returns a longer text than the one before.
    ASSERT_EQ(Lua("callbacks.saveState = function() saves = saves + 1; return string.rep('s', saves) end"), "");
    EXPECT_EQ(Chunk(), "ss");  // the text of the second save, not an empty chunk
    // Growth beyond the spare room is asked for again until it fits.
    ASSERT_EQ(Lua("saves = 0 callbacks.saveState = function() saves = saves + 1; "
                  "return string.rep('s', saves == 2 and 100000 or 10) end"),
              "");
    EXPECT_EQ(Chunk(), std::string(10, 's'));
}

TEST_F(StateBlob, SetChunkHandsTheBytesToRestoreState) {
    EXPECT_EQ(Load("good:levels=1,2,3"), 17);
    EXPECT_EQ(Eval("restored"), "good:levels=1,2,3");
    EXPECT_EQ(plugin->Controller()->StoredState(), "good:levels=1,2,3");
}

TEST_F(StateBlob, BadBlobsAreRefusedReportedAndLeaveTheStateAlone) {
    ASSERT_EQ(Load("good:first"), 10);
    struct Case {
        std::string bytes;
        const char* why;
        bool reachesScript;
    } cases[] = {
        {std::string("rub\0bish", 8), "binary", true},
        {"rubbish", "rejected by the script", true},
        {"good", "truncated", true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Lua("restores = 0"), "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(Load(c.bytes), 0) << c.why;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("setChunk"), std::string::npos) << c.why << ": " << err;
        EXPECT_EQ(Eval("restores"), c.reachesScript ? "1" : "0") << c.why;
        EXPECT_EQ(Eval("restored"), "good:first") << c.why;
    }

    // Empty and null blobs call nothing; a huge one is refused before it is read.
    ASSERT_EQ(Lua("restores = 0"), "");
    char byte = 'g';
    EXPECT_EQ(Dispatch(effSetChunk, 0, 0, &byte), 0);
    EXPECT_EQ(Dispatch(effSetChunk, 0, 5, nullptr), 0);
    EXPECT_EQ(Dispatch(effSetChunk, 0, -4, &byte), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dispatch(effSetChunk, 0, GenericVSTPlugin::kMaxStateBytes + 1, &byte), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("larger"), std::string::npos);
    EXPECT_EQ(Eval("restores"), "0");
}

// A blob with a zero byte reaches the scripts whole (the text is theirs to
// read); a fresh instance keeps whatever they refuse and hands it back
// unchanged, zero bytes included, as it does a blob damaged by a printable byte.
TEST_F(StateBlob, AZeroByteNeverLosesTheStateAFreshInstanceWasGiven) {
    struct Case {
        std::string bytes;
        bool loads;
        std::string handedBack;
    } cases[] = {
        {std::string("good:sound\0", 11), true, "good:sound"},
        {std::string("rub\0bish", 8), false, std::string("rub\0bish", 8)},
        {std::string("rubbish\0", 8), false, std::string("rubbish\0", 8)},
        {"rub#bish", false, "rub#bish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Open();
        ASSERT_EQ(Lua("state = 'default'; callbacks.saveState = function() return state end; "
                      "callbacks.restoreState = function(text) "
                      "if text:sub(1, 5) ~= 'good:' then error('not a state of ours') end; state = text end"),
                  "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(Load(c.bytes), c.loads ? static_cast<VstIntPtr>(c.bytes.size()) : 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Chunk(), c.handedBack);
    }
}

// A saveState that raises (a damaged script) never gives the host an empty
// state: the last state the instance loaded or saved goes back instead.
TEST_F(StateBlob, ASaveStateThatRaisesHandsBackTheLastStateLoadedOrSaved) {
    ASSERT_EQ(Load("good:loaded"), 11);
    ASSERT_EQ(Lua("broken = true; callbacks.saveState = function() "
                  "if broken then error('damaged') end; return 'made' end"),
              "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Chunk(), "good:loaded");
    ASSERT_EQ(Lua("broken = false"), "");
    EXPECT_EQ(Chunk(), "made");
    ASSERT_EQ(Lua("broken = true"), "");
    EXPECT_EQ(Chunk(), "made");
    ASSERT_EQ(Lua("callbacks.saveState = function() return {} end"), "");
    EXPECT_EQ(Chunk(), "made");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR QvnSynthController::GetState: saveState failed"),
              std::string::npos);
}

TEST_F(StateBlob, MissingRestoreStateIsAFailedLoad) {
    ASSERT_EQ(Lua("callbacks.restoreState = nil"), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load("good:anything"), 0);
    testing::internal::GetCapturedStderr();
}
