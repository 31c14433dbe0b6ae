// The VST 3 plug-in driven directly through its interfaces, with an engine
// that records what reaches it: the factory, the private engine copy, buses
// and parameters, notes and mapped controllers, the transport, the state
// stream with VST 2 bank import, and the editor view's host side.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include "platform/nks/nks_vst3.h"
#include "platform/waiting_refresh.h"
#include "tests/support/test_seams.h"
#include "tests/support/wait_until.h"
#include "tests/wrappers/vst3_test_support.h"
// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include "tests/support/xvfb.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;

namespace {

constexpr int kEngineParams = 3;  // the recording engine's
constexpr ParamID kFirstMidi = kEngineParams;
constexpr ParamID kProgramChange = kEngineParams + 2080;

// The last of a list of calls or lines, "" when there is none: an
// expectation on it fails where the list is empty, and reads nothing past it.
std::string Last(const std::vector<std::string>& list) { return list.empty() ? std::string() : list.back(); }

class RecordingPlugin : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { Close(); }

    // With `wrapperModule` the wrapper's test copy (XJ3_VST3_SEAMS_MODULE),
    // a bundle of it in a folder of its own: the same path would load the
    // built module again.
    void Open(const std::string& engine = XJ3_RECORDING_ENGINE, const std::string& wrapperModule = {}) {
        bundle = wrapperModule.empty() ? MakeBundle(folder.path, engine)
                                       : MakeWrapperBundle(seamsFolder.path, kBundleName, wrapperModule, engine);
        module = std::make_unique<Vst3Module>(bundle);
        ASSERT_NE(module->factory, nullptr);
        component = module->Create();
        ASSERT_NE(component, nullptr);
        controller = Query<IEditController>(component);
        processor = Query<IAudioProcessor>(component);
        ASSERT_TRUE(controller && processor);
        initialized = component->initialize(&host);
        if (initialized != kResultOk) return;
        ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
    }
    void Close() {
        if (component) {
            component->setActive(false);
            component->terminate();
            controller->release();
            processor->release();
            component->release();
        }
        component = nullptr;
        module.reset();
    }

    std::string Record() {
        MemoryStream stream;
        EXPECT_EQ(component->getState(&stream), kResultOk);
        return StreamText(stream);
    }
    tresult SetState(const std::string& bytes) {
        MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<TSize>(bytes.size()));
        return component->setState(&stream);
    }
    // One block with a stereo output bus (or mono), the given events and changes.
    std::vector<float> Process(int frames, EventList* events = nullptr, ParamChanges* changes = nullptr,
                               ProcessContext* context = nullptr, int outputChannels = 2) {
        // Filled with a value no engine writes, to see what the plug-in wrote.
        std::vector<float> left(frames > 0 ? frames : 1, 9.0f), right(frames > 0 ? frames : 1, 9.0f);
        float* channels[2] = {left.data(), right.data()};
        AudioBusBuffers out{};
        out.numChannels = outputChannels;
        out.channelBuffers32 = channels;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputEvents = events;
        data.inputParameterChanges = changes;
        data.processContext = context;
        EXPECT_EQ(processor->process(data), kResultOk);
        return left;
    }

    TempFolder folder;
    TempFolder seamsFolder;
    TempFolder temp;  // the loader's temporary directory
    ScopedEnv tmpdir{"TMPDIR", temp.path};
    TestHostApplication host;
    std::string bundle;
    std::unique_ptr<Vst3Module> module;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;
    tresult initialized = kResultFalse;
};

TEST_F(RecordingPlugin, FactoryListsOneInstrumentUnderTheVst2MigrationClassId) {
    PFactoryInfo factoryInfo{};
    ASSERT_EQ(module->factory->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Quorvane");
    EXPECT_EQ(factoryInfo.flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(module->factory->countClasses(), 1);
    auto* factory2 = Query<IPluginFactory2>(module->factory);
    ASSERT_NE(factory2, nullptr);
    PClassInfo2 info{};
    ASSERT_EQ(factory2->getClassInfo2(0, &info), kResultOk);
    factory2->release();
    // "VST", the engine's VST 2 id 'Z6UV', the first nine characters of "velmora xj-3".
    EXPECT_EQ(std::memcmp(info.cid, "VSTZ6UVvelmora x", 16), 0);
    EXPECT_STREQ(info.name, "Velmora XJ-3");
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.subCategories, "Instrument");
    EXPECT_STREQ(info.version, "5");
    EXPECT_STREQ(info.sdkVersion, "VST 3.7.8");
    EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
    // In UTF-16 the same class, each field whole, its padding too: nothing
    // the host's structure held before is left in it.
    auto* factory3 = Query<IPluginFactory3>(module->factory);
    ASSERT_NE(factory3, nullptr);
    PClassInfoW wide;
    std::memset(static_cast<void*>(&wide), 0x5a, sizeof wide);
    EXPECT_EQ(factory3->getClassInfoUnicode(0, &wide), kResultOk);
    factory3->release();
    auto widened = [](const char16* text, const char8* ascii, size_t size) {
        return std::equal(text, text + size, ascii, [](char16 c, char8 a) { return c == static_cast<unsigned char>(a); });
    };
    EXPECT_EQ(std::memcmp(wide.cid, info.cid, sizeof wide.cid), 0);
    EXPECT_EQ(wide.cardinality, info.cardinality);
    EXPECT_EQ(std::memcmp(wide.category, info.category, sizeof wide.category), 0);
    EXPECT_TRUE(widened(wide.name, info.name, PClassInfo::kNameSize));
    EXPECT_EQ(wide.classFlags, info.classFlags);
    EXPECT_EQ(std::memcmp(wide.subCategories, info.subCategories, sizeof wide.subCategories), 0);
    EXPECT_TRUE(widened(wide.vendor, info.vendor, PClassInfo2::kVendorSize));
    EXPECT_TRUE(widened(wide.version, info.version, PClassInfo2::kVersionSize));
    EXPECT_TRUE(widened(wide.sdkVersion, info.sdkVersion, PClassInfo2::kVersionSize));
    void* obj = nullptr;
    EXPECT_NE(module->factory->createInstance("no such class id", IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(RecordingPlugin, EngineIsMadeThroughOnePrivateCopyPerProcessRemovedOnUnload) {
    ASSERT_EQ(initialized, kResultOk);
    const std::string record = Record();
    // Asked while the engine was being made, before it was the wrapper's.
    EXPECT_EQ(RecordLines(record, "host"), std::vector<std::string>{"host Wrapper Test Host"});
    EXPECT_EQ(RecordLines(record, "wrapper"), std::vector<std::string>{"wrapper 1 VST3"});
    EXPECT_EQ(RecordLines(record, "identify"), std::vector<std::string>{"identify 1"});
    EXPECT_EQ(RecordLines(record, "nks"), std::vector<std::string>{"nks 0"}) << "a host without NKS";
    const auto modules = RecordLines(record, "module");
    ASSERT_EQ(modules.size(), 1u);
    const std::string copy = modules[0].substr(7);
    const std::string copyFolder = fs::path(copy).parent_path().string();
    EXPECT_EQ(fs::path(copy).filename(), kEngineName);
    EXPECT_EQ(fs::path(copyFolder).parent_path(), fs::path(temp.path));
    EXPECT_EQ(fs::path(copyFolder).filename().string().rfind(kEngineName + " 64.", 0), 0u) << copyFolder;
    struct stat st {};
    ASSERT_EQ(::stat(copyFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder of this process alone";
    std::ifstream a(copy, std::ios::binary), b(bundle + "/Contents/Resources/" + kEngineName, std::ios::binary);
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b)));

    // A second instance reuses the loaded copy.
    IComponent* second = module->Create();
    TestHostApplication host2;
    ASSERT_EQ(second->initialize(&host2), kResultOk);
    MemoryStream stream;
    ASSERT_EQ(second->getState(&stream), kResultOk);
    EXPECT_EQ(RecordLines(StreamText(stream), "module"), modules);
    EXPECT_EQ(temp.Entries().size(), 1u);
    second->terminate();
    second->release();

    Close();  // the module unloads: the copy and its folder go
    EXPECT_TRUE(temp.Entries().empty());
}

TEST_F(RecordingPlugin, WithoutAUsableTemporaryFolderTheInstalledEngineLoadsInPlace) {
    Close();
    ScopedEnv unusable("TMPDIR", temp.path + "/missing");
    ::testing::internal::CaptureStderr();
    Open();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(initialized, kResultOk);
    EXPECT_NE(errors.find("SharedEngineLoader::Load: cannot create a temporary folder"), std::string::npos) << errors;
    EXPECT_EQ(RecordLines(Record(), "module"),
              std::vector<std::string>{"module " + bundle + "/Contents/Resources/" + kEngineName});
}

TEST_F(RecordingPlugin, AMissingEngineFailsInitialisationWithNothingPublished) {
    Close();
    Open("");  // a bundle without the engine
    EXPECT_EQ(initialized, kInternalError);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 0);
    EXPECT_EQ(controller->getParameterCount(), 0);
    EXPECT_EQ(controller->createView(ViewType::kEditor), nullptr);
    for (float v : Process(64)) ASSERT_EQ(v, 0.0f) << "an instance without engine plays silence";
    EXPECT_TRUE(temp.Entries().empty());
}

TEST_F(RecordingPlugin, PublishesTheEngineBusesAndEveryParameter) {
    ASSERT_EQ(initialized, kResultOk);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 0);
    ASSERT_EQ(component->getBusCount(kAudio, kOutput), 1);
    BusInfo bus{};
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    ASSERT_EQ(component->getBusCount(kEvent, kInput), 1);
    ASSERT_EQ(component->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 16);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bus.name)), u"MIDI In");
    EXPECT_EQ(component->getBusInfo(kAudio, kOutput, 1, bus), kInvalidArgument);

    ASSERT_EQ(controller->getParameterCount(), kEngineParams + 2081);
    ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.title)), u"param0");
    EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.25);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    ASSERT_EQ(controller->getParameterInfo(kEngineParams, info), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.title)), u"Internal MIDI");
    EXPECT_EQ(info.flags, ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden);
    ASSERT_EQ(controller->getParameterInfo(kEngineParams + 2080, info), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.title)), u"ProgramChange");
    EXPECT_EQ(info.id, kProgramChange);
    EXPECT_EQ(info.stepCount, 128);
    EXPECT_EQ(info.flags, ParameterInfo::kIsProgramChange);
    EXPECT_EQ(controller->getParameterInfo(kEngineParams + 2081, info), kResultFalse);

    auto* mapping = Query<IMidiMapping>(component);
    ASSERT_NE(mapping, nullptr);
    ParamID id = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 2, ControllerNumbers::kPitchBend, id), kResultTrue);
    EXPECT_EQ(id, kFirstMidi + 2 * 130 + 129);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 16, 7, id), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 130, id), kResultFalse);
    mapping->release();

    auto* units = Query<IUnitInfo>(component);
    ASSERT_NE(units, nullptr);
    UnitID unit = -5;
    EXPECT_EQ(units->getUnitByBus(kEvent, kInput, 0, 0, unit), kResultOk);
    EXPECT_EQ(unit, kRootUnitId);
    EXPECT_EQ(units->getUnitByBus(kEvent, kInput, 0, 1, unit), kResultFalse);
    units->release();

    // An engine that cannot show another value than its current one: its
    // text for that value, the asked value for any other; a parameter
    // without text shows the asked value.
    String128 text{};
    ASSERT_EQ(controller->getParamStringByValue(0, 0.25, text), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"0.250");
    ASSERT_EQ(controller->getParamStringByValue(0, 0.9, text), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"0.90");
    ASSERT_EQ(controller->getParamStringByValue(1, 0.5, text), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"0.50");
    EXPECT_EQ(controller->setParamNormalized(2, 0.125), kResultOk);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(2), 0.125);
    EXPECT_EQ(controller->setParamNormalized(99999, 0.5), kResultFalse);

    // An NKS host reaches the engine's vendor-specific answers unchanged.
    auto* nksPlugin = Query<nks::INKS1Plugin>(component);
    ASSERT_NE(nksPlugin, nullptr);
    EXPECT_EQ(nksPlugin->vendorSpecific(0x4E490020, 7, nullptr, 0.5f), 5);
    nksPlugin->release();
    EXPECT_EQ(Last(RecordLines(Record(), "vendor")), "vendor 1313407008 7 0.50");
}

// The controllers IMidiMapping maps to are plumbing a host's generic view
// must not draw: every one hidden and read-only, in its place, and still
// the parameter its controller maps to (what a move of one sends the
// engine: NotesAndMappedControllersBecomeMidiBytes).
TEST_F(RecordingPlugin, InternalMidiParametersAreHiddenReadOnlyAndStillMapTheirControllers) {
    ASSERT_EQ(initialized, kResultOk);
    auto* mapping = Query<IMidiMapping>(component);
    ASSERT_NE(mapping, nullptr);
    int wrong = 0;
    for (int16 channel = 0; channel < 16; ++channel)
        for (CtrlNumber controllerNumber = 0; controllerNumber < 130; ++controllerNumber) {
            const int32 position = kEngineParams + 130 * channel + controllerNumber;
            ParamID mapped = 0;
            ParameterInfo info{};
            const bool right =
                mapping->getMidiControllerAssignment(0, channel, controllerNumber, mapped) == kResultTrue &&
                controller->getParameterInfo(position, info) == kResultOk && info.id == ParamID(position) &&
                mapped == info.id && info.flags == (ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden) &&
                std::u16string(reinterpret_cast<const char16_t*>(info.title)) == u"Internal MIDI";
            if (!right && ++wrong <= 3)
                ADD_FAILURE() << "channel " << channel << " controller " << controllerNumber << ": flags "
                              << info.flags << ", id " << info.id << ", mapped to " << mapped;
        }
    EXPECT_EQ(wrong, 0);
    mapping->release();
}

TEST_F(RecordingPlugin, AnEngineWithBypassGetsTheBypassParameterAndStateSuffix) {
    Close();
    ScopedEnv bypass("XJ3_RECORDING_ENGINE_BYPASS", "1");
    Open();
    ASSERT_EQ(initialized, kResultOk);
    ASSERT_EQ(controller->getParameterCount(), kEngineParams + 2082);
    ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(kEngineParams + 2081, info), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.title)), u"Bypass");
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    const ParamID bypassId = info.id;

    ASSERT_EQ(controller->setParamNormalized(bypassId, 1.0), kResultOk);
    const std::string saved = Record();
    EXPECT_EQ(saved.substr(saved.size() - 8), "--bypass");

    ASSERT_EQ(SetState("abc"), kResultOk);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(bypassId), 0.0);
    ASSERT_EQ(SetState("xyz--bypass"), kResultOk);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(bypassId), 1.0);
    const std::string record = Record();
    EXPECT_NE(record.find("setchunk 3 abc\n"), std::string::npos);
    EXPECT_NE(record.find("setchunk 3 xyz\n"), std::string::npos) << "the suffix never reaches the engine";

    ParamChanges changes;
    changes.Add(bypassId, 0, 0.9);
    Process(16, nullptr, &changes);
    EXPECT_NE(Record().find("bypass 1\n"), std::string::npos);
}

// Values a host should never send, by each road a value takes to the engine
// (the edit controller and the audio thread's queue, to an engine parameter,
// a mapped controller, the program change and the bypass): one that is not
// finite reaches nothing, any other arrives within 0..1.
TEST_F(RecordingPlugin, NoValueOutsideZeroToOneReachesTheEngine) {
    Close();
    ScopedEnv bypass("XJ3_RECORDING_ENGINE_BYPASS", "1");
    Open();
    ASSERT_EQ(initialized, kResultOk);
    constexpr ParamID kBypass = kProgramChange + 1;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double values[] = {nan, inf, -inf, -1.0, 2.0, 1e300, -1e300};
    for (const double value : values) {
        controller->setParamNormalized(0, value);
        controller->setParamNormalized(kBypass, value);
        ParamChanges changes;
        changes.Add(1, 0, value);
        changes.Add(kFirstMidi, 0, value);
        changes.Add(kProgramChange, 0, value);
        changes.Add(kBypass, 0, value);
        Process(16, nullptr, &changes);
    }
    const std::string record = Record();
    const auto params = RecordLines(record, "param");
    // Each road's finite values, clamped (0, 1, 1, 0), but for a value the
    // engine holds already, which is not set again.
    EXPECT_EQ(params.size(), 2u * 3u) << "each road's finite values that change the engine's";
    for (const std::string& line : params) {
        const double value = std::strtod(line.c_str() + line.rfind(' '), nullptr);
        EXPECT_TRUE(value >= 0.0 && value <= 1.0) << line;
    }
    const auto midi = RecordLines(record, "midi");
    EXPECT_EQ(midi.size(), 2u * 4u) << "a controller and a program change for each finite value";
    EXPECT_EQ(RecordLines(record, "bypass").size(), 4u);
}

// A host object that throws inside a call of the plug-in's: the exception
// ends at the plug-in's interface, which answers a failure with a line
// naming itself, and the instance goes on working.
class ThrowingStream : public MemoryStream {
public:
    tresult PLUGIN_API read(void*, int32, int32*) override { throw std::runtime_error("the disk went away"); }
};

TEST_F(RecordingPlugin, AnExceptionEndsAtTheInterfaceWithAFailureAndAMessage) {
    ASSERT_EQ(initialized, kResultOk);
    ThrowingStream stream;
    int32 written = 0;
    stream.write(const_cast<char*>("state"), 5, &written);
    ::testing::internal::CaptureStderr();
    tresult result = kResultOk;
    EXPECT_NO_THROW(result = component->setState(&stream));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, kInternalError);
    EXPECT_NE(errors.find("ERROR GenericVst3Processor::setState: the disk went away\n"), std::string::npos) << errors;
    EXPECT_EQ(SetState("after"), kResultOk);
    EXPECT_NE(Record().find("setchunk 5 after\n"), std::string::npos);
}

struct MidiCase {
    const char* what;
    bool note;         // a note-on event, else a parameter change
    int channel;       // note channel
    ParamID id;        // parameter
    double value;      // velocity or normalised value
    const char* bytes; // what the engine receives
};

TEST_F(RecordingPlugin, NotesAndMappedControllersBecomeMidiBytes) {
    ASSERT_EQ(initialized, kResultOk);
    const MidiCase cases[] = {
        {"velocity 1.0", true, 0, 0, 1.0, "90 3C 7F"},
        {"velocity 0.5", true, 0, 0, 0.5, "90 3C 40"},
        {"velocity 0", true, 0, 0, 0.0, "90 3C 00"},
        {"channel 20 is limited to 16", true, 20, 0, 0.5, "9F 3C 40"},
        {"pitch bend 1.0", false, 0, kFirstMidi + 129, 1.0, "E0 7F 7F"},
        {"pitch bend 0.5", false, 0, kFirstMidi + 129, 0.5, "E0 00 40"},
        {"pitch bend 0", false, 0, kFirstMidi + 130 * 3 + 129, 0.0, "E3 00 00"},
        {"controller 7 on channel 3", false, 0, kFirstMidi + 130 * 2 + 7, 0.5, "B2 07 40"},
        {"channel pressure", false, 0, kFirstMidi + 128, 1.0, "D0 7F 00"},
        {"program 5", false, 0, kProgramChange, 5.0 / 128.0, "C0 05 00"},
        {"program 127", false, 0, kProgramChange, 1.0, "C0 7F 00"},
    };
    for (const MidiCase& c : cases) {
        SCOPED_TRACE(c.what);
        EventList events;
        ParamChanges changes;
        if (c.note) events.NoteOn(3, c.channel, 60, static_cast<float>(c.value));
        else changes.Add(c.id, 3, c.value);
        const size_t before = RecordLines(Record(), "midi").size();
        Process(32, &events, &changes);
        const auto midi = RecordLines(Record(), "midi");
        ASSERT_EQ(midi.size(), before + 1);
        EXPECT_EQ(midi.back().substr(0, 15), std::string("midi 3 ") + c.bytes) << midi.back();
    }
}

TEST_F(RecordingPlugin, EventsReachTheEngineInTimeOrderAndParametersBeforeTheBlock) {
    ASSERT_EQ(initialized, kResultOk);
    EventList events;
    events.NoteOn(20, 0, 64, 1.0f);
    ParamChanges changes;
    changes.Add(kFirstMidi + 1, 10, 1.0);  // modulation wheel at offset 10, and each move after it
    changes.Add(kFirstMidi + 1, 25, std::nan(""));  // left out
    changes.Add(kFirstMidi + 1, 40, 0.25);
    changes.Add(1, 0, 0.1);                // an engine parameter, twice: only the last counts
    changes.Add(1, 30, 0.9);
    Process(64, &events, &changes);
    const std::string record = Record();
    const auto midi = RecordLines(record, "midi");
    ASSERT_EQ(midi.size(), 3u);
    EXPECT_EQ(midi[0].substr(0, 17), "midi 10 B0 01 7F ");
    EXPECT_EQ(midi[1].substr(0, 17), "midi 20 90 40 7F ");
    EXPECT_EQ(midi[2].substr(0, 17), "midi 40 B0 01 20 ");
    EXPECT_EQ(controller->getParamNormalized(kFirstMidi + 1), 0.25) << "the wheel's last value";
    EXPECT_EQ(RecordLines(record, "param"), std::vector<std::string>{"param 1 0.9000"});
    EXPECT_LT(record.find("param 1 0.9000"), record.find("process 64"));

    // A block of no samples still delivers its events, and renders nothing.
    EventList late;
    late.NoteOn(0, 1, 65, 0.5f);
    Process(0, &late);
    const std::string after = Record();
    EXPECT_EQ(RecordLines(after, "midi").size(), 4u);
    EXPECT_EQ(RecordLines(after, "process").size(), 1u);
}

TEST_F(RecordingPlugin, AMonoHostOutputGetsBothEngineChannelsFolded) {
    ASSERT_EQ(initialized, kResultOk);
    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kMono};
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, two, 2), kResultFalse) << "the engine has one output bus";
    ASSERT_EQ(processor->setBusArrangements(nullptr, 0, &mono, 1), kResultOk);
    SpeakerArrangement arrangement = 0;
    ASSERT_EQ(processor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kMono);
    const auto left = Process(48, nullptr, nullptr, nullptr, 1);
    for (float v : left) ASSERT_FLOAT_EQ(v, 0.75f);  // (1 + 0.5) / 2
    EXPECT_NE(Record().find("process 48 channels 2"), std::string::npos);
}

TEST_F(RecordingPlugin, SongPositionRunsWhileStoppedAndRestartsWhenPlayingBegins) {
    ASSERT_EQ(initialized, kResultOk);
    ProcessContext context{};
    context.sampleRate = 44100.0;
    context.tempo = 120.0;
    Process(441, nullptr, nullptr, &context);  // stopped: 441 frames at 120 BPM = 0.02 quarter notes
    context.state = ProcessContext::kPlaying;
    Process(441, nullptr, nullptr, &context);  // playing begins
    Process(441, nullptr, nullptr, &context);
    const auto blocks = RecordLines(Record(), "process");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], "process 441 channels 2 ppq 0.0200 flags 1536");
    EXPECT_EQ(blocks[1], "process 441 channels 2 ppq 0.0000 flags 1026");
    EXPECT_EQ(blocks[2], "process 441 channels 2 ppq 0.0200 flags 1538");
}

// A VST 2 bank chunk ('CcnK', fxMagic, fxVersion) holding `data`.
std::string Bank(const char* fxMagic, uint32_t fxVersion, const std::string& data, uint32_t declaredSize = UINT32_MAX) {
    std::string b(160, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    std::memcpy(&b[0], "CcnK", 4);
    std::memcpy(&b[8], fxMagic, 4);
    put(20, fxVersion);
    put(156, declaredSize == UINT32_MAX ? static_cast<uint32_t>(data.size()) : declaredSize);
    return b + data;
}

std::string WrapperHeader(uint32_t headerSize, uint32_t version) {
    std::string h(8 + headerSize, '\0');
    std::memcpy(&h[0], "VstW", 4);
    h[7] = static_cast<char>(headerSize);
    h[11] = static_cast<char>(version);
    return h;
}

TEST_F(RecordingPlugin, StateLoadsEngineChunksAndVst2BanksAndRefusesBrokenOnes) {
    ASSERT_EQ(initialized, kResultOk);
    struct Case {
        const char* what;
        std::string stream;
        tresult result;
        const char* reachesEngine;  // the setchunk line, or null
        const char* message;        // on the error stream, or null
    } cases[] = {
        {"an engine chunk", "state text", kResultOk, "setchunk 10 state text", nullptr},
        {"a bank from offset 160", Bank("FBCh", 1, "bank one"), kResultOk, "setchunk 8 bank one", nullptr},
        {"a FxBk bank, version 2", Bank("FxBk", 2, "bank two"), kResultOk, "setchunk 8 bank two", nullptr},
        {"a wrapped bank from offset 176", WrapperHeader(8, 1) + Bank("FBCh", 1, "wrapped"), kResultOk,
         "setchunk 7 wrapped", nullptr},
        {"fxVersion 3", Bank("FBCh", 3, "v3"), kResultFalse, nullptr, "Wrong fxVersion 3.\n"},
        {"a program chunk", Bank("FPCh", 1, "program"), kResultFalse, nullptr, "Wrong fxMagic.\n"},
        {"a wrapper header of version 2", WrapperHeader(8, 2) + Bank("FBCh", 1, "v2 header"), kResultFalse, nullptr,
         nullptr},
        {"a chunk size past the end", Bank("FBCh", 1, "short", 4096), kResultFalse, nullptr, nullptr},
        {"a chunk size that overflows", Bank("FBCh", 1, "huge", 0xFFFFFFF0u), kResultFalse, nullptr, nullptr},
        {"a header shorter than a bank", std::string("CcnK\0\0\0\0FBCh", 12), kResultFalse, nullptr, nullptr},
        {"a wrapper header past the end", WrapperHeader(8, 1).substr(0, 12) + std::string("\0\0\0\xff", 4),
         kResultFalse, nullptr, nullptr},
        {"a chunk the engine rejects", "reject this", kResultFalse, nullptr, nullptr},
        {"a bank the engine rejects", Bank("FBCh", 1, "reject me"), kResultFalse, nullptr, nullptr},
        {"a VST 3 preset", "VST3 preset bytes", kResultFalse, nullptr, "Loading vst2 preset in vst3 not supported.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = RecordLines(Record(), "setchunk").size();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SetState(c.stream), c.result);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        const auto chunks = RecordLines(Record(), "setchunk");
        if (c.reachesEngine) {
            ASSERT_EQ(chunks.size(), before + 1);
            EXPECT_EQ(chunks.back(), c.reachesEngine);
        } else {
            EXPECT_EQ(chunks.size(), before);
        }
        if (c.message) {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        }
    }
    MemoryStream empty;
    EXPECT_EQ(component->setState(&empty), kResultFalse);
    EXPECT_EQ(component->setState(nullptr), kResultFalse);
}

TEST_F(RecordingPlugin, StateRoundTripsThroughANewInstance) {
    ASSERT_EQ(initialized, kResultOk);
    MemoryStream saved;
    ASSERT_EQ(component->getState(&saved), kResultOk);
    IComponent* other = module->Create();
    TestHostApplication host2;
    ASSERT_EQ(other->initialize(&host2), kResultOk);
    saved.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(other->setState(&saved), kResultOk);
    MemoryStream reread;
    ASSERT_EQ(other->getState(&reread), kResultOk);
    const std::string text = StreamText(saved);
    EXPECT_NE(StreamText(reread).find("setchunk " + std::to_string(text.size()) + " " + text), std::string::npos);
    other->terminate();
    other->release();
}

// A host frame that takes every resize, or none.
class Frame : public HostObject<IPlugFrame> {
public:
    bool accept = true;
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override {
        if (accept) view->onSize(rect);
        return accept ? kResultOk : kResultFalse;
    }
};

class Handler : public HostObject<IComponentHandler> {
public:
    std::vector<std::string> calls;
    tresult PLUGIN_API beginEdit(ParamID id) override { return Note("begin", id, 0); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { return Note("perform", id, v); }
    tresult PLUGIN_API endEdit(ParamID id) override { return Note("end", id, 0); }
    tresult PLUGIN_API restartComponent(int32 flags) override { return Note("restart", 0, flags); }
    tresult Note(const char* what, ParamID id, double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %.3f", what, id, v);
        calls.push_back(text);
        return kResultOk;
    }
};

TEST_F(RecordingPlugin, EditorViewSizesFromTheEngineAndRelaysResizesAndAutomation) {
    ASSERT_EQ(initialized, kResultOk);
    EXPECT_EQ(controller->createView("other"), nullptr);
    IPlugView* view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("QVN VST3 ERROR: Unsupported platform type HWND"),
              std::string::npos);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kInvalidArgument);

    ViewRect rect;
    ASSERT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.getWidth(), 400);
    EXPECT_EQ(rect.getHeight(), 300);
    EXPECT_EQ(view->onSize(&rect), kResultFalse) << "only answers inside the engine's own resize";
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kInvalidArgument);

    Handler handler;
    Frame frame;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    EXPECT_EQ(view->onKeyDown('r', 0, 0), kResultTrue);
    frame.accept = false;
    view->onKeyDown('r', 0, 0);
    EXPECT_EQ(RecordLines(Record(), "resize"), (std::vector<std::string>{"resize 1", "resize 0"}));
    view->onKeyDown('a', 0, 0);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 1 0.000", "perform 1 0.875", "end 1 0.000"}));

    // A view the host keeps past terminate finds no engine and does no harm.
    view->setFrame(nullptr);
    controller->setComponentHandler(nullptr);
    component->setActive(false);
    component->terminate();
    EXPECT_EQ(view->getSize(&rect), kResultFalse);
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

// The engine's display refresh and its edits reach the host's component
// handler only in one of the host's turns, a call of the edit controller or
// of the view: inside setState and setActive (the host's own state transfer
// and activation, no turns) nothing is called. The refresh waits for the
// host's next turn, which restarts the component once; an edit made outside
// a turn reaches the host as the value the next block reports. The engine
// always hears that its refresh was taken.
TEST_F(RecordingPlugin, RefreshesAndEditsReachTheHostOnlyInItsTurns) {
    ASSERT_EQ(initialized, kResultOk);
    Handler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    EXPECT_EQ(SetState("press u"), kResultOk);  // inside setState
    EXPECT_EQ(SetState("press m"), kResultOk);
    component->setActive(false);  // inside setActive, twice
    component->setActive(true);
    EXPECT_EQ(SetState("press a"), kResultOk);  // an edit of parameter 1, inside setState
    EXPECT_TRUE(handler.calls.empty()) << handler.calls[0];
    EXPECT_EQ(RecordLines(Record(), "display"), (std::vector<std::string>(3, "display 1")));

    // The edit went to no handler: the next block (on another thread, as a
    // host's audio thread) reports the value.
    auto block = [&] {
        ParamChanges reported;
        std::thread([&] {
            ParamChanges none;
            RenderBlock(processor, none, &reported);
        }).join();
        std::vector<std::string> values;
        for (auto& q : reported.queues)
            for (auto& [offset, v] : q->points) values.push_back(std::to_string(q->id) + " " + std::to_string(v));
        return values;
    };
    EXPECT_EQ(block(), (std::vector<std::string>{"1 0.875000"}));

    const std::string restart = "restart 0 " + std::to_string(kParamValuesChanged) + ".000";
    controller->getParameterCount();  // the host's next turn
    EXPECT_EQ(handler.calls, (std::vector<std::string>{restart}));
    controller->getParameterCount();
    EXPECT_EQ(handler.calls.size(), 1u) << "one restart for what waited";

    handler.calls.clear();
    IPlugView* view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    view->onKeyDown('u', 0, 0);  // in a turn: at once
    view->onKeyDown('a', 0, 0);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{restart, "begin 1 0.000", "perform 1 0.875", "end 1 0.000"}));
    EXPECT_TRUE(block().empty()) << "reported what the host's own handler heard";
    view->release();
    controller->setComponentHandler(nullptr);
}

// The editor's own edits are the plug-in's own moves, which the host answers
// as it answers a learned move's edits: the echo of an edit the editor has
// moved on from, with the next block or written back through
// setParamNormalized, does not step its knob back; a value of the host's own
// is applied.
TEST_F(RecordingPlugin, TheHostsAnswerToAnEditOfTheEditorsNeverStepsItBack) {
    ASSERT_EQ(initialized, kResultOk);
    Handler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    IPlugView* view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    const AtScopeEnd released([&] { view->release(); });
    view->onKeyDown('a', 0, 0);  // the editor sets parameter 1 to 0.875
    view->onKeyDown('b', 0, 0);  // and moves it on to 0.125
    view->onKeyDown('e', 0, 0);
    ASSERT_EQ(handler.calls, (std::vector<std::string>{"begin 1 0.000", "perform 1 0.875", "end 1 0.000",
                                                       "begin 1 0.000", "perform 1 0.125", "end 1 0.000"}));
    ParamChanges echo;
    echo.Add(1, 0, 0.875);
    std::thread([&] { RenderBlock(processor, echo); }).join();
    EXPECT_FLOAT_EQ(controller->getParamNormalized(1), 0.125f) << "the echo with the block stepped the knob back";
    EXPECT_EQ(controller->setParamNormalized(1, 0.875), kResultOk);
    EXPECT_FLOAT_EQ(controller->getParamNormalized(1), 0.125f) << "the write-back stepped the knob back";
    EXPECT_EQ(controller->setParamNormalized(1, 0.3), kResultOk);
    EXPECT_FLOAT_EQ(controller->getParamNormalized(1), 0.3f) << "the host's own value was dropped";
}

// The recording engine with controller 1 learned on parameter 1, in a host
// whose handler offers its run loop.
class LearningRecordingPlugin : public RecordingPlugin {
protected:
    ScopedEnv learns{"XJ3_RECORDING_ENGINE_LEARNS", "1"};
};

class RunLoopHandler : public Handler {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            loop.addRef();
            *obj = &loop;
            return kResultOk;
        }
        return Handler::queryInterface(iid, obj);
    }
    RunLoop loop;
};

// A learned move goes to the host as a gesture of the plug-in's own in the
// host's turns; the editor's touch takes it over (the plug-in's gesture
// ends before the editor's begins, and moves during the touch are edits
// inside it, with no begin or end of the plug-in's); and an open gesture
// ends when the host replaces or clears its handler, deactivates, loads a
// state or terminates, on the handler that heard it begin, with the
// engine's value then and endEdit (a state, which disowned the move first,
// with endEdit alone: the value from before it would come back after the
// host read the state's values, and stand). A block of no
// frames from the host's interface thread (a flush) leaves it a thread of
// turns.
TEST_F(LearningRecordingPlugin, LearnedMovesAreGesturesThatTheEditorsTouchTakesOverAndThatAlwaysEnd) {
    ASSERT_EQ(initialized, kResultOk);
    auto block = [&](int controller) {
        std::thread([&] {
            ParamChanges changes;
            changes.Add(kFirstMidi + 1, 0, controller / 127.0);
            Process(512, nullptr, &changes);
        }).join();
    };
    // As the handler writes it.
    auto value = [](int controller) {
        char text[16];
        std::snprintf(text, sizeof text, "%.3f", controller / 127.0f);
        return std::string(text);
    };
    RunLoopHandler handler, next;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    ASSERT_EQ(handler.loop.timers.size(), 1u) << "no timer on the handler's run loop";
    handler.loop.Turn();  // the first tick: from it on, learned moves wait for the turns

    block(64);
    ParamChanges flush;
    flush.Add(kFirstMidi + 1, 0, 70 / 127.0);
    Process(0, nullptr, &flush);  // on the host's interface thread
    handler.loop.Turn();
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 1 0.000", "perform 1 " + value(70)}));
    block(72);
    handler.loop.Turn();
    EXPECT_EQ(Last(handler.calls), "perform 1 " + value(72)) << "no edit in the turn after the flush";

    handler.calls.clear();
    IPlugView* view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    view->onKeyDown('b', 0, 0);
    block(80);
    handler.loop.Turn();
    view->onKeyDown('e', 0, 0);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"perform 1 " + value(72), "end 1 0.000", "begin 1 0.000",
                                                       "perform 1 " + value(80), "perform 1 0.125", "end 1 0.000"}));
    view->release();

    struct End {
        const char* what;
        std::function<void()> act;
        bool tellsTheValue = true;
    };
    const End ends[] = {
        {"the handler replaced", [&] { controller->setComponentHandler(&next); }},
        {"the handler cleared", [&] { controller->setComponentHandler(nullptr); }},
        {"deactivated", [&] { component->setActive(false); }},
        {"a state loaded", [&] { SetState("state"); }, false},
        {"terminated", [&] { component->terminate(); }},
    };
    // The plug-in's timer stays on the run loop it found first.
    int controllerValue = 90;
    for (const End& e : ends) {
        SCOPED_TRACE(e.what);
        RunLoopHandler own;
        const AtScopeEnd cleared([&] { controller->setComponentHandler(nullptr); });
        controller->setComponentHandler(&own);
        component->setActive(true);
        block(++controllerValue);
        handler.loop.Turn();
        ASSERT_EQ(own.calls, (std::vector<std::string>{"begin 1 0.000", "perform 1 " + value(controllerValue)}));
        e.act();
        std::vector<std::string> expected{"begin 1 0.000", "perform 1 " + value(controllerValue)};
        if (e.tellsTheValue) expected.push_back("perform 1 " + value(controllerValue));
        expected.push_back("end 1 0.000");
        EXPECT_EQ(own.calls, expected) << "the gesture did not end on its handler";
    }
}

// A handler that records each call with its thread and time, counts calls
// made inside another of its calls on the same thread, and may act inside
// its edits (the host replacing its handler, terminating, reading a value)
// or throw from performEdit. Calls may come from any thread. Where asked,
// it offers IComponentHandler2 too, whose setDirty it records as "dirty",
// and reads values inside every restart, as a host does (inRestart).
class ActingHandler : public HostObject<IComponentHandler> {
public:
    using Clock = std::chrono::steady_clock;
    struct Heard {
        std::string call;
        std::thread::id thread;
        Clock::time_point at;
    };
    explicit ActingHandler(bool offersRunLoop = true, bool offersDirty = false)
        : offersRunLoop_(offersRunLoop), offersDirty_(offersDirty), dirty_(*this) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (offersRunLoop_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            loop.addRef();
            *obj = &loop;
            return kResultOk;
        }
        if (offersDirty_ && FUnknownPrivate::iidEqual(iid, IComponentHandler2::iid)) {
            dirty_.addRef();
            *obj = &dirty_;
            return kResultOk;
        }
        return HostObject<IComponentHandler>::queryInterface(iid, obj);
    }
    tresult PLUGIN_API beginEdit(ParamID id) override { return Call("begin", id, 0); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { return Call("perform", id, v); }
    tresult PLUGIN_API endEdit(ParamID id) override { return Call("end", id, 0); }
    tresult PLUGIN_API restartComponent(int32) override {
        const tresult result = Call("restart", 0, 0);
        if (inRestart) inRestart();
        return result;
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> calls;
        for (const Heard& h : heard_) calls.push_back(h.call);
        return calls;
    }
    std::vector<Heard> AllHeard() {
        std::lock_guard<std::mutex> hold(mutex_);
        return heard_;
    }
    // Once, inside the first call of this kind ("begin", "perform").
    std::string actInside;
    std::function<void()> act;
    // Inside every restart, after it is recorded.
    std::function<void()> inRestart;
    bool throwFromPerform = false;
    std::atomic<int> nested{0};
    RunLoop loop;

private:
    class Dirty : public HostObject<IComponentHandler2> {
    public:
        explicit Dirty(ActingHandler& owner) : owner_(owner) {}
        tresult PLUGIN_API setDirty(TBool state) override { return owner_.Call("dirty", 0, state ? 1 : 0); }
        tresult PLUGIN_API requestOpenEditor(FIDString) override { return kResultFalse; }
        tresult PLUGIN_API startGroupEdit() override { return kNotImplemented; }
        tresult PLUGIN_API finishGroupEdit() override { return kNotImplemented; }

    private:
        ActingHandler& owner_;
    };
    tresult Call(const char* what, ParamID id, double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %.3f", what, id, v);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            heard_.push_back({text, std::this_thread::get_id(), Clock::now()});
        }
        thread_local int depth = 0;
        if (depth > 0) ++nested;
        ++depth;
        if (act && actInside == what) std::exchange(act, nullptr)();
        --depth;
        if (throwFromPerform && std::string(what) == "perform") throw std::runtime_error("the host's performEdit failed");
        return kResultOk;
    }
    bool offersRunLoop_;
    bool offersDirty_;
    Dirty dirty_;
    std::mutex mutex_;
    std::vector<Heard> heard_;
};

// The learning engine's controller 1 at `value` (and controller 2, a
// script's move, when given) in one block of 512 frames on a thread of its
// own, as a host's audio thread renders it; what the block reported.
std::vector<std::string> LearnedBlock(IAudioProcessor* processor, int value, int script = -1, ParamChanges* extra = nullptr) {
    std::vector<std::string> reported;
    std::thread([&] {
        ParamChanges changes, out;
        if (value >= 0) changes.Add(kFirstMidi + 1, 0, value / 127.0);
        if (script >= 0) changes.Add(kFirstMidi + 2, 0, script / 127.0);
        if (extra)
            for (auto& q : extra->queues)
                for (auto& [offset, v] : q->points) changes.Add(q->id, offset, v);
        RenderBlock(processor, changes, &out);
        for (auto& q : out.queues)
            for (auto& [offset, v] : q->points) {
                char text[32];
                std::snprintf(text, sizeof text, "%u %.3f", q->id, v);
                reported.push_back(text);
            }
    }).join();
    return reported;
}

// An edit of parameter 1 at a controller value, and a reported value, as
// the handler and LearnedBlock write them.
std::string Edit(const char* what, int value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s 1 %.3f", what, value / 127.0f);
    return text;
}
std::string Reported(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "1 %.3f", value / 127.0f);
    return text;
}

// With turns, a learned move waits for the turn that sends it as an edit,
// and the block leaves it out of its output changes; one no turn has taken
// within 60 ms of the block that marked it (and two blocks: at 512 frames
// and 44.1 kHz, the sixth block after it) is reported there too, and the
// next turn still sends it.
TEST_F(LearningRecordingPlugin, ALearnedMoveGoesIntoTheOutputChangesOnlyWhenNoTurnTookIt) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();
    EXPECT_TRUE(LearnedBlock(processor, 64).empty());
    handler.loop.Turn();
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64)}));
    EXPECT_TRUE(LearnedBlock(processor, 65).empty()) << "marked";
    for (int value = 66; value <= 70; ++value)
        EXPECT_TRUE(LearnedBlock(processor, value).empty()) << "within 60 ms: block " << value - 65 << " after";
    EXPECT_EQ(LearnedBlock(processor, 71), std::vector<std::string>{Reported(71)}) << "the sixth block after";
    EXPECT_TRUE(LearnedBlock(processor, -1).empty()) << "reported once";
    handler.loop.Turn();
    EXPECT_EQ(Last(handler.Calls()), Edit("perform", 71)) << "still sent as an edit";
}


// A top-level window of the host's on the X display: the parent it gives an editor.
struct HostWindow {
    Display* display = nullptr;
    ::Window window = 0;
    HostWindow() {
        if (!EnsureDisplay() || !(display = XOpenDisplay(nullptr))) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
        XSync(display, False);
    }
    ~HostWindow() {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

// The plug-in's editor view in the host's window, on a frame whose run loop
// the view's tick is the one timer of; null (with the failure said) when
// that cannot be had. The caller releases it.
IPlugView* TickingView(IEditController* controller, HostWindow& window, RunLoopFrame& frame, RunLoop& frameLoop) {
    if (!window.display) {
        ADD_FAILURE() << "no X display and no Xvfb";
        return nullptr;
    }
    IPlugView* view = controller->createView(ViewType::kEditor);
    const bool ticking =
        view && view->setFrame(&frame) == kResultOk &&
        view->attached(reinterpret_cast<void*>(window.window), kPlatformTypeX11EmbedWindowID) == kResultOk &&
        frameLoop.timers.size() == 1u;
    if (ticking) return view;
    ADD_FAILURE() << "the editor's view was not made, attached, or ticking on its frame's run loop";
    if (view) view->release();
    return nullptr;
}

// Hosts of every shape hear a learned move: one whose run loop turns on the
// thread that renders (a simple host), or whose timer never fires, gets it
// in the blocks' output changes by the second block after the move; one
// whose editor view ticks on its frame's run loop (and no other run loop)
// gets it as edits on that thread.
TEST_F(LearningRecordingPlugin, EveryShapeOfHostHearsALearnedMove) {
    ASSERT_EQ(initialized, kResultOk);
    enum class Loop { kTurnsWhereItRenders, kNeverFires, kViewsTickOnly };
    struct Shape {
        const char* what;
        Loop loop;
    };
    const Shape shapes[] = {
        {"the run loop turns on the thread that renders", Loop::kTurnsWhereItRenders},
        {"a timer that never fires", Loop::kNeverFires},
        {"only the view's tick on its frame's run loop", Loop::kViewsTickOnly},
    };
    HostWindow window;
    for (const Shape& shape : shapes) std::thread([&] {
        SCOPED_TRACE(shape.what);
        Close();
        Open();
        ASSERT_EQ(initialized, kResultOk);
        ActingHandler handler(shape.loop != Loop::kViewsTickOnly);
        RunLoop frameLoop;
        RunLoopFrame frame(frameLoop);
        const AtScopeEnd closing([&] { Close(); });
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
        IPlugView* view = nullptr;
        if (shape.loop == Loop::kViewsTickOnly) {
            ASSERT_NE(view = TickingView(controller, window, frame, frameLoop), nullptr);
            frameLoop.Turn();  // the view's first tick: moves wait for its turns from it on
        }
        int firstReport = -1;
        for (int b = 0; b < 6; ++b) {
            std::vector<std::string> reported;
            if (shape.loop == Loop::kTurnsWhereItRenders) {
                // This thread renders, and then its run loop turns.
                ParamChanges changes, out;
                changes.Add(kFirstMidi + 1, 0, (40 + b) / 127.0);
                RenderBlock(processor, changes, &out);
                for (auto& q : out.queues)
                    if (q->id == 1) reported.push_back(Reported(40 + b));
                handler.loop.Turn();
            } else {
                reported = LearnedBlock(processor, 40 + b);
                frameLoop.Turn();
            }
            if (firstReport < 0 && !reported.empty()) firstReport = b;
        }
        const auto heard = handler.AllHeard();
        const auto edits = std::count_if(heard.begin(), heard.end(), [](const auto& h) {
            return h.call.rfind("perform", 0) == 0;
        });
        if (shape.loop == Loop::kViewsTickOnly) {
            EXPECT_GT(edits, 0) << "the view's ticks gave no turn";
            EXPECT_EQ(firstReport, -1) << "reported what the edits told";
            for (const auto& h : heard) EXPECT_EQ(h.thread, std::this_thread::get_id()) << h.call;
            view->removed();
            view->setFrame(nullptr);
            view->release();
        } else {
            EXPECT_EQ(edits, 0);
            EXPECT_GE(firstReport, 0) << "the move never reached the host";
            EXPECT_LE(firstReport, 2) << "reported later than the second block after the move";
        }
    }).join();
}

// A handler whose performEdit throws every time stops nothing: the host's
// call that gave the turn answers as it would (the engine's value), every
// gesture still ends, and clearing the handler, deactivating and
// terminating do what they do, after which no call reaches the handler.
TEST_F(LearningRecordingPlugin, AHandlerWhosePerformEditAlwaysThrowsStopsNothing) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    const AtScopeEnd closing([&] { Close(); });
    handler.throwFromPerform = true;
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();  // the first tick
    ::testing::internal::CaptureStderr();
    LearnedBlock(processor, 64);
    EXPECT_FLOAT_EQ(controller->getParamNormalized(1), 64 / 127.0f) << "the turn's throw became the call's answer";
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64)}));
    EXPECT_EQ(controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64), Edit("perform", 64),
                                                         "end 1 0.000"}))
        << "the gesture did not end";
    EXPECT_EQ(handler.refs.load(), 1) << "the handler was kept";
    LearnedBlock(processor, 70);
    controller->getParamNormalized(1);
    EXPECT_EQ(handler.Calls().size(), 4u) << "a call after the host cleared the handler";
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    LearnedBlock(processor, 72);
    handler.loop.Turn();
    EXPECT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Last(handler.Calls()), "end 1 0.000");
    EXPECT_EQ(handler.refs.load(), 1) << "terminate kept the handler";
}

// The host replacing or clearing its handler, or terminating, from inside
// the plug-in's own beginEdit or performEdit: the gesture ends on the handler
// that heard it begin, from inside that call, and the pass stops there: no
// call reaches the old handler after the host's act, the new one hears no
// end without a begin, and a terminated plug-in calls nothing.
TEST_F(LearningRecordingPlugin, AHostThatReplacesOrTerminatesInsideAnEditEndsTheGestureWhereItBegan) {
    ASSERT_EQ(initialized, kResultOk);
    Close();
    enum class Act { kReplace, kClear, kTerminate };
    struct Case {
        const char* what;
        const char* inside;
        Act act;
    };
    const Case cases[] = {
        {"replaced inside beginEdit", "begin", Act::kReplace},
        {"replaced inside performEdit", "perform", Act::kReplace},
        {"cleared inside beginEdit", "begin", Act::kClear},
        {"cleared inside performEdit", "perform", Act::kClear},
        {"terminated inside beginEdit", "begin", Act::kTerminate},
        {"terminated inside performEdit", "perform", Act::kTerminate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        ASSERT_EQ(initialized, kResultOk);
        size_t heardBeforeTheAct = 0;
        ActingHandler old, next(false);
        const AtScopeEnd closing([&] { Close(); });  // while the handlers live
        old.actInside = c.inside;
        old.act = [&] {
            heardBeforeTheAct = old.Calls().size();
            if (c.act == Act::kTerminate) component->terminate();
            else controller->setComponentHandler(c.act == Act::kReplace ? &next : nullptr);
        };
        ASSERT_EQ(controller->setComponentHandler(&old), kResultOk);
        old.loop.Turn();  // the first tick
        LearnedBlock(processor, 64);
        old.loop.Turn();
        const auto calls = old.Calls();
        ASSERT_GT(heardBeforeTheAct, 0u) << "the host never acted";
        // Inside the act the gesture ended on the old handler, and nothing after.
        EXPECT_EQ(calls.back(), "end 1 0.000");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "begin 1 0.000"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "end 1 0.000"), 1);
        if (c.act == Act::kReplace) {
            EXPECT_TRUE(next.Calls().empty()) << next.Calls().front();
            LearnedBlock(processor, 70);
            old.loop.Turn();
            EXPECT_EQ(next.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 70)}));
            EXPECT_EQ(old.Calls(), calls);
        }
    }
}

// A gesture the host ends inside its own beginEdit (it replaces or clears
// its handler there) tells nothing before its closing edit: that edit tells
// the step the gesture began for, and is its first edit, so the step's
// window ends with it and the two blocks after it. The host's own value
// from before the step, sent in the block right after, is still taken for
// its older value; five blocks later it is applied, as any value of its own.
TEST_F(LearningRecordingPlugin, AGestureEndedInsideItsBeginEditEndsItsStepsWindow) {
    ASSERT_EQ(initialized, kResultOk);
    Close();
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced inside beginEdit" : "cleared inside beginEdit");
        Open();
        ASSERT_EQ(initialized, kResultOk);
        ActingHandler old, next(false);
        const AtScopeEnd closing([&] { Close(); });  // while the handlers live
        old.actInside = "begin";
        old.act = [&] { controller->setComponentHandler(replace ? &next : nullptr); };
        ASSERT_EQ(controller->setComponentHandler(&old), kResultOk);
        old.loop.Turn();  // the first tick
        const ParamValue before = controller->getParamNormalized(1);
        ASSERT_NE(before, 64 / 127.0f);
        LearnedBlock(processor, 64);
        old.loop.Turn();
        ASSERT_EQ(old.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64), "end 1 0.000"}));
        ParamChanges own;
        own.Add(1, 0, before);
        LearnedBlock(processor, -1, -1, &own);
        EXPECT_EQ(controller->getParamNormalized(1), 64 / 127.0f) << "the step's window ended with no edit";
        for (int i = 0; i < 5; ++i) LearnedBlock(processor, -1);
        LearnedBlock(processor, -1, -1, &own);
        EXPECT_EQ(controller->getParamNormalized(1), before) << "the host's own value, five blocks later";
    }
}

// Only the thread the host's run loop ticks on is a turn once it has ticked:
// a second host thread that calls the edit controller while a move waits
// (Ardour converts values on its butler thread at a transport stop), and a
// thread that calls it before it renders its first block (Ardour's process
// threads), send nothing to the handler; the next tick does.
TEST_F(LearningRecordingPlugin, OnlyTheThreadOfTheRunLoopsTicksCallsTheHandler) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();
    struct Row {
        const char* what;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"another host thread converts a value", [&] { controller->plainParamToNormalized(1, 0.25); }},
        {"a thread converts a value and then renders its first block",
         [&] {
             controller->plainParamToNormalized(1, 0.25);
             ParamChanges none;
             RenderBlock(processor, none);
         }},
    };
    int value = 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = handler.Calls().size();
        LearnedBlock(processor, ++value);
        std::thread(row.call).join();
        EXPECT_EQ(handler.Calls().size(), before) << handler.Calls().back();
        handler.loop.Turn();
        EXPECT_EQ(Last(handler.Calls()), Edit("perform", value)) << "the tick sent nothing";
    }
    for (const auto& h : handler.AllHeard()) EXPECT_EQ(h.thread, std::this_thread::get_id()) << h.call;
}

// The learning engine's sweep on a host's audio thread of its own, one
// block of 512 frames per period (a move in each), until stopped: what each
// block reported of parameter 1, and whether it ran whole before `ticked`.
// Each block holds the host's process lock (ProcessLock), which a host holds
// through its setState (Ardour does), so no block runs during a load.
class Sweep {
public:
    struct Block {
        int value;
        bool beforeTick;
        std::vector<double> reported;
    };
    Sweep(IAudioProcessor* processor, const std::atomic<bool>& ticked)
        : thread_([this, processor, &ticked] {
              for (int n = 0; !stop_; ++n) {
                  const int value = 20 + n % 100;
                  const bool before = !ticked;
                  ParamChanges changes, out;
                  changes.Add(kFirstMidi + 1, 0, value / 127.0);
                  {
                      const std::lock_guard<std::mutex> hold(processLock_);
                      RenderBlock(processor, changes, &out);
                  }
                  Block b{value, before && !ticked, {}};
                  for (auto& q : out.queues)
                      if (q->id == 1)
                          for (auto& point : q->points) b.reported.push_back(point.second);
                  {
                      const std::lock_guard<std::mutex> hold(blocksLock_);
                      blocks_.push_back(std::move(b));
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(11));
              }
          }) {}
    ~Sweep() { Stop(); }
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;
    // The blocks, once the sweep has stopped.
    const std::vector<Block>& Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return blocks_;
    }
    std::mutex& ProcessLock() { return processLock_; }
    // How many blocks have rendered so far.
    size_t Rendered() {
        const std::lock_guard<std::mutex> hold(blocksLock_);
        return blocks_.size();
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex processLock_;
    std::mutex blocksLock_;
    std::vector<Block> blocks_;
    std::thread thread_;
};

// The calls the handler heard on any thread but this one, listed.
std::string CallsOffThisThread(ActingHandler& handler, int& count) {
    std::string list;
    count = 0;
    for (const auto& h : handler.AllHeard())
        if (h.thread != std::this_thread::get_id() && ++count <= 5) list += h.call + "; ";
    return list;
}

// From the registration of the plug-in's timer on, the thread its ticks name
// alone calls the handler, and none does before the first tick: a host
// thread that calls the edit controller meanwhile (Ardour converts a playing
// lane's value on the thread that then runs the block, and its graph may run
// the track on a worker that has not rendered this plug-in yet) gets no
// call, though moves and a restart wait. Until the run loop has turned, the
// blocks report a learned sweep in their output changes at once; from the
// first tick on (a busy interface thread delays it) its turns tell it. The
// wrapper's clock is held (its test copy): the first tick comes at the row's
// time after the registration on that clock, once the sweep has rendered
// blocks enough before it, however slowly the machine renders them.
TEST_F(LearningRecordingPlugin, BeforeTheRunLoopsFirstTickNoThreadCallsTheHandler) {
    struct Row {
        const char* what;
        std::chrono::milliseconds firstTick;  // after the timer's registration
        bool reads;                           // the other thread reads values, else it converts them
    };
    const Row rows[] = {
        {"a thread converts values every 2 ms, the first tick 300 ms after the registration",
         std::chrono::milliseconds(300), false},
        {"a thread reads values every 2 ms, the first tick 300 ms after", std::chrono::milliseconds(300), true},
        {"a thread converts values, the first tick 800 ms after", std::chrono::milliseconds(800), false},
        {"a thread reads values, the first tick 800 ms after", std::chrono::milliseconds(800), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Close();
        Open(XJ3_RECORDING_ENGINE, XJ3_VST3_SEAMS_MODULE);
        ASSERT_EQ(initialized, kResultOk);
        ActingHandler handler(true, true);
        xj3seam::HeldClock clock;
        std::atomic<bool> ticked{false}, stop{false};
        std::unique_ptr<Sweep> sweep;
        std::thread other;
        const AtScopeEnd closing([&] {
            stop = true;
            if (other.joinable()) other.join();
            sweep.reset();
            Close();
        });
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
        ASSERT_EQ(handler.loop.timers.size(), 1u) << "no timer on the handler's run loop";
        sweep = std::make_unique<Sweep>(processor, ticked);
        other = std::thread([&] {
            while (!stop) {
                if (row.reads) controller->getParamNormalized(1);
                else controller->plainParamToNormalized(1, 0.25);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        ASSERT_TRUE(WaitUntil("the sweep has rendered 12 blocks", [&] { return sweep->Rendered() >= 12; }));
        clock.Advance(row.firstTick);
        ticked = true;
        for (int t = 0; t < 8; ++t) {
            handler.loop.Turn();
            // The sweep goes on between two turns: two blocks, 30 ms.
            const size_t rendered = sweep->Rendered();
            ASSERT_TRUE(WaitUntil("two more blocks", [&] { return sweep->Rendered() >= rendered + 2; }));
            clock.Advance(std::chrono::milliseconds(30));
        }
        const std::vector<Sweep::Block> blocks = sweep->Stop();
        stop = true;
        other.join();
        handler.loop.Turn();

        int offTick = 0;
        const std::string calls = CallsOffThisThread(handler, offTick);
        EXPECT_EQ(offTick, 0) << "calls of the handler off the tick's thread: " << calls;
        int before = 0, unreported = 0;
        for (const Sweep::Block& b : blocks) {
            if (!b.beforeTick) continue;
            ++before;
            if (b.reported.empty() || static_cast<float>(b.reported.back()) != b.value / 127.0f) ++unreported;
        }
        EXPECT_GE(before, 10) << "too few blocks before the first tick";
        EXPECT_EQ(unreported, 0) << "of " << before << " blocks before the first tick, these held their move "
                                 << "for a turn that no thread could give";
        const auto heard = handler.Calls();
        EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const std::string& c) { return c.rfind("perform", 0) == 0; }))
            << "the ticks told none of the sweep";
    }
}

// A host whose run loop never ticks (its timer never fires) is one with no
// run loop once a second has passed since the registration (kNoTurnFor):
// its calls are turns again, every one, on any thread of its own. Before,
// none is.
TEST_F(LearningRecordingPlugin, ARunLoopThatNeverTicksLeavesTheHostsCallsTurnsAfterASecond) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);  // a timer that will never fire
    LearnedBlock(processor, -1, 20);  // a script's move, whose refresh waits for a turn
    controller->getParameterCount();
    EXPECT_TRUE(handler.Calls().empty()) << handler.Calls().front() << ", before the first tick was awaited for long";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the plug-in's kNoTurnFor, and some
    controller->getParameterCount();
    EXPECT_EQ(handler.Calls(), std::vector<std::string>{"restart 0 0.000"});
    for (int script = 21; script < 24; ++script) {
        LearnedBlock(processor, -1, script);
        controller->getParameterCount();
    }
    EXPECT_EQ(handler.Calls().size(), 4u) << "a call of the host's was no turn";
}

// While the host's run loop ticks, its thread alone calls the handler: a
// state loaded from the host's interface thread (its preset menu) while a
// learned sweep runs asks for a refresh inside the host's own setState (no
// turn); the restart and the notice that the project changed wait for the
// next tick, and none comes from a thread of the plug-in's own.
TEST_F(LearningRecordingPlugin, AStateLoadedWhileTheRunLoopTicksLeavesTheRestartAndTheNoticeToTheTick) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler(true, true);
    // A host that reads the values again in a restart.
    handler.inRestart = [&] {
        for (ParamID i = 0; i < kEngineParams; ++i) controller->getParamNormalized(i);
    };
    std::atomic<bool> ticked{true};
    std::unique_ptr<Sweep> sweep;
    const AtScopeEnd closing([&] {
        sweep.reset();
        Close();
    });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();  // the first tick
    sweep = std::make_unique<Sweep>(processor, ticked);
    std::vector<ActingHandler::Clock::time_point> loads;
    for (int t = 0; t < 40; ++t) {
        handler.loop.Turn();
        // A state whose load moves parameter 2 (as a preset does) and asks
        // for a refresh.
        if (t % 8 == 4) {
            const std::lock_guard<std::mutex> hold(sweep->ProcessLock());
            EXPECT_EQ(SetState("press s"), kResultOk);
            loads.push_back(ActingHandler::Clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    sweep->Stop();
    handler.loop.Turn();

    int offTick = 0;
    const std::string calls = CallsOffThisThread(handler, offTick);
    EXPECT_EQ(offTick, 0) << "calls of the handler off the tick's thread: " << calls;
    const auto heard = handler.AllHeard();
    for (size_t i = 0; i < loads.size(); ++i) {
        SCOPED_TRACE("load " + std::to_string(i + 1));
        const auto until = i + 1 < loads.size() ? loads[i + 1] : ActingHandler::Clock::time_point::max();
        auto after = [&](const char* what) {
            return std::any_of(heard.begin(), heard.end(), [&](const ActingHandler::Heard& h) {
                return h.call.rfind(what, 0) == 0 && h.at > loads[i] && h.at < until &&
                       h.thread == std::this_thread::get_id();
            });
        };
        EXPECT_TRUE(after("restart")) << "no tick restarted for the state's values";
        EXPECT_TRUE(after("dirty")) << "no tick marked the project changed";
    }
}

// A host that deactivates the plug-in or loads a state from a thread other
// than its run loop's (against the threading rules) gets no call there: the
// open gesture ends at the next tick, on its thread (telling no value after
// a state, which disowned the move). One that replaces its handler or
// terminates from such a thread, or whose only ticks (a view's) stop there,
// hears the end there, on the handler that heard the gesture begin: no tick
// would reach that handler.
TEST_F(LearningRecordingPlugin, AGestureEndedFromAnotherThreadEndsAtTheNextTickUnlessNoTickWill) {
    struct Row {
        const char* what;
        std::function<void(ActingHandler& next, IPlugView* view)> act;
        bool atTheTick;
        std::vector<std::string> end;
        bool viewTicksOnly = false;  // no timer of the processor's: the view ticks on its frame's run loop
    };
    const Row rows[] = {
        {"deactivated", [&](ActingHandler&, IPlugView*) { component->setActive(false); }, true,
         {Edit("perform", 64), "end 1 0.000"}},
        {"a state loaded", [&](ActingHandler&, IPlugView*) { SetState("state"); }, true, {"end 1 0.000"}},
        {"the handler replaced", [&](ActingHandler& next, IPlugView*) { controller->setComponentHandler(&next); },
         false, {Edit("perform", 64), "end 1 0.000"}},
        {"terminated", [&](ActingHandler&, IPlugView*) { component->terminate(); }, false,
         {Edit("perform", 64), "end 1 0.000"}},
        {"the only ticks, the view's, stopped (its frame taken away)",
         [&](ActingHandler&, IPlugView* view) { view->setFrame(nullptr); }, false,
         {Edit("perform", 64), "end 1 0.000"}, true},
    };
    HostWindow window;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Close();
        Open();
        ASSERT_EQ(initialized, kResultOk);
        ActingHandler handler(!row.viewTicksOnly), next(false);
        RunLoop frameLoop;
        RunLoopFrame frame(frameLoop);
        IPlugView* view = nullptr;
        const AtScopeEnd closing([&] {
            if (view) view->release();
            Close();
        });
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
        if (row.viewTicksOnly) {
            ASSERT_NE(view = TickingView(controller, window, frame, frameLoop), nullptr);
        }
        auto tick = [&] { row.viewTicksOnly ? frameLoop.Turn() : handler.loop.Turn(); };
        tick();  // the first tick names this thread
        LearnedBlock(processor, 64);
        tick();
        ASSERT_EQ(handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64)}));
        std::thread::id actedOn;
        std::thread([&] {
            actedOn = std::this_thread::get_id();
            row.act(next, view);
        }).join();
        if (row.atTheTick) {
            EXPECT_EQ(handler.Calls().size(), 2u) << handler.Calls().back() << ", on the host's other thread";
            tick();
        }
        const auto heard = handler.AllHeard();
        std::vector<std::string> ending;
        for (size_t i = 2; i < heard.size(); ++i) {
            ending.push_back(heard[i].call);
            EXPECT_EQ(heard[i].thread, row.atTheTick ? std::this_thread::get_id() : actedOn) << heard[i].call;
        }
        EXPECT_EQ(ending, row.end);
        EXPECT_TRUE(next.Calls().empty()) << next.Calls().front();
        if (std::string(row.what) == "deactivated") {
            // Active again, the next move begins a gesture of its own.
            component->setActive(true);
            LearnedBlock(processor, 70);
            tick();
            const auto calls = handler.Calls();
            EXPECT_EQ(std::vector<std::string>(calls.end() - std::min<size_t>(calls.size(), 2), calls.end()),
                      (std::vector<std::string>{"begin 1 0.000", Edit("perform", 70)}));
        }
    }
}

// The host's own calls made inside a call of the plug-in's to it (reading a
// value back inside beginEdit or performEdit) are no turn: nothing else goes
// out from inside them (here a restart for a script's move, which waits),
// it goes once the plug-in's call is over.
TEST_F(LearningRecordingPlugin, TheHostsCallsInsideThePluginsEditsAreNoTurns) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();  // the first tick
    // The first round's gesture begins, the second's goes on.
    int round = 0;
    for (const char* inside : {"begin", "perform"}) {
        SCOPED_TRACE(std::string("the host reads inside ") + inside);
        handler.actInside = inside;
        handler.act = [&] { controller->getParamNormalized(2); };
        ++round;
        LearnedBlock(processor, 60 + round, 20 + round);  // a learned move, and a script's
        handler.loop.Turn();
        EXPECT_EQ(handler.act, nullptr) << "the host never read";
        EXPECT_EQ(handler.nested.load(), 0) << "a call of the plug-in's inside the host's";
        const auto calls = handler.Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], Edit("perform", 60 + round));
        EXPECT_EQ(calls.back(), "restart 0 0.000") << "the waiting restart did not follow";
    }
}

// A host value that answers what the plug-in told it is not applied once the
// engine has moved on (it would step the move back), whether it comes with a
// block or through setParamNormalized; the host's own values always are.
TEST_F(LearningRecordingPlugin, TheHostsAnswerToAnEditNeverStepsTheEngineBack) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();  // the first tick
    LearnedBlock(processor, 64);
    handler.loop.Turn();  // tells 64
    LearnedBlock(processor, 70);
    // The host writes its copy back before the turn that tells 70 (its own).
    EXPECT_EQ(controller->setParamNormalized(1, static_cast<float>(64 / 127.0f)), kResultOk);
    EXPECT_EQ(Last(handler.Calls()), Edit("perform", 70));
    ParamChanges echo;
    echo.Add(1, 512, 64 / 127.0f);
    LearnedBlock(processor, -1, -1, &echo);
    EXPECT_FLOAT_EQ(controller->getParamNormalized(1), 70 / 127.0f) << "the write-back or the echo stepped it back";
    ParamChanges own;
    own.Add(1, 512, 0.3);
    LearnedBlock(processor, -1, -1, &own);
    EXPECT_FLOAT_EQ(controller->getParamNormalized(1), 0.3f) << "the host's own value was dropped";
    EXPECT_EQ(controller->setParamNormalized(1, static_cast<float>(64 / 127.0f)), kResultOk);
    EXPECT_FLOAT_EQ(controller->getParamNormalized(1), 64 / 127.0f) << "the host's own value was dropped";
}

// A learned move no block has seen yet (the host's flush of values, a call
// of process with no frames, on its interface thread) is one an edit will
// tell once a block marks it: the restart the engine asked for with it does
// not go out for it (a restart walks every parameter while Ardour holds its
// process lock), the next block leaves it out of its output changes, and
// the next tick tells it as an edit.
TEST_F(LearningRecordingPlugin, ALearnedMoveNoBlockHasSeenYetBringsNoRestart) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();  // the first tick
    ParamChanges flush;
    flush.Add(kFirstMidi + 1, 0, 70 / 127.0);
    Process(0, nullptr, &flush);
    handler.loop.Turn();
    EXPECT_TRUE(handler.Calls().empty()) << handler.Calls().front() << ", for a move an edit tells";
    EXPECT_TRUE(LearnedBlock(processor, -1).empty()) << "reported what the edit tells";
    handler.loop.Turn();
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 70)}));
}

// A learned move no turn has sent when the host deactivates the plug-in on
// its interface thread is told there, as an edit (here a gesture of its
// own), before the deactivation ends the gestures, so a host that records
// the edits records it; told once it is active again it would reach the
// host's copy alone (an output change, a restart's read). Nothing tells it
// again after: no restart, no output change.
TEST_F(LearningRecordingPlugin, ALearnedMoveNoTurnSentBeforeADeactivationIsToldAsAnEditThere) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();  // the first tick
    EXPECT_TRUE(LearnedBlock(processor, 64).empty()) << "held for a turn";
    ASSERT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64), Edit("perform", 64),
                                                         "end 1 0.000"}));
    ASSERT_EQ(component->setActive(true), kResultOk);
    handler.loop.Turn();
    EXPECT_EQ(handler.Calls().size(), 4u) << handler.Calls().back() << ", after the activation";
    EXPECT_TRUE(LearnedBlock(processor, -1).empty()) << "reported what the edit told";
}

// A state the host loaded, and a move of the engine's that no edit told (a
// script's, a program change's, an edit of the engine's where no turn is, as
// a script's on its controller thread, which the next block reports), are
// nobody's moves: after one, a value of the host's equal to one the plug-in
// told before it is the host's own, applied, not taken for an answer to
// that tell.
TEST_F(LearningRecordingPlugin, AfterAMoveOfNobodysAValueOfTheHostsIsItsOwn) {
    struct Row {
        const char* what;
        std::function<void(IPlugView* view)> move;  // parameter 1 to 0.875
    };
    const Row rows[] = {
        {"a state loaded", [&](IPlugView*) { EXPECT_EQ(SetState("press a"), kResultOk); }},
        {"the engine's edit on a thread that is no turn",
         [&](IPlugView* view) {
             std::thread([&] { view->onKeyDown('a', 0, 0); }).join();
             EXPECT_EQ(LearnedBlock(processor, -1), std::vector<std::string>{"1 0.875"});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Close();
        Open();
        ASSERT_EQ(initialized, kResultOk);
        ActingHandler handler;
        IPlugView* view = nullptr;
        const AtScopeEnd closing([&] {
            if (view) view->release();
            Close();
        });
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
        handler.loop.Turn();  // the first tick names this thread
        LearnedBlock(processor, 64);
        handler.loop.Turn();
        ASSERT_EQ(Last(handler.Calls()), Edit("perform", 64));
        view = controller->createView(ViewType::kEditor);
        ASSERT_NE(view, nullptr);
        row.move(view);
        ASSERT_FLOAT_EQ(controller->getParamNormalized(1), 0.875f);
        EXPECT_EQ(controller->setParamNormalized(1, static_cast<float>(64 / 127.0f)), kResultOk);
        EXPECT_FLOAT_EQ(controller->getParamNormalized(1), 64 / 127.0f)
            << "the host's value was taken for its answer to a tell before the move";
    }
}

// What the host reads in a restart of the plug-in's is what its own value
// holds from then: a change brings one restart, not one more at each refresh
// after it (here the one a learned move asks for, which its edit tells).
TEST_F(LearningRecordingPlugin, AChangeBringsOneRestart) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    // A host that reads the values again in a restart.
    handler.inRestart = [&] {
        for (ParamID i = 0; i < kEngineParams; ++i) controller->getParamNormalized(i);
    };
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();  // the first tick
    LearnedBlock(processor, -1, 20);  // a script's move of parameter 2, whose refresh waits for the tick
    handler.loop.Turn();
    EXPECT_EQ(handler.Calls(), std::vector<std::string>{"restart 0 0.000"});
    LearnedBlock(processor, 64);  // a learned move, whose refresh waits too
    handler.loop.Turn();
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"restart 0 0.000", "begin 1 0.000", Edit("perform", 64)}))
        << "restarted again for the script's move";
}

// A host that offers its run loop only through the context it gave the
// factory (IPluginFactory3::setHostContext): the plug-in's timer runs on it
// from the plug-in's next look (a view made), until terminate.
TEST_F(RecordingPlugin, ARunLoopOfferedOnlyThroughTheFactorysContextIsUsed) {
    ASSERT_EQ(initialized, kResultOk);
    class Context : public TestHostApplication {
    public:
        tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
            if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
                loop.addRef();
                *obj = &loop;
                return kResultOk;
            }
            return TestHostApplication::queryInterface(iid, obj);
        }
        RunLoop loop;
    } context;
    IPluginFactory3* factory = Query<IPluginFactory3>(module->factory);
    ASSERT_NE(factory, nullptr);
    // The context and its run loop outlive the plug-in's hold of them.
    const AtScopeEnd closing([&] {
        factory->setHostContext(nullptr);  // the module's own reference keeps the factory
        Close();
    });
    EXPECT_EQ(factory->setHostContext(&context), kResultOk);
    EXPECT_TRUE(context.loop.timers.empty());
    IPlugView* view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(context.loop.timers.size(), 1u);
    view->release();
    component->terminate();
    EXPECT_TRUE(context.loop.timers.empty());
    EXPECT_EQ(factory->setHostContext(nullptr), kResultOk);  // given back before it goes
    factory->release();
}

// A host's handler that throws from a call leaves no mark on its thread:
// a restart that threw in one turn does not keep the next from coming, and
// a turn whose restart threw is over (an edit outside a turn still does
// not reach the handler).
TEST_F(RecordingPlugin, AHandlerThatThrowsLeavesTheThreadAsItWas) {
    ASSERT_EQ(initialized, kResultOk);
    class Throwing : public Handler {
    public:
        tresult PLUGIN_API restartComponent(int32 flags) override {
            Handler::restartComponent(flags);
            if (calls.size() == 1) throw std::runtime_error("the host's restart failed");
            return kResultOk;
        }
    } handler;
    const AtScopeEnd closing([&] { Close(); });
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    EXPECT_EQ(SetState("press s"), kResultOk);  // a script's move, whose refresh waits
    ::testing::internal::CaptureStderr();
    controller->getParameterCount();  // the turn's restart throws
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(SetState("press a"), kResultOk);  // an edit inside setState, no turn
    EXPECT_EQ(handler.calls.size(), 1u) << handler.calls.back();
    IPlugView* view = controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    view->onKeyDown('u', 0, 0);
    EXPECT_EQ(handler.calls.size(), 2u) << "the next restart never came";
    view->release();
    controller->setComponentHandler(nullptr);
}

// The program list's one program has a name (a host that finds none lists
// the program-change parameter's 129 steps as programs instead): the
// engine's own (the built engine's "Default", the recording engine's
// "Recorded"), and "Default" from an engine that names none. No other index
// or list has a name.
TEST_F(RecordingPlugin, TheProgramListsOneProgramIsNamedAndNoOther) {
    if (RanInAProcessOfItsOwn()) return;  // a bundle of its own with the built engine
    const std::string builtEngine = BuiltBundle() + "/Contents/Resources/" + kEngineName;
    const struct {
        std::string engine;
        const char* nameless;  // XJ3_RECORDING_ENGINE_NAMELESS
        std::u16string named;
    } rows[] = {{XJ3_RECORDING_ENGINE, "0", u"Recorded"}, {XJ3_RECORDING_ENGINE, "1", u"Default"},
                {builtEngine, "0", u"Default"}};
    for (const auto& [engine, nameless, named] : rows) {
        SCOPED_TRACE(engine + (nameless[0] == '1' ? ", naming no program" : ""));
        const ScopedEnv names("XJ3_RECORDING_ENGINE_NAMELESS", nameless);
        Close();
        ::testing::internal::CaptureStderr();  // the built engine says that its scripts are not beside it
        Open(engine);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(initialized, kResultOk);
        auto* units = Query<IUnitInfo>(component);
        ASSERT_NE(units, nullptr);
        ProgramListInfo list{};
        ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
        EXPECT_EQ(list.programCount, 1);
        String128 name{};
        EXPECT_EQ(units->getProgramName(list.id, 0, name), kResultOk);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), named);
        for (const auto& [id, index] : {std::pair<ProgramListID, int32>{list.id, 1}, {list.id, -1},
                                        {list.id + 1, 0}, {kNoProgramListId, 0}}) {
            EXPECT_EQ(units->getProgramName(id, index, name), kResultFalse) << id << " " << index;
        }
        units->release();
    }
}

}  // namespace

namespace {

// The bundle as built: the layout Linux hosts look for, the engine and its
// scripts inside, and a module that exports only the VST 3 entry points and
// needs nothing from the host but the C and C++ runtimes.
TEST(Vst3BundleAsBuilt, IsSelfContainedAndExportsOnlyTheEntryPoints) {
    const std::string bundle = BuiltBundle();
    const std::string module = BuiltModule(bundle);
    ASSERT_TRUE(fs::exists(module));
    EXPECT_TRUE(fs::exists(bundle + "/Contents/Resources/" + kEngineName));
    EXPECT_TRUE(fs::exists(bundle + "/Contents/Resources/Velmora XJ-3 Shared Data/support.lua"));

    EXPECT_EQ(ExportedSymbols(module),
              (std::vector<std::string>{"ExitDll", "GetPluginFactory", "InitDll", "ModuleEntry", "ModuleExit"}));
    ExpectOnlyRuntimeImports(module);
}

}  // namespace
