#pragma once
// Loading the VST 3 bundle as a host does, for the wrapper tests: private
// bundles made from the built wrapper and a chosen engine, the module's entry
// points, and the small host objects (streams, event lists, parameter changes,
// host application) a test hands to the plug-in.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

namespace xj3test {

namespace fs = std::filesystem;

inline const std::string kBundleName = "velmora_xj3_vst3_64.vst3";
inline const std::string kEngineName = "Velmora XJ-3 Shared.bin";

inline std::string BuiltBundle() { return fs::weakly_canonical(XJ3_VST3_BUNDLE).string(); }
inline std::string BuiltModule(const std::string& bundle) {
    return bundle + "/Contents/x86_64-linux/velmora_xj3_vst3_64.so";
}

// A folder removed with everything in it at the end of the test.
struct TempFolder {
    std::string path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "xj3-wrapper-test.XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        return names;
    }
};

// The temporary directory (TMPDIR) of the tests that load the built engine
// from the built bundles: one for the whole test process, made at its first
// use and removed as the process ends. The engine is never unloaded, and a
// wrapper library's loader serves every later instance from the copy it made
// first for as long as that copy's folder can be kept; a temporary directory
// of a test's own, removed at its end, would leave each such test's copy
// mapped and deleted, its disk held (294 MB under AddressSanitizer), until
// the process ends.
inline const std::string& ProcessTemporaryDirectory() {
    static const TempFolder folder;
    return folder.path;
}

// The copies of the built engine that loaders made (files of its size in a
// loader's folder, deleted or not) which this process maps, below `folder`
// or anywhere: each file once, however many of its segments are mapped.
inline int BuiltEngineCopiesMapped(const std::string& folder = {}) {
    std::error_code ec;
    const auto size = fs::file_size(BuiltBundle() + "/Contents/Resources/" + kEngineName, ec);
    const std::string below = folder.empty() ? "/" : fs::weakly_canonical(folder).string() + "/";
    const std::string copy = "/" + kEngineName + " 64.";
    std::set<std::pair<std::string, std::string>> files;  // device and inode
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode;
        fields >> range >> permissions >> offset >> device >> inode;
        const size_t path = line.find('/');
        if (path == std::string::npos || line.compare(path, below.size(), below) != 0 ||
            line.find(copy, path) == std::string::npos)
            continue;
        // Its size through the mapping: the file may be deleted.
        struct stat st {};
        if (::stat(("/proc/self/map_files/" + range).c_str(), &st) == 0 && !ec &&
            static_cast<std::uintmax_t>(st.st_size) == size)
            files.insert({device, inode});
    }
    return static_cast<int>(files.size());
}

// Once the tests have run (every repeat of them), the process maps at most
// a copy of the built engine per built wrapper library (the VST 3 bundle's
// and the AAX library's) and one more of a test's own. A test that loads the
// built engine in a temporary directory that it removes, or from a bundle of
// its own, in the test program's process, leaves one more each time it runs
// until the process ends.
class BuiltEngineCopiesCheck : public testing::Environment {
public:
    void TearDown() override {
        EXPECT_LE(BuiltEngineCopiesMapped(), 3)
            << "copies of the built engine mapped (see ProcessTemporaryDirectory and RanInAProcessOfItsOwn)";
    }
};
inline testing::Environment* const kBuiltEngineCopiesCheck =
    testing::AddGlobalTestEnvironment(new BuiltEngineCopiesCheck);

// A bundle named bundleName in folder holding a copy of the built wrapper
// module (as Contents/x86_64-linux/<its file name>) and the given engine.
inline std::string MakeWrapperBundle(const std::string& folder, const std::string& bundleName,
                                     const std::string& builtModule, const std::string& engine) {
    const std::string bundle = folder + "/" + bundleName;
    fs::remove_all(bundle);
    fs::create_directories(bundle + "/Contents/x86_64-linux");
    fs::create_directories(bundle + "/Contents/Resources");
    fs::copy_file(builtModule, bundle + "/Contents/x86_64-linux/" + fs::path(builtModule).filename().string());
    if (!engine.empty()) fs::copy_file(engine, bundle + "/Contents/Resources/" + kEngineName);
    return bundle;
}

// A bundle of the built wrapper with the given engine inside, in its own folder.
inline std::string MakeBundle(const std::string& folder, const std::string& engine) {
    return MakeWrapperBundle(folder, kBundleName, BuiltModule(BuiltBundle()), engine);
}

// A bundle of the built wrapper (or of the given wrapper module, such as its
// test copy XJ3_VST3_SEAMS_MODULE) and the built engine, its scripts a link
// to the built bundle's, in the given folder: a module of a path of its own,
// so that what a test leaves in the loaded library (it may stay loaded until
// the process ends) reaches no other test.
inline std::string MakeBuiltEngineBundle(const std::string& folder,
                                         const std::string& wrapperModule = BuiltModule(BuiltBundle())) {
    const std::string resources = BuiltBundle() + "/Contents/Resources/";
    const std::string data = "Velmora XJ-3 Shared Data";
    const std::string bundle = MakeWrapperBundle(folder, kBundleName, wrapperModule, resources + kEngineName);
    fs::create_directory_symlink(resources + data, bundle + "/Contents/Resources/" + data);
    return bundle;
}

// The lines a shell command prints.
inline std::vector<std::string> CommandLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        lines.push_back(s);
    }
    pclose(p);
    return lines;
}

// The names a shared object exports, sorted.
inline std::vector<std::string> ExportedSymbols(const std::string& module) {
    std::vector<std::string> exported;
    for (const std::string& line : CommandLines("nm -D --defined-only '" + module + "'"))
        exported.push_back(line.substr(line.rfind(' ') + 1));
    std::sort(exported.begin(), exported.end());
    return exported;
}

// Every symbol a plug-in module takes from the process is a versioned runtime
// symbol (or a weak one): nothing a host's own libraries could answer instead.
// A sanitizer build (address or thread) binds the entry points and
// interceptors of the sanitizer's runtime, which carry no versions: there an
// unversioned import is one that a sanitizer runtime the module needs
// defines, and nothing else.
inline void ExpectOnlyRuntimeImports(const std::string& module) {
    std::vector<std::string> sanitizerSymbols;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // "\tlibtsan.so.2 => /lib/x86_64-linux-gnu/libtsan.so.2 (0x...)"
    for (const std::string& line : CommandLines("ldd '" + module + "'")) {
        const size_t arrow = line.find(" => "), end = line.rfind(" (");
        if (arrow == std::string::npos || end == std::string::npos || end < arrow) continue;
        const std::string name = line.substr(0, arrow);
        if (name.find("san.so") == std::string::npos) continue;  // libasan, libubsan, libtsan
        const std::vector<std::string> runtime = ExportedSymbols(line.substr(arrow + 4, end - arrow - 4));
        sanitizerSymbols.insert(sanitizerSymbols.end(), runtime.begin(), runtime.end());
    }
    EXPECT_FALSE(sanitizerSymbols.empty()) << "a sanitizer build's module needs no sanitizer runtime";
    std::sort(sanitizerSymbols.begin(), sanitizerSymbols.end());
#endif
    const auto undefined = CommandLines("nm -D --undefined-only '" + module + "'");
    ASSERT_FALSE(undefined.empty());
    for (const std::string& line : undefined) {
        const bool weak = line.find(" w ") != std::string::npos;
        const bool versioned = line.find('@') != std::string::npos;
        const bool sanitizers = std::binary_search(sanitizerSymbols.begin(), sanitizerSymbols.end(),
                                                   line.substr(line.rfind(' ') + 1));
        EXPECT_TRUE(weak || versioned || sanitizers) << line;
        EXPECT_EQ(line.find("lua"), std::string::npos) << line;
    }
}

// Calls `f` as the scope that holds it ends, however it is left: a failed
// ASSERT returns from the test's body. Declared after the host objects a test
// gives the plug-in (its handler, a run loop), a guard that closes the
// plug-in closes it while they still live.
template <class F>
class AtScopeEnd {
public:
    explicit AtScopeEnd(F f) : f_(std::move(f)) {}
    ~AtScopeEnd() { f_(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    F f_;
};

// Sets an environment variable for the lifetime of the object.
struct ScopedEnv {
    std::string name;
    std::string old;
    bool had;
    ScopedEnv(const std::string& n, const std::string& value) : name(n) {
        const char* v = std::getenv(n.c_str());
        had = v != nullptr;
        if (had) old = v;
        ::setenv(n.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had) ::setenv(name.c_str(), old.c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// Runs the calling test again, alone, in a process of its own (the test
// program started once more with a filter of that test), and makes its
// outcome there this test's: its failures with what it printed, a skip, and
// the properties it recorded. For the few tests that load the built engine
// from a bundle of their own (a wrapper library with a loader of its own),
// or that must see its first copy made: each such load maps a copy of the
// engine that stays until its process ends, and that process ends with the
// test. True in the test's process once the other has ended (the test then
// returns); false in the process of its own, where the test goes on:
//
//     if (RanInAProcessOfItsOwn()) return;
inline bool RanInAProcessOfItsOwn() {
    static constexpr const char* kRunning = "XJ3_TEST_IN_OWN_PROCESS";  // the test's name there
    static constexpr const char* kProperty = "[ property ] ";
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (const char* running = std::getenv(kRunning); running && name == running) {
        // Its properties reach the test's process on its output.
        struct Properties : testing::EmptyTestEventListener {
            void OnTestEnd(const testing::TestInfo& info) override {
                for (int i = 0; i < info.result()->test_property_count(); ++i) {
                    const testing::TestProperty& p = info.result()->GetTestProperty(i);
                    std::printf("%s%s=%s\n", kProperty, p.key(), p.value());
                }
                std::fflush(stdout);
            }
        };
        testing::UnitTest::GetInstance()->listeners().Append(new Properties);
        return false;
    }
    // Its environment, without Google Test's flags (a repeat, a shard or an
    // output file are this process's).
    std::vector<std::string> environment{std::string(kRunning) + "=" + name};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0 && std::strncmp(*e, kRunning, std::strlen(kRunning)) != 0)
            environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + name;
    char* argv[] = {program.data(), filter.data(), nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe to a process of its own: " << std::strerror(errno);
        return true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) output.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "a process of its own did not start: " << std::strerror(spawned ? spawned : errno);
        return true;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (line.rfind(kProperty, 0) == 0 && equals != std::string::npos) {
            const size_t key = std::strlen(kProperty);
            testing::Test::RecordProperty(line.substr(key, equals - key), line.substr(equals + 1));
        }
    }
    // A program that ran no test ends well too: the test must have run.
    const bool skipped = output.find("[  SKIPPED ] 1 test") != std::string::npos;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        (!skipped && output.find("[  PASSED  ] 1 test.") == std::string::npos)) {
        ADD_FAILURE() << "in a process of its own, "
                      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                              : "ended with " + std::to_string(WEXITSTATUS(status)))
                      << ":\n"
                      << output;
    } else if (skipped) {
        [] { GTEST_SKIP() << "skipped in a process of its own"; }();
    }
    return true;
}

// The module opened as a Linux VST 3 host does: ModuleEntry, GetPluginFactory,
// and at the end the factory released, ModuleExit and the library closed.
struct Vst3Module {
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    explicit Vst3Module(const std::string& bundle) {
        handle = ::dlopen(BuiltModule(bundle).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(handle, "ModuleEntry"));
        if (entry) entry(handle);
        auto get = reinterpret_cast<Steinberg::IPluginFactory* (*)()>(::dlsym(handle, "GetPluginFactory"));
        if (get) factory = get();
    }
    ~Vst3Module() {
        if (factory) factory->release();
        if (handle) {
            auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
            if (exit) exit();
            ::dlclose(handle);
        }
    }
    // A new plug-in object asked for as its component; null on failure.
    Steinberg::Vst::IComponent* Create() const {
        if (!factory) return nullptr;
        Steinberg::PClassInfo info{};
        if (factory->getClassInfo(0, &info) != Steinberg::kResultOk) return nullptr;
        void* obj = nullptr;
        if (factory->createInstance(info.cid, Steinberg::Vst::IComponent::iid, &obj) != Steinberg::kResultOk)
            return nullptr;
        return static_cast<Steinberg::Vst::IComponent*>(obj);
    }
};

// Host objects --------------------------------------------------------------------------------

template <class Interface>
class HostObject : public Interface {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Interface::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Stack and member objects: the count only keeps the plug-in's calls
    // honest. Any thread may count (a restart holds the component handler).
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }
    std::atomic<int> refs{1};
};

class TestHostApplication : public HostObject<Steinberg::Vst::IHostApplication> {
public:
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override {
        const char16_t text[] = u"Wrapper Test Host";
        std::copy(std::begin(text), std::end(text), name);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID, Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNotImplemented;
    }
};

// A host's run loop: its timers run when the test's interface loop turns
// (Turn); it serves no file descriptors.
class RunLoop : public HostObject<Steinberg::Linux::IRunLoop> {
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*,
                                                       Steinberg::Linux::FileDescriptor) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler*) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval) override {
        handler->addRef();
        timers.push_back(handler);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override {
        const auto it = std::find(timers.begin(), timers.end(), handler);
        if (it == timers.end()) return Steinberg::kResultFalse;
        timers.erase(it);
        handler->release();
        return Steinberg::kResultOk;
    }
    void Turn() {
        for (Steinberg::Linux::ITimerHandler* t : std::vector<Steinberg::Linux::ITimerHandler*>(timers)) t->onTimer();
    }
    std::vector<Steinberg::Linux::ITimerHandler*> timers;
};

// A host object's queryInterface for the host's run loop: true, with `loop`
// in `obj` (a reference taken), where `iid` asks for it.
inline bool OfferRunLoop(const Steinberg::TUID iid, void** obj, RunLoop& loop) {
    if (!Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid)) return false;
    loop.addRef();
    *obj = &loop;
    return true;
}

// A host's component handler that offers its run loop (the plug-in's timer
// ticks when the test turns it) and notes what the plug-in told it, on the
// thread the loop turns on.
class RunLoopHandler : public HostObject<Steinberg::Vst::IComponentHandler> {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (OfferRunLoop(iid, obj, loop)) return Steinberg::kResultOk;
        return HostObject<Steinberg::Vst::IComponentHandler>::queryInterface(iid, obj);
    }
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override { return Note('b', id, 0.0); }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) override {
        return Note('p', id, v);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return Note('e', id, 0.0); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    // Also for what a test notes beside the handler's calls (a block's
    // output change, say).
    Steinberg::tresult Note(char kind, Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) {
        told.push_back({kind, id, v});
        return Steinberg::kResultOk;
    }
    struct Told {
        char kind;  // 'b' beginEdit, 'p' performEdit, 'e' endEdit, or the test's own
        Steinberg::Vst::ParamID id;
        Steinberg::Vst::ParamValue value;
    };
    std::vector<Told> told;
    RunLoop loop;
};

// The interface T of a host object or plug-in object, or null.
template <class T>
T* Query(Steinberg::FUnknown* object) {
    void* obj = nullptr;
    return object && object->queryInterface(T::iid, &obj) == Steinberg::kResultOk ? static_cast<T*>(obj) : nullptr;
}

// A host's window frame: it takes every size and offers its run loop, on
// which a view ticks.
class RunLoopFrame : public HostObject<Steinberg::IPlugFrame> {
public:
    explicit RunLoopFrame(RunLoop& loop) : loop_(loop) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (OfferRunLoop(iid, obj, loop_)) return Steinberg::kResultOk;
        return HostObject<Steinberg::IPlugFrame>::queryInterface(iid, obj);
    }
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override {
        return view->onSize(rect);
    }

private:
    RunLoop& loop_;
};

class EventList : public HostObject<Steinberg::Vst::IEventList> {
public:
    std::vector<Steinberg::Vst::Event> events;
    Steinberg::int32 PLUGIN_API getEventCount() override { return static_cast<Steinberg::int32>(events.size()); }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override {
        if (index < 0 || index >= getEventCount()) return Steinberg::kInvalidArgument;
        e = events[index];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override {
        events.push_back(e);
        return Steinberg::kResultOk;
    }
    void NoteOn(int offset, int channel, int pitch, float velocity) {
        Steinberg::Vst::Event e{};
        e.type = Steinberg::Vst::Event::kNoteOnEvent;
        e.sampleOffset = offset;
        e.noteOn.channel = static_cast<Steinberg::int16>(channel);
        e.noteOn.pitch = static_cast<Steinberg::int16>(pitch);
        e.noteOn.velocity = velocity;
        events.push_back(e);
    }
};

class ParamQueue : public HostObject<Steinberg::Vst::IParamValueQueue> {
public:
    Steinberg::Vst::ParamID id = 0;
    std::vector<std::pair<Steinberg::int32, double>> points;
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(points.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           Steinberg::Vst::ParamValue& value) override {
        if (index < 0 || index >= getPointCount()) return Steinberg::kInvalidArgument;
        offset = points[index].first;
        value = points[index].second;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override {
        index = getPointCount();
        points.push_back({offset, value});
        return Steinberg::kResultOk;
    }
};

class ParamChanges : public HostObject<Steinberg::Vst::IParameterChanges> {
public:
    std::vector<std::unique_ptr<ParamQueue>> queues;
    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(queues.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
        return index >= 0 && index < getParameterCount() ? queues[index].get() : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override {
        index = getParameterCount();
        queues.push_back(std::make_unique<ParamQueue>());
        queues.back()->id = id;
        return queues.back().get();
    }
    void Add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value) {
        Steinberg::int32 index = 0;
        for (auto& q : queues)
            if (q->id == id) {
                q->addPoint(offset, value, index);
                return;
            }
        addParameterData(id, index)->addPoint(offset, value, index);
    }
};

// One block of left.size() frames into the stereo output `left` and
// `right`, with the given events and parameter changes (any may be null), on
// the calling thread; the values the plug-in reports go into `reported`
// when it is given. What process answers.
inline Steinberg::tresult ProcessStereo(Steinberg::Vst::IAudioProcessor* processor, std::vector<float>& left,
                                        std::vector<float>& right, Steinberg::Vst::IEventList* events,
                                        Steinberg::Vst::IParameterChanges* changes,
                                        Steinberg::Vst::IParameterChanges* reported = nullptr,
                                        Steinberg::int32 mode = Steinberg::Vst::kRealtime) {
    float* channels[2] = {left.data(), right.data()};
    Steinberg::Vst::AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = channels;
    Steinberg::Vst::ProcessData data;
    data.processMode = mode;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = static_cast<Steinberg::int32>(left.size());
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputEvents = events;
    data.inputParameterChanges = changes;
    data.outputParameterChanges = reported;
    return processor->process(data);
}

// One block of `frames` frames (realtime unless `mode` says otherwise) into
// a stereo output with the given parameter changes, on the calling thread,
// as a host's audio thread renders it; the values the plug-in reports go
// into `reported` when it is given.
inline void RenderBlock(Steinberg::Vst::IAudioProcessor* processor, ParamChanges& changes,
                        ParamChanges* reported = nullptr, Steinberg::int32 mode = Steinberg::Vst::kRealtime,
                        Steinberg::int32 frames = 512) {
    std::vector<float> left(frames), right(frames);
    ProcessStereo(processor, left, right, nullptr, &changes, reported, mode);
}

// Reads the whole of a stream the plug-in wrote.
inline std::string StreamText(Steinberg::MemoryStream& stream) {
    return std::string(stream.getData(), static_cast<size_t>(stream.getSize()));
}

// Lines of the recording engine's record that start with the given word.
inline std::vector<std::string> RecordLines(const std::string& record, const std::string& word) {
    std::vector<std::string> lines;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(word + " ", 0) == 0 || line == word) lines.push_back(line);
    return lines;
}

}  // namespace xj3test
