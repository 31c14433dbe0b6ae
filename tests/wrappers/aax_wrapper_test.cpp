// The AAX library driven as a host would, through its exported entry points
// and our AAX layer, with an engine that records what reaches it: the
// description, parameters, the state chunk, rendering, the editor and the
// engine's calls back.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "tests/wrappers/aax_test_support.h"

#ifdef XJ3_AAX_MODULE

using namespace xj3test;

namespace {

AAX_CPropertyValue Property(const AAX_CComponentDescriptor& component, AAX_EProperty property) {
    // Preset to a value no test here expects, so an absent property is not taken for one that is
    // 0, such as AAX_eProperty_UsesClientGUI. The failure names the property's number and the test
    // goes on.
    AAX_CPropertyValue value = -1;
    EXPECT_TRUE(component.properties.GetProperty(property, &value)) << property;
    return value;
}

// ---- tests --------------------------------------------------------------------------------------------

TEST(AaxLibraryAsBuilt, IsABundleWithTheEngineAndExportsOnlyTheEntryPoints) {
    const std::string module = XJ3_AAX_MODULE;
    // Two levels up from the module: out of the platform folder and into Contents, where Resources
    // lies.
    const std::string contents = fs::path(module).parent_path().parent_path().string();
    EXPECT_TRUE(fs::exists(contents + "/Resources/" + kEngineName));
    EXPECT_TRUE(fs::exists(contents + "/Resources/Velmora XJ-3 Shared Data/support.lua"));
    // Compared as an exact list, so an extra exported symbol fails as surely as a missing one.
    EXPECT_EQ(ExportedSymbols(module),
              (std::vector<std::string>{"ACFCanUnloadNow", "ACFGetClassFactory", "ACFGetSDKVersion",
                                        "ACFRegisterComponent", "ACFRegisterPlugin", "ACFShutdown", "ACFStartup"}));
    ExpectOnlyRuntimeImports(module);
}

// Checks what a host reads before it makes an instance: names, IDs, stem formats, MIDI nodes and
// creators. No instance is open until the last lines, so what is described here was learnt during
// registration alone.
TEST_F(AaxHost, DescribesOneStereoInstrumentVariantFromATemporaryEngine) {
    Register();
    ASSERT_EQ(registered, ACF_OK);
    ASSERT_NE(collection, nullptr);
    // ASSERT and not EXPECT, because the lines below index into the list.
    ASSERT_EQ(collection->effects.size(), 1u);
    EXPECT_EQ(collection->effects[0].identifier, "com.quorvane.Recording Engine Product AAX");
    const AAX_CEffectDescriptor& effect = Effect();
    EXPECT_EQ(effect.names, std::vector<std::string>{"Recording Engine Product"});
    EXPECT_EQ(effect.categories, 0x800u);
    ASSERT_EQ(effect.components.size(), 1u);
    const AAX_CComponentDescriptor& variant = *effect.components[0];
    EXPECT_EQ(Property(variant, AAX_eProperty_ManufacturerID), (AAX_CPropertyValue)AAX_FourCharCode('Q', 'V', 'N', ' '));
    EXPECT_EQ(Property(variant, AAX_eProperty_ProductID), (AAX_CPropertyValue)AAX_FourCharCode('Z', '6', 'U', 'V'));
    EXPECT_EQ(Property(variant, AAX_eProperty_PlugInID_Native), (AAX_CPropertyValue)AAX_FourCharCode('Q', 'V', 'N', 'N'));
    EXPECT_EQ(Property(variant, AAX_eProperty_InputStemFormat), 0x00010002);
    EXPECT_EQ(Property(variant, AAX_eProperty_OutputStemFormat), 0x00010002);
    EXPECT_EQ(Property(variant, AAX_eProperty_UsesClientGUI), 0);  // the engine has its own editor
    EXPECT_EQ(Property(variant, AAX_eProperty_CanBypass), 1);
    ASSERT_EQ(variant.midiNodes.size(), 2u);  // MIDI input, transport; no global MIDI
    EXPECT_EQ(variant.midiNodes[0].type, AAX_eMIDINodeType_LocalInput);
    EXPECT_EQ(variant.midiNodes[0].name, "Recording Engine Product MIDI In");
    EXPECT_EQ(variant.midiNodes[0].channelMask, 0xFFFFu);
    EXPECT_EQ(variant.midiNodes[1].type, AAX_eMIDINodeType_Transport);
    EXPECT_NE(variant.render, nullptr);
    EXPECT_NE(effect.ProcPtr(AAX_eProcPtrID_Create_EffectParameters), nullptr);
    EXPECT_NE(effect.ProcPtr(AAX_eProcPtrID_Create_EffectGUI), nullptr);
    EXPECT_EQ(collection->manufacturerName, "Recording Vendor");
    // Without a short name from the engine: the product string cut to 16 characters.
    EXPECT_EQ(collection->packageNames, (std::vector<std::string>{"Recording Engine Product", "Recording Engine"}));
    EXPECT_EQ(collection->packageVersion, 1u);

    // The other entry points: no class factory, unloadable while no instance lives.
    acfUInt64 version = 0;
    EXPECT_EQ(library->getSdkVersion(&version), ACF_OK);
    EXPECT_EQ(version, AAX_kLayerVersion);
    // Points at something first, so the null expected afterwards proves that the refused call
    // cleared it.
    void* factory = &version;
    EXPECT_EQ(library->getClassFactory(nullptr, nullptr, nullptr, &factory), ACF_E_NOTIMPL);
    EXPECT_EQ(factory, nullptr);
    IACFComponentDefinition* component = nullptr;
    EXPECT_EQ(library->registerComponent(nullptr, 0, &component), ACF_OK);
    EXPECT_EQ(library->canUnloadNow(nullptr), ACF_OK);
    // The library is already registered, so this just adds an instance, and the answer to
    // canUnloadNow turns from ACF_OK to ACF_FALSE.
    Open();
    EXPECT_EQ(library->canUnloadNow(nullptr), ACF_FALSE);
}

// The variable is set before Register because the description is taken from the engine at
// registration. An effect differs from the instrument in its category and in a second component.
TEST_F(AaxHost, AnEffectEngineGetsAMonoVariantToo) {
    ScopedEnv effect("XJ3_RECORDING_ENGINE_EFFECT", "1");
    Register();
    ASSERT_EQ(registered, ACF_OK);
    EXPECT_EQ(Effect().categories, 0x2000u);
    ASSERT_EQ(Effect().components.size(), 2u);
    const AAX_CComponentDescriptor& mono = *Effect().components[1];
    // The two variants need IDs of their own: the stereo one ends in 'N', the mono one in 'T'.
    EXPECT_EQ(Property(mono, AAX_eProperty_PlugInID_Native), (AAX_CPropertyValue)AAX_FourCharCode('Q', 'V', 'N', 'T'));
    // Mono is plain 1, where the stereo format above is 0x00010002; the low half is the channel
    // count.
    EXPECT_EQ(Property(mono, AAX_eProperty_InputStemFormat), 1);
    EXPECT_EQ(Property(mono, AAX_eProperty_OutputStemFormat), 1);
}

// Two failures at different moments. First the bundle has no engine, so nothing is registered;
// then the engine answers for the description but refuses when the instance is made, which leaves
// an instance that must still behave.
TEST_F(AaxHost, WithoutAnEngineNothingIsRegisteredAndAnInstancePlaysSilence) {
    Register("");
    EXPECT_NE(registered, ACF_OK);
    EXPECT_EQ(definition, nullptr);
    // Drops the library that failed to register, so the next Register starts from a clean fixture.
    Close();

    // An instance made anyway (the engine refuses after registration).
    Register();
    // Set between Register and Open on purpose: earlier, registration would meet the refusal too.
    ScopedEnv refuse("XJ3_RECORDING_ENGINE_REFUSE", "1");
    Open();
    // Bypass belongs to the wrapper, so it is there even without an engine.
    EXPECT_EQ(ParameterIds(), std::vector<std::string>{"MasterBypassID"});
    uint32_t size = 0;
    EXPECT_EQ(plugin->GetChunkSize(kChunkId, &size), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(SetChunk(kChunkId, "x", 1, 0), AAX_ERROR_NULL_OBJECT);
    // Render fills the outputs with 9 beforehand, so zeros here were written by the callback and
    // not merely left over.
    for (const auto& channel : Render(64)) EXPECT_EQ(channel, std::vector<float>(64, 0.0f));
    // Stored in the fixture's field, so Close deletes the editor before the plug-in even when an
    // ASSERT below ends the test early.
    gui = reinterpret_cast<AAX_CreateEffectGUIProc>(Effect().ProcPtr(AAX_eProcPtrID_Create_EffectGUI))();
    ASSERT_EQ(gui->Initialize(plugin), AAX_SUCCESS);
    AAX_Point viewSize;
    EXPECT_EQ(gui->GetViewSize(&viewSize), AAX_ERROR_NULL_OBJECT);
}

// The wrapper's bypass comes first, then the engine's three parameters under their index as text.
// The later part follows values both ways and reads the engine's record before and after a second
// Initialize.
TEST_F(AaxHost, PublishesBypassAndEveryEngineParameterAndResumesTheEngine) {
    Open();
    EXPECT_EQ(ParameterIds(), (std::vector<std::string>{"MasterBypassID", "0", "1", "2"}));
    char name[64] = {};
    ASSERT_EQ(plugin->GetParameterName("MasterBypassID", name, sizeof name), AAX_SUCCESS);
    EXPECT_STREQ(name, "Master Bypass");
    ASSERT_EQ(plugin->GetParameterName("2", name, sizeof name), AAX_SUCCESS);
    EXPECT_STREQ(name, "param2");
    int32_t steps = 0;
    plugin->GetParameterNumberOfSteps("MasterBypassID", &steps);
    EXPECT_EQ(steps, 2);
    plugin->GetParameterNumberOfSteps("0", &steps);
    EXPECT_EQ(steps, 128);
    EXPECT_EQ(ValueString("MasterBypassID"), "bypass");
    double value = 0.0;
    plugin->GetParameterDefaultNormalizedValue("1", &value);
    EXPECT_DOUBLE_EQ(value, 0.5);  // the engine's value when the instance was made
    EXPECT_EQ(ValueString("1"), "0.50");
    // The engine's IDs run from "0" to "2", so "3" is the first one past the end.
    EXPECT_EQ(plugin->GetParameterNormalizedValue("3", &value), AAX_ERROR_INVALID_PARAMETER_ID);

    // A host value reaches the engine; a change from the plug-in goes through the host.
    EXPECT_EQ(plugin->UpdateParameterNormalizedValue("MasterBypassID", 1.0), AAX_SUCCESS);
    EXPECT_EQ(ValueString("MasterBypassID"), "on");
    // Goes the long way round: the plug-in posts a request, AaxAutomation notes it and calls back
    // with the update, and that update is what the engine sees as "param 0 0.3000".
    EXPECT_EQ(plugin->SetParameterNormalizedValue("0", 0.3), AAX_SUCCESS);
    EXPECT_EQ(automation.requests, std::vector<std::string>{"set 0 0.3000"});

    const std::string record = Record();
    // One line although two parameters were changed: bypass stays in the wrapper and is not sent
    // to the engine.
    EXPECT_EQ(RecordLines(record, "param"), std::vector<std::string>{"param 0 0.3000"});
    EXPECT_EQ(RecordLines(record, "rate"), std::vector<std::string>{"rate 48000"});
    EXPECT_EQ(RecordLines(record, "mains"), std::vector<std::string>{"mains 1"});
    // The controller starts with -1, so 0 means that the plug-in did report its latency.
    EXPECT_EQ(controller.latency, 0);
    // What the engine learnt while it was being made, before the wrapper knew it.
    EXPECT_EQ(RecordLines(record, "host"), std::vector<std::string>{"host QVN AAX2 Host"});
    EXPECT_EQ(RecordLines(record, "wrapper"), std::vector<std::string>{"wrapper 1 AAX2"});
    EXPECT_EQ(RecordLines(record, "identify"), std::vector<std::string>{"identify 1"});
    EXPECT_EQ(RecordLines(record, "nks"), std::vector<std::string>{"nks 0"});

    // Initialised again: the same parameters, the engine suspended and resumed.
    controller.rate = 96000.0f;
    ASSERT_EQ(plugin->Initialize(&controller, &automation), AAX_SUCCESS);
    EXPECT_EQ(ParameterIds(), (std::vector<std::string>{"MasterBypassID", "0", "1", "2"}));
    const std::string again = Record();
    // The record keeps growing over the engine's life. The first "mains 1" is from Open; the 0 and
    // 1 after it are the suspend and resume of the second Initialize.
    EXPECT_EQ(RecordLines(again, "mains"), (std::vector<std::string>{"mains 1", "mains 0", "mains 1"}));
    EXPECT_EQ(RecordLines(again, "rate"), (std::vector<std::string>{"rate 48000", "rate 96000"}));
}

// GetChunkSize is asked first and GetChunk later, and the state may grow in between. The test
// checks the spare room, the header, the last byte written and the exact limit of what still fits.
TEST_F(AaxHost, ChunkRecordCarriesTheEngineStateWithRoomToGrow) {
    Open();
    ScopedEnv bytes("XJ3_RECORDING_ENGINE_CHUNK", "1000");
    uint32_t room = 0;
    ASSERT_EQ(plugin->GetChunkSize(kChunkId, &room), AAX_SUCCESS);
    // The record itself needs 1056 bytes, 56 of header and 1000 of state; the other 132016 are
    // room for growth.
    EXPECT_EQ(room, 133072u);
    std::vector<char> record(room, '\x7f');
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
    ASSERT_EQ(plugin->GetChunk(kChunkId, chunk), AAX_SUCCESS);
    EXPECT_EQ(chunk->fSize, 1000);
    EXPECT_EQ(chunk->fVersion, 1);
    EXPECT_EQ(chunk->fManufacturerID, AAX_FourCharCode('Q', 'V', 'N', ' '));
    EXPECT_EQ(chunk->fProductID, AAX_FourCharCode('Z', '6', 'U', 'V'));
    EXPECT_EQ(chunk->fPlugInID, AAX_FourCharCode('Q', 'V', 'N', 'N'));
    EXPECT_EQ(chunk->fChunkID, 0x56535420u);
    EXPECT_STREQ(reinterpret_cast<const char*>(chunk->fName), "VST data");
    // The record is 1056 bytes: nothing written past it.
    EXPECT_EQ(record[1055], '.');
    EXPECT_EQ(record[1056], '\x7f');

    // A state that grew since GetChunkSize is written while it fits the room.
    ScopedEnv fits("XJ3_RECORDING_ENGINE_CHUNK", std::to_string(room - AAX_kChunkHeaderBytes));
    // The limit exactly: 133072 less the 56 header bytes is a state of 133016 bytes, which fills
    // the room to its end.
    EXPECT_EQ(plugin->GetChunk(kChunkId, chunk), AAX_SUCCESS);
    ScopedEnv tooLarge("XJ3_RECORDING_ENGINE_CHUNK", std::to_string(room - AAX_kChunkHeaderBytes + 1));
    // One byte more, 133017, no longer fits and is refused.
    EXPECT_EQ(plugin->GetChunk(kChunkId, chunk), AAX_ERROR_INCORRECT_CHUNK_SIZE);

    AAX_CTypeID id = 0;
    EXPECT_EQ(plugin->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
    EXPECT_EQ(id, kChunkId);
    // There is a single chunk, so index 1 is already past the end.
    EXPECT_EQ(plugin->GetChunkIDFromIndex(1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    EXPECT_EQ(plugin->GetChunkSize(AAX_FourCharCode('a', 'b', 'c', 'd'), &room), AAX_ERROR_INVALID_CHUNK_ID);
}

// The size field and the bytes really given are checked against each other before the engine sees
// anything. The engine's record then shows whether a refused call got through.
TEST_F(AaxHost, SetChunkHandsOnlyWholeRecordsOfItsOwnIdToTheEngine) {
    Open();
    const AAX_CTypeID other = AAX_FourCharCode('a', 'b', 'c', 'd');
    // Each row but the first has the right ID and a wrong size for the 5 bytes of "hello". 6 is
    // the smallest size that is too large; INT32_MAX is there because adding the header to it in
    // 32 bits would overflow; -1 would turn huge if read as unsigned.
    struct Case {
        const char* what;
        AAX_CTypeID id;
        std::string data;
        int32_t sizeField;
        AAX_Result result;
    } cases[] = {
        {"another chunk id", other, "hello", 5, AAX_ERROR_INVALID_CHUNK_ID},
        {"size beyond the data given", kChunkId, "hello", 6, AAX_ERROR_INCORRECT_CHUNK_SIZE},
        {"huge size", kChunkId, "hello", INT32_MAX, AAX_ERROR_INCORRECT_CHUNK_SIZE},
        {"negative size", kChunkId, "hello", -1, AAX_ERROR_INCORRECT_CHUNK_SIZE},
    };
    for (const Case& c : cases) EXPECT_EQ(SetChunk(c.id, c.data, c.sizeField, kChunkId), c.result) << c.what;
    // Not one of the four refused records reached the engine.
    EXPECT_TRUE(RecordLines(Record(), "setchunk").empty());

    // A record shorter than its header is refused before its size field is read.
    AAX_SPlugInChunk shortRecord{};
    // 8 bytes are given where the header alone takes 56.
    EXPECT_EQ(plugin->SetChunk(kChunkId, &shortRecord, 8), AAX_ERROR_INCORRECT_CHUNK_SIZE);

    // Another plug-in ID, and data shorter than what was given: still the engine's.
    EXPECT_EQ(SetChunk(kChunkId, "hello world", 5, AAX_FourCharCode('X', 'X', 'X', 'X')), AAX_SUCCESS);
    // 11 bytes were given and the size field said 5, so the engine gets "hello" and not " world".
    // The foreign plug-in ID did not matter.
    EXPECT_EQ(RecordLines(Record(), "setchunk"), std::vector<std::string>{"setchunk 5 hello"});
}

// The five blocks are stopped, playing, playing, stopped, playing. That shows the position
// advancing while the transport runs and starting over after a stop.
TEST_F(AaxHost, MidiPacketsAndTheTransportReachTheEngine) {
    Open();
    midi.Add(3, 0x90, 0x3C, 0x64, true);
    midi.Add(10, 0x80, 0x3C, 0x00, false);
    Render(64);  // stopped
    transport.playing = true;
    transport.tempo = 90.0;
    Render(480);  // song position restarts
    // 480 frames at 48 kHz last 0.01 s, and 90 bpm are 1.5 beats a second, hence 0.015. The
    // position printed belongs to the start of a block, so the first playing block shows 0 and
    // this one shows the length of that first block.
    Render(480);  // 480 frames at 90 bpm and 48 kHz: 0.015 beats
    transport.playing = false;
    Render(64);
    transport.playing = true;
    // Back at 0.0000; had the position merely paused, it would show 0.0300.
    Render(64);

    const std::string record = Record();
    // The packet's immediate mark arrives as flags 1 or 0, and the times 3 and 10 are passed on
    // unchanged.
    EXPECT_EQ(RecordLines(record, "midi"), (std::vector<std::string>{"midi 3 90 3C 64 flags 1 length 0 offvel 64",
                                                                      "midi 10 80 3C 00 flags 0 length 0 offvel 64"}));
    // The playing blocks carry 1538, which is the 1024 of the stopped ones with 512 and 2 added.
    EXPECT_EQ(RecordLines(record, "process"),
              (std::vector<std::string>{"process 64 channels 2 ppq 0.0000 flags 1024",
                                        "process 480 channels 2 ppq 0.0000 flags 1538",
                                        "process 480 channels 2 ppq 0.0150 flags 1538",
                                        "process 64 channels 2 ppq 0.0000 flags 1024",
                                        "process 64 channels 2 ppq 0.0000 flags 1538"}));
}

// The first block runs without bypass and shows what the engine writes, 1.0 left and 0.5 right, so
// the zeros afterwards are known to come from bypass.
TEST_F(AaxHost, ABypassedInstrumentOutputsZerosWithoutCallingTheEngine) {
    Open();
    auto out = Render(32);
    EXPECT_EQ(out[0], std::vector<float>(32, 1.0f));
    EXPECT_EQ(out[1], std::vector<float>(32, 0.5f));
    plugin->UpdateParameterNormalizedValue("MasterBypassID", 1.0);
    // An event that arrives during bypass; the record below shows that it was dropped and not kept
    // for later.
    midi.Add(0, 0x90, 0x40, 0x40, false);
    out = Render(32);
    EXPECT_EQ(out[0], std::vector<float>(32, 0.0f));
    EXPECT_EQ(out[1], std::vector<float>(32, 0.0f));
    const std::string record = Record();
    // The one entry is from the block before bypass was switched on.
    EXPECT_EQ(RecordLines(record, "process").size(), 1u);
    EXPECT_TRUE(RecordLines(record, "midi").empty());
}

// Unlike a bypassed instrument, a bypassed effect still has its engine called for the block; the
// result is then replaced by the input, 0.25 left and -0.25 right.
TEST_F(AaxHost, ABypassedEffectPassesItsInputAfterTheEngineProcessed) {
    ScopedEnv effect("XJ3_RECORDING_ENGINE_EFFECT", "1");
    Open();
    plugin->UpdateParameterNormalizedValue("MasterBypassID", 1.0);
    const auto out = Render(32);
    EXPECT_EQ(out[0], inputs[0]);
    EXPECT_EQ(out[1], inputs[1]);
    EXPECT_EQ(RecordLines(Record(), "process"), std::vector<std::string>{"process 32 channels 2 ppq 0.0000 flags 1024"});
}

// A mono output gets the average of the engine's two channels; a block longer
// than the fold buffer is rendered in slices, each with its own events.
TEST_F(AaxHost, AMonoOutputIsFoldedFromBothEngineChannelsInBoundedSlices) {
    // Set before Open, as Initialize is given this controller; Render also takes its number of
    // output channels from here.
    controller.output = AAX_eStemFormat_Mono;
    Open();
    // Lies beyond the first slice of 4096 frames, so it has to be handed over with the second, at
    // 4100 - 4096 = 4.
    midi.Add(4100, 0x90, 0x30, 0x50, false);
    const auto out = Render(5000);
    ASSERT_EQ(out.size(), 1u);
    // The engine writes 1.0 and 0.5, whose average is 0.75. The whole block is compared, so a gap
    // where the slices meet would show.
    EXPECT_EQ(out[0], std::vector<float>(5000, 0.75f));
    const std::string record = Record();
    // 5000 frames are cut into 4096 and 904, and the engine still renders two channels in both.
    EXPECT_EQ(RecordLines(record, "process"), (std::vector<std::string>{"process 4096 channels 2 ppq 0.0000 flags 1024",
                                                                         "process 904 channels 2 ppq 0.0000 flags 1024"}));
    EXPECT_EQ(RecordLines(record, "midi"), std::vector<std::string>{"midi 4 90 30 50 flags 0 length 0 offvel 64"});
    // The event stands after the first slice in the record, so it was not sent ahead with the
    // wrong block.
    EXPECT_LT(record.find("process 4096"), record.find("midi 4 "));
}

// Values a host should never send: one that is not finite is refused, with
// nothing asked of the host's automation and nothing sent to the engine;
// any other is taken within 0..1.
TEST_F(AaxHost, NoValueOutsideZeroToOneReachesTheEngineOrTheHostsAutomation) {
    // Each value takes three roads: parameter 0 by a set request through the automation, parameter
    // 1 by a direct update, and bypass by an update that stays in the wrapper.
    Open();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const double value : {nan, inf, -inf, -1.0, 2.0, 1e300, -1e300}) {
        SCOPED_TRACE(value);
        // Taken before the calls, to show afterwards that a refused value left the parameter as it
        // was.
        const std::string shown = ValueString("1");
        const AAX_Result set = plugin->SetParameterNormalizedValue("0", value);
        const AAX_Result update = plugin->UpdateParameterNormalizedValue("1", value);
        const AAX_Result bypass = plugin->UpdateParameterNormalizedValue("MasterBypassID", value);
        double now = -1.0;
        ASSERT_EQ(plugin->GetParameterNormalizedValue("1", &now), AAX_SUCCESS);
        if (std::isfinite(value)) {
            EXPECT_EQ(set, AAX_SUCCESS);
            EXPECT_EQ(update, AAX_SUCCESS);
            EXPECT_EQ(bypass, AAX_SUCCESS);
            // The finite values in the list all lie outside the range, so they end at one of its
            // ends: 2.0 and 1e300 at 1, -1.0 and -1e300 at 0.
            EXPECT_EQ(now, value > 0.5 ? 1.0 : 0.0);
        } else {
            EXPECT_EQ(set, AAX_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(update, AAX_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(bypass, AAX_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(ValueString("1"), shown);
        }
    }
    // In the order of the list, -1, 2, 1e300 and -1e300 become 0, 1, 1 and 0. The three values
    // that are not finite left no request.
    EXPECT_EQ(automation.requests, (std::vector<std::string>{"set 0 0.0000", "set 0 1.0000", "set 0 1.0000",
                                                             "set 0 0.0000"}));
    const auto params = RecordLines(Record(), "param");
    // Two roads lead to the engine, for parameters 0 and 1, with four finite values each: 8 lines.
    // Bypass adds none.
    EXPECT_EQ(params.size(), 2u * 4u) << "each road's finite values";
    for (const std::string& line : params) {
        // A line reads like "param 0 1.0000"; the value is what follows the last blank.
        const double value = std::strtod(line.c_str() + line.rfind(' '), nullptr);
        EXPECT_TRUE(value >= 0.0 && value <= 1.0) << line;
    }
}

// A host object that throws inside a call of the plug-in's: the exception
// ends at the plug-in's interface, which answers a failure with a line
// naming itself, and the instance goes on working.
class ThrowingController : public AaxController {
public:
    // Throws the first time the plug-in asks for the sample rate, which puts the failure in the
    // middle of Initialize.
    AAX_Result GetSampleRate(AAX_CSampleRate*) const override { throw std::runtime_error("no rate today"); }
};

// The instance is opened with the ordinary controller first, so the failing Initialize meets one
// that already works, and the end of the test can check that it still does.
TEST_F(AaxHost, AnExceptionEndsAtTheInterfaceWithAFailureAndAMessage) {
    Open();
    ThrowingController throwing;
    ::testing::internal::CaptureStderr();
    AAX_Result result = AAX_SUCCESS;
    // Should the exception get out, the assignment does not happen and `result` keeps AAX_SUCCESS,
    // so the check below fails as well.
    EXPECT_NO_THROW(result = plugin->Initialize(&throwing, &automation));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, AAX_ERROR_UNKNOWN_EXCEPTION);
    // The line has to name the class and method and carry the exception's own text.
    EXPECT_NE(errors.find("ERROR AAX_CInstrumentParameters::Initialize: no rate today\n"), std::string::npos)
        << errors;
    // Gives the plug-in the fixture's controller again. `throwing` is a local and gone before
    // TearDown closes the instance, while the fixture's objects outlive it.
    ASSERT_EQ(plugin->Initialize(&controller, &automation), AAX_SUCCESS);
    EXPECT_EQ(plugin->UpdateParameterNormalizedValue("1", 0.25), AAX_SUCCESS);
    // The last entry, since the record holds all parameter changes since the engine was made.
    EXPECT_EQ(RecordLines(Record(), "param").back(), "param 1 0.2500");
}

// Two containers are tried in turn, one of a type the engine cannot use and one it can. The
// engine's calls back are set off by handing it a state text: "press r" makes it ask for a resize,
// "press a" makes it change parameter 1.
TEST_F(AaxHost, EditorOpensInNativeViewsAndRelaysResizesAndAutomation) {
    Open();
    gui = reinterpret_cast<AAX_CreateEffectGUIProc>(Effect().ProcPtr(AAX_eProcPtrID_Create_EffectGUI))();
    ASSERT_EQ(gui->Initialize(plugin), AAX_SUCCESS);
    AAX_Point size;
    ASSERT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
    // `vert` is the height and `horz` the width, so the editor is 400 wide and 300 high.
    EXPECT_EQ(size.vert, 300.0f);
    EXPECT_EQ(size.horz, 400.0f);

    // A view the engine cannot draw into opens nothing.
    AaxViewContainer unusable(AAX_eViewContainer_Type_UIView, reinterpret_cast<void*>(77));
    gui->SetViewContainer(&unusable);
    // The 7 is the length of "press r"; a larger size field would be refused before the engine saw
    // the text.
    EXPECT_EQ(SetChunk(kChunkId, "press r", 7, kChunkId), AAX_SUCCESS);
    EXPECT_EQ(unusable.resizes, 1);  // the editor is known to the wrapper all the same
    // Taking the container away closes the view; the record so far holds no "editopen", as the
    // engine was not given this parent.
    gui->SetViewContainer(nullptr);
    EXPECT_TRUE(RecordLines(Record(), "editopen").empty());

    // No display is needed: the recording engine only records the parent.
    ScopedEnv noDisplay("DISPLAY", "");
    AaxViewContainer window(AAX_eViewContainer_Type_HWND, reinterpret_cast<void*>(1234));
    gui->SetViewContainer(&window);
    EXPECT_EQ(SetChunk(kChunkId, "press r", 7, kChunkId), AAX_SUCCESS);
    EXPECT_EQ(window.resizes, 1);
    // The size asked for by the engine, 500 by 350, reaches the container with width and height
    // the right way round.
    EXPECT_EQ(window.size.horz, 500.0f);
    EXPECT_EQ(window.size.vert, 350.0f);
    EXPECT_EQ(SetChunk(kChunkId, "press a", 7, kChunkId), AAX_SUCCESS);
    // The engine's change is wrapped in touch and release, so the host sees one complete gesture.
    EXPECT_EQ(automation.requests, (std::vector<std::string>{"touch 1", "set 1 0.8750", "release 1"}));
    double value = 0.0;
    plugin->GetParameterNormalizedValue("1", &value);
    // Arrived through the host: AaxAutomation handed the posted 0.875 back to the plug-in as an
    // update.
    EXPECT_DOUBLE_EQ(value, 0.875);
    gui->SetViewContainer(nullptr);
    // Without an editor a resize changes nothing and is still answered.
    EXPECT_EQ(SetChunk(kChunkId, "press r", 7, kChunkId), AAX_SUCCESS);
    // Still 1: the container that was taken away is not called again.
    EXPECT_EQ(window.resizes, 1);

    const std::string record = Record();
    // One opening, with the pointer value 1234 unchanged; the unusable view's 77 does not appear.
    EXPECT_EQ(RecordLines(record, "editopen"), std::vector<std::string>{"editopen 1234"});
    // Two closings for one opening: each SetViewContainer(nullptr) above sent one, also the one
    // after the view that did not open.
    EXPECT_EQ(RecordLines(record, "editclose").size(), 2u);
    // Three presses of "r", with the unusable view, with the window and with none, and the engine
    // got 1 as the answer to each.
    EXPECT_EQ(RecordLines(record, "resize"), (std::vector<std::string>{"resize 1", "resize 1", "resize 1"}));
}

}  // namespace

#endif  // XJ3_AAX_MODULE
