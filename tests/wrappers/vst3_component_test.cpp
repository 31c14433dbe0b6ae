// The VST 3 plug-in driven directly through its interfaces, with an engine
// that records what reaches it: the factory, the private engine copy, buses
// and parameters, notes and mapped controllers, the transport, the state
// stream with VST 2 bank import, and the editor view's host side.
#include <sys/stat.h>

#include <algorithm>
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

template <class T>
T* Query(FUnknown* object) {
    void* obj = nullptr;
    return object && object->queryInterface(T::iid, &obj) == kResultOk ? static_cast<T*>(obj) : nullptr;
}

class RecordingPlugin : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { Close(); }

    void Open(const std::string& engine = XJ3_RECORDING_ENGINE) {
        bundle = MakeBundle(folder.path, engine);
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
    EXPECT_EQ(RecordLines(Record(), "vendor").back(), "vendor 1313407008 7 0.50");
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
    changes.Add(kFirstMidi + 1, 10, 1.0);  // modulation wheel at offset 10
    changes.Add(1, 0, 0.1);                // an engine parameter, twice: only the last counts
    changes.Add(1, 30, 0.9);
    Process(64, &events, &changes);
    const std::string record = Record();
    const auto midi = RecordLines(record, "midi");
    ASSERT_EQ(midi.size(), 2u);
    EXPECT_EQ(midi[0].substr(0, 17), "midi 10 B0 01 7F ");
    EXPECT_EQ(midi[1].substr(0, 17), "midi 20 90 40 7F ");
    EXPECT_EQ(RecordLines(record, "param"), std::vector<std::string>{"param 1 0.9000"});
    EXPECT_LT(record.find("param 1 0.9000"), record.find("process 64"));

    // A block of no samples still delivers its events, and renders nothing.
    EventList late;
    late.NoteOn(0, 1, 65, 0.5f);
    Process(0, &late);
    const std::string after = Record();
    EXPECT_EQ(RecordLines(after, "midi").size(), 3u);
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
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    Frame frame;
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
// state or terminates, on the handler that heard it begin. A block of no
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
    RunLoopHandler handler;
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    ASSERT_EQ(handler.loop.timers.size(), 1u) << "no timer on the handler's run loop";

    block(64);
    ParamChanges flush;
    flush.Add(kFirstMidi + 1, 0, 70 / 127.0);
    Process(0, nullptr, &flush);  // on the host's interface thread
    handler.loop.Turn();
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 1 0.000", "perform 1 " + value(70)}));
    block(72);
    handler.loop.Turn();
    EXPECT_EQ(handler.calls.back(), "perform 1 " + value(72)) << "no edit in the turn after the flush";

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
    };
    RunLoopHandler next;
    const End ends[] = {
        {"the handler replaced", [&] { controller->setComponentHandler(&next); }},
        {"the handler cleared", [&] { controller->setComponentHandler(nullptr); }},
        {"deactivated", [&] { component->setActive(false); }},
        {"a state loaded", [&] { SetState("state"); }},
        {"terminated", [&] { component->terminate(); }},
    };
    // The plug-in's timer stays on the run loop it found first.
    int controllerValue = 90;
    for (const End& e : ends) {
        SCOPED_TRACE(e.what);
        RunLoopHandler own;
        controller->setComponentHandler(&own);
        component->setActive(true);
        block(++controllerValue);
        handler.loop.Turn();
        ASSERT_EQ(own.calls, (std::vector<std::string>{"begin 1 0.000", "perform 1 " + value(controllerValue)}));
        e.act();
        EXPECT_EQ(own.calls, (std::vector<std::string>{"begin 1 0.000", "perform 1 " + value(controllerValue),
                                                       "perform 1 " + value(controllerValue), "end 1 0.000"}))
            << "the gesture did not end on its handler";
        controller->setComponentHandler(nullptr);
    }
}

// A handler that records each call with its thread, counts calls made
// inside another of its calls on the same thread, and may act inside its
// edits (the host replacing its handler, terminating, reading a value) or
// throw from performEdit. Calls may come from any thread.
class ActingHandler : public HostObject<IComponentHandler> {
public:
    struct Heard {
        std::string call;
        std::thread::id thread;
    };
    explicit ActingHandler(bool offersRunLoop = true) : offersRunLoop_(offersRunLoop) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (offersRunLoop_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            loop.addRef();
            *obj = &loop;
            return kResultOk;
        }
        return HostObject<IComponentHandler>::queryInterface(iid, obj);
    }
    tresult PLUGIN_API beginEdit(ParamID id) override { return Call("begin", id, 0); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { return Call("perform", id, v); }
    tresult PLUGIN_API endEdit(ParamID id) override { return Call("end", id, 0); }
    tresult PLUGIN_API restartComponent(int32) override { return Call("restart", 0, 0); }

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
    bool throwFromPerform = false;
    std::atomic<int> nested{0};
    RunLoop loop;

private:
    tresult Call(const char* what, ParamID id, double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %.3f", what, id, v);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            heard_.push_back({text, std::this_thread::get_id()});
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
// by the second block after the block that marked it is reported there too,
// and the next turn still sends it.
TEST_F(LearningRecordingPlugin, ALearnedMoveGoesIntoTheOutputChangesOnlyWhenNoTurnTookIt) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    handler.loop.Turn();
    EXPECT_TRUE(LearnedBlock(processor, 64).empty());
    handler.loop.Turn();
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64)}));
    EXPECT_TRUE(LearnedBlock(processor, 65).empty()) << "marked";
    EXPECT_TRUE(LearnedBlock(processor, 66).empty()) << "the first block after";
    EXPECT_EQ(LearnedBlock(processor, 67), std::vector<std::string>{Reported(67)}) << "the second block after";
    EXPECT_TRUE(LearnedBlock(processor, -1).empty()) << "reported once";
    handler.loop.Turn();
    EXPECT_EQ(handler.Calls().back(), Edit("perform", 67)) << "still sent as an edit";
    Close();  // while the handler's run loop, which holds the plug-in's timer, lives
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
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
        RunLoop frameLoop;
        RunLoopFrame frame(frameLoop);
        IPlugView* view = nullptr;
        if (shape.loop == Loop::kViewsTickOnly) {
            ASSERT_NE(window.display, nullptr) << "no X display and no Xvfb";
            view = controller->createView(ViewType::kEditor);
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(view->setFrame(&frame), kResultOk);
            ASSERT_EQ(view->attached(reinterpret_cast<void*>(window.window), kPlatformTypeX11EmbedWindowID),
                      kResultOk);
            ASSERT_EQ(frameLoop.timers.size(), 1u);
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
        Close();
    }).join();
}

// A handler whose performEdit throws every time stops nothing: the host's
// call that gave the turn answers as it would (the engine's value), every
// gesture still ends, and clearing the handler, deactivating and
// terminating do what they do, after which no call reaches the handler.
TEST_F(LearningRecordingPlugin, AHandlerWhosePerformEditAlwaysThrowsStopsNothing) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    handler.throwFromPerform = true;
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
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
    EXPECT_EQ(handler.Calls().back(), "end 1 0.000");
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
        ActingHandler old, next(false);
        size_t heardBeforeTheAct = 0;
        old.actInside = c.inside;
        old.act = [&] {
            heardBeforeTheAct = old.Calls().size();
            if (c.act == Act::kTerminate) component->terminate();
            else controller->setComponentHandler(c.act == Act::kReplace ? &next : nullptr);
        };
        ASSERT_EQ(controller->setComponentHandler(&old), kResultOk);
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
        Close();  // while the handlers live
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
        EXPECT_EQ(handler.Calls().back(), Edit("perform", value)) << "the tick sent nothing";
    }
    for (const auto& h : handler.AllHeard()) EXPECT_EQ(h.thread, std::this_thread::get_id()) << h.call;
    Close();
}

// The host's own calls made inside a call of the plug-in's to it (reading a
// value back inside beginEdit or performEdit) are no turn: nothing else goes
// out from inside them (here a restart for a script's move, which waits),
// it goes once the plug-in's call is over.
TEST_F(LearningRecordingPlugin, TheHostsCallsInsideThePluginsEditsAreNoTurns) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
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
    Close();
}

// A host value that answers what the plug-in told it is not applied once the
// engine has moved on (it would step the move back), whether it comes with a
// block or through setParamNormalized; the host's own values always are.
TEST_F(LearningRecordingPlugin, TheHostsAnswerToAnEditNeverStepsTheEngineBack) {
    ASSERT_EQ(initialized, kResultOk);
    ActingHandler handler;
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    LearnedBlock(processor, 64);
    handler.loop.Turn();  // tells 64
    LearnedBlock(processor, 70);
    // The host writes its copy back before the turn that tells 70 (its own).
    EXPECT_EQ(controller->setParamNormalized(1, static_cast<float>(64 / 127.0f)), kResultOk);
    EXPECT_EQ(handler.Calls().back(), Edit("perform", 70));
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
    Close();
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
