// The built plug-in in a damaged installation: a copy of the library beside a
// copy of its scripts with one missing, broken or looping. It never runs code
// from anywhere but its own scripts folder, never hangs its host, and never
// hands back a state poorer than the one it was given.
//
// Cases that could hang run in a child process with a watchdog, so that a
// hang fails the test instead of stopping the suite.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/plugin_under_test.h"
#include "tests/support/scoped_env.h"
#include "tools/host/plugin_host.h"

namespace fs = std::filesystem;
using xj3test::ScopedEnv;

namespace {

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "xj3_install_XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A copy of the built library beside a copy of its scripts, to damage.
class Installation {
public:
    Installation() {
        const fs::path built = PluginUnderTest();
        library_ = dir_.path() / "velmora_xj3_vst.so";
        data_ = dir_.path() / "velmora_xj3_vst Data";
        fs::copy_file(built, library_);
        fs::copy(built.parent_path() / "velmora_xj3_vst Data", data_, fs::copy_options::recursive);
    }
    const std::string Library() const { return library_.string(); }
    const fs::path& Data() const { return data_; }
    void Remove(const std::string& script) const { fs::remove(data_ / script); }
    void Put(const std::string& script, const std::string& text) const { Write(data_ / script, text); }
    // Replaces the first `from` in a script by `to`; false when it is not there.
    bool Edit(const std::string& script, const std::string& from, const std::string& to) const {
        std::string text = Read(data_ / script);
        const size_t at = text.find(from);
        if (at == std::string::npos) return false;
        text.replace(at, from.size(), to);
        Put(script, text);
        return true;
    }

private:
    TempDir dir_;
    fs::path library_, data_;
};

std::string Text(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }
// The parameter lines of a state text.
std::string Parameters(const std::string& state) { return state.substr(0, state.find("\ngraph ")); }
std::vector<char> Bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

// Runs body in a child process and hands back what it returned; nullopt when
// the child did not finish within `seconds` (it is killed then) or crashed.
std::optional<std::string> InChild(const std::function<std::string()>& body, int seconds) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        const std::string report = body();
        size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool finished = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            finished = true;  // the child closed its end: it is done
            break;
        }
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (!finished) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return report;
}

// A state of an intact installation with a sound of its own: the Reed
// model, a short release and whatever else `more` sets.
std::string ChangedSoundState(const std::vector<std::pair<const char*, float>>& more = {}) {
    Installation intact;
    xj3host::PluginHost h;
    if (!h.Load(intact.Library()) || !h.Start(44100.0, 512)) return {};
    h.SetParameter(h.FindParameter("Model"), 1.0f);
    h.SetParameter(h.FindParameter("Release"), 0.25f);
    for (const auto& [name, value] : more) h.SetParameter(h.FindParameter(name), value);
    return Text(h.GetChunk());
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class DamagedInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (PluginUnderTest().empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    }
    ScopedEnv noDeveloperTree_{"QVN_LOAD_FROM_BUILD_DIRECTORY", std::nullopt};
};

}  // namespace

// Scripts missing from the installation are not looked for in the host's
// working directory, in LUA_PATH / LUA_CPATH or the system's Lua folders:
// same-named scripts and native modules there never run.
TEST_F(DamagedInstall, AMissingScriptIsNeverLoadedFromTheWorkingDirectory) {
    Installation install;
    install.Remove("synth/velmora_xj3_graph.lua");
    install.Remove("synth_controller.lua");
    TempDir work;
    const fs::path mark = work.path() / "ran.txt";
    fs::copy_file(XJ3_FOREIGN_SCRIPT_MODULE, work.path() / "velmora_xj3_graph.so");
    fs::copy_file(XJ3_FOREIGN_SCRIPT_MODULE, work.path() / "synth_controller.so");
    const std::string script = "local f = io.open(os.getenv('XJ3_FOREIGN_MARK'), 'a') f:write('script ', ...) f:close()\n";
    Write(work.path() / "synth_controller.lua", script);
    Write(work.path() / "multi_parameter_converter.lua", script);

    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    ScopedEnv markFile("XJ3_FOREIGN_MARK", mark.string());
    ScopedEnv luaPath("LUA_PATH", (work.path() / "?.lua").string() + ";;");
    ScopedEnv luaCPath("LUA_CPATH", (work.path() / "?.so").string() + ";;");
    std::string said;
    {
        testing::internal::CaptureStderr();
        xj3host::PluginHost h;
        const bool loaded = h.Load(install.Library());
        said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loaded) << h.Error();  // the instance is still made
    }
    fs::current_path(before);

    EXPECT_FALSE(fs::exists(mark)) << Read(mark);
    // Each missing script is named, with the installation's folders as the
    // only places looked in.
    EXPECT_NE(said.find("module 'velmora_xj3_graph' not found"), std::string::npos) << said;
    EXPECT_NE(said.find("module 'synth_controller' not found"), std::string::npos) << said;
    EXPECT_NE(said.find(install.Data().string() + "/synth/velmora_xj3_graph.lua"), std::string::npos) << said;
    EXPECT_EQ(said.find("./"), std::string::npos) << said;
    EXPECT_EQ(said.find(work.path().string()), std::string::npos) << said;
    EXPECT_EQ(said.find("/usr/"), std::string::npos) << said;
}

// The Lua instructions the scripts stopped by their budgets ran, as the
// stops' messages in `said` tell them ("ERROR: ... ran more than N
// instructions ...; it was stopped", one line for each stop); -1 when a
// stop's line names no count.
long long InstructionsStopped(const std::string& said) {
    long long all = 0;
    size_t at = 0;
    while ((at = said.find("ERROR: ", at)) != std::string::npos) {
        const size_t end = std::min(said.find('\n', at), said.size());
        const std::string line = said.substr(at, end - at);
        at = end;
        if (line.find("; it was stopped") == std::string::npos) continue;
        const size_t count = line.find("ran more than ");
        if (count == std::string::npos) return -1;
        all += std::atoll(line.c_str() + count + std::strlen("ran more than "));
    }
    return all;
}

// A script that never returns is stopped by its budget: every call a host
// makes returns, and fails as it fails for any script error, naming the
// script; the state handed back after a load is the one given (loaded, or
// kept as it came when the installation cannot load it), and a stopped
// restore leaves the previous state as it was. What bounds each call is
// counted in the instructions its stopped scripts ran, not in seconds (a
// sanitizer's build runs Lua many times slower): no more than a load's two
// boots at most the hard cap each, well under a second where Lua runs a few
// hundred million instructions a second.
TEST_F(DamagedInstall, ALoopingScriptNeverHangsTheHost) {
    const std::string loop = "while true do pcall(function() while true do end end) end\n";
    // What getChunk hands back after setChunk was given a state. A state
    // loaded is saved again as the same text, as one kept unloaded is: the
    // setChunk answer tells them apart.
    const char* const kLoaded = "the state given, loaded with another text";
    const char* const kGiven = "the state given, as it came";
    const char* const kPrevious = "the state it had";
    struct Case {
        const char* what;
        const char* script;
        const char* from;   // "" puts the loop in front of the whole script
        const char* named;  // what the messages name the failing script by
        const char* setChunk;
        const char* handedBack;
    } cases[] = {
        {"support.lua", "support.lua", "", "support.lua:1)", "refused", kGiven},
        {"the graph script", "synth/velmora_xj3_graph.lua", "", "velmora_xj3_graph.lua:1)", "refused", kGiven},
        {"the graph's build", "synth/velmora_xj3_graph.lua", "function M.createLuaSynth(g)\n",
         "the graph script's createLuaSynth ran more than", "refused", kGiven},
        {"the controller script", "synth_controller.lua", "", "synth_controller.lua:1)", "refused", kGiven},
        // The last state taken goes back when saveState gives none.
        {"saveState", "synth_controller.lua", "function callbacks.saveState()\n", "callbacks.saveState ran more than",
         "taken", kGiven},
        {"restoreState", "synth_controller.lua", "function callbacks.restoreState(text)\n",
         "callbacks.restoreState ran more than", "refused", kPrevious},
        {"restoreState after it applied the state", "synth_controller.lua",
         "function callbacks.restoreState(text)\n  M.restore(text)\n", "callbacks.restoreState ran more than",
         "refused", kPrevious},
        {"the idle tick", "synth_controller.lua", "function callbacks.idle()\n", "callbacks.idle ran more than",
         "taken", kGiven},
    };
    const std::string good = ChangedSoundState();
    ASSERT_NE(good.find("\nmodel 1"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation install;
        const std::string text = Read(install.Data() / c.script);
        if (*c.from) {
            ASSERT_TRUE(install.Edit(c.script, c.from, std::string(c.from) + loop));
        } else {
            install.Put(c.script, loop + text);
        }
        const fs::path said = install.Data() / "said.txt";
        const std::optional<std::string> report = InChild(
            [&] {
                // What the plug-in says goes to a file the report ends with.
                if (!std::freopen(said.c_str(), "w", stderr)) return std::string("stderr not redirected\n");
                std::string out;
                char line[160];
                // Each call's seconds (for the log) and the part of what
                // the plug-in said that came during it.
                auto timed = [&](const char* call, const std::function<std::string()>& f) {
                    const auto start = std::chrono::steady_clock::now();
                    std::fflush(stderr);
                    const long from = std::ftell(stderr);
                    const std::string result = f();
                    std::fflush(stderr);
                    std::snprintf(line, sizeof line, "%s %.2f s, said %ld %ld: ", call, SecondsSince(start), from,
                                  std::ftell(stderr));
                    out += line + result + "\n";
                };
                xj3host::PluginHost h;
                timed("load", [&] { return std::string(h.Load(install.Library()) ? "made" : "not made"); });
                h.Start(44100.0, 512);
                std::vector<float> left(512), right(512);
                for (int i = 0; i < 20; ++i) h.Process(left.data(), right.data(), 512);
                const int model = h.FindParameter("Model");
                if (model >= 0) h.SetParameter(model, 1.0f);  // a sound of its own
                const std::string before = Text(h.GetChunk());
                timed("setChunk", [&] { return std::string(h.SetChunk(Bytes(good)) ? "taken" : "refused"); });
                timed("getChunk", [&] {
                    const std::string now = Text(h.GetChunk());
                    return now == good                            ? std::string(kGiven)
                           : Parameters(now) == Parameters(good)   ? kLoaded
                           : Parameters(now) == Parameters(before) ? kPrevious
                                                                   : "another";
                });
                std::fflush(stderr);
                return out + "said:\n" + Read(said);
            },
            30);
        ASSERT_TRUE(report.has_value()) << "the host hung or crashed";
        std::printf("%s:\n%s", c.what, report->c_str());
        const size_t saidAt = report->find("said:\n");
        ASSERT_NE(saidAt, std::string::npos) << *report;
        const std::string calls = report->substr(0, saidAt), messages = report->substr(saidAt);
        EXPECT_NE(calls.find("load "), std::string::npos) << calls;
        EXPECT_NE(calls.find(": made\n"), std::string::npos) << calls;
        // Each call ran no more of the stopped scripts than a load's two
        // boots may, each at most twice the largest budget (a nested call
        // cannot stretch it further).
        const std::string told = messages.substr(std::strlen("said:\n"));
        for (const char* call : {"load ", "setChunk ", "getChunk "}) {
            const size_t at = calls.find(call);
            ASSERT_NE(at, std::string::npos) << call;
            const size_t window = calls.find(", said ", at);
            ASSERT_NE(window, std::string::npos) << calls;
            long from = -1, to = -1;
            ASSERT_EQ(std::sscanf(calls.c_str() + window, ", said %ld %ld", &from, &to), 2) << calls;
            ASSERT_TRUE(from >= 0 && from <= to && static_cast<size_t>(to) <= told.size()) << calls;
            const long long ran = InstructionsStopped(told.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
            EXPECT_GE(ran, 0) << call << "a stop that names no count";
            EXPECT_LE(ran, 2 * 2 * 100'000'000LL) << call << calls << messages;
        }
        EXPECT_NE(calls.find(std::string(": ") + c.setChunk + "\n"), std::string::npos) << calls;
        EXPECT_NE(calls.find(std::string(": ") + c.handedBack + "\n"), std::string::npos) << calls;
        EXPECT_NE(messages.find("ERROR "), std::string::npos) << messages;
        EXPECT_NE(messages.find(c.named), std::string::npos) << messages;
    }
}

// With its graph or controller script broken the instrument is still made,
// but it cannot load a state: it says so, keeps the state it was given and
// hands back exactly that until a state it can load replaces it, so saving
// the project through a broken installation loses nothing.
TEST_F(DamagedInstall, AStateRoundTripsUnchangedThroughABrokenInstall) {
    const std::string saved = ChangedSoundState({{"Effect", 0.5f}});
    ASSERT_GT(saved.size(), 1000u);
    struct Case {
        const char* what;
        std::function<void(const Installation&)> damage;
    } cases[] = {
        {"graph script missing", [](const Installation& i) { i.Remove("synth/velmora_xj3_graph.lua"); }},
        {"graph script broken", [](const Installation& i) { i.Put("synth/velmora_xj3_graph.lua", "local M = {\n"); }},
        {"controller script broken", [](const Installation& i) { i.Put("synth_controller.lua", "callbacks = (\n"); }},
        {"converter missing", [](const Installation& i) { i.Remove("synth/multi_parameter_converter.lua"); }},
        {"support.lua missing", [](const Installation& i) { i.Remove("support.lua"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation broken;
        c.damage(broken);
        testing::internal::CaptureStderr();
        std::string first;
        {
            xj3host::PluginHost h;
            ASSERT_TRUE(h.Load(broken.Library())) << h.Error();
            ASSERT_TRUE(h.Start(44100.0, 512));
            const std::string own = Text(h.GetChunk());
            // The host hears that the state was not loaded...
            EXPECT_FALSE(h.SetChunk(Bytes(saved)));
            // ...and gets it back whole, as often as it asks.
            first = Text(h.GetChunk());
            std::printf("%s: getChunk after the failed load: %zu bytes (the state was %zu, the instance's own %zu)\n",
                        c.what, first.size(), saved.size(), own.size());
            EXPECT_EQ(first, saved);
            EXPECT_EQ(Text(h.GetChunk()), saved);
        }
        // Saved and opened again through the same broken installation.
        {
            xj3host::PluginHost h;
            ASSERT_TRUE(h.Load(broken.Library()));
            ASSERT_TRUE(h.Start(48000.0, 256));
            EXPECT_FALSE(h.SetChunk(Bytes(first)));
            EXPECT_EQ(Text(h.GetChunk()), saved);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("is kept unchanged"), std::string::npos) << said.substr(0, 2000);
        // Mended, the installation loads the state it kept.
        Installation mended;
        xj3host::PluginHost h;
        ASSERT_TRUE(h.Load(mended.Library()));
        ASSERT_TRUE(h.Start(44100.0, 512));
        EXPECT_TRUE(h.SetChunk(Bytes(first)));
        EXPECT_EQ(h.GetParameter(h.FindParameter("Model")), 1.0f);
        EXPECT_NEAR(h.GetParameter(h.FindParameter("Release")), 0.25f, 1e-6);
    }
}

// An intact instrument that has no state of its own yet (just made, nothing
// changed) keeps a state it cannot load, a newer version's for one, and hands
// it back; one with a sound of its own keeps that and refuses the new state.
TEST_F(DamagedInstall, ANewInstanceKeepsAStateItCannotLoad) {
    Installation intact;
    xj3host::PluginHost h;
    ASSERT_TRUE(h.Load(intact.Library()));
    ASSERT_TRUE(h.Start(44100.0, 512));
    std::string newer = Text(h.GetChunk());
    ASSERT_EQ(newer.rfind("velmora_xj3_state 1\n", 0), 0u);
    newer.replace(0, 20, "velmora_xj3_state 99\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.SetChunk(Bytes(newer)));
    EXPECT_EQ(Text(h.GetChunk()), newer);
    testing::internal::GetCapturedStderr();
    // A state it can load replaces the kept one.
    xj3host::PluginHost other;
    ASSERT_TRUE(other.Load(intact.Library()));
    ASSERT_TRUE(other.Start(44100.0, 512));
    other.SetParameter(other.FindParameter("Model"), 1.0f);
    const std::string loadable = Text(other.GetChunk());
    EXPECT_TRUE(h.SetChunk(Bytes(loadable)));
    EXPECT_EQ(Text(h.GetChunk()).substr(0, 100), loadable.substr(0, 100));
    // Now it has a sound of its own: a state it cannot load is refused and
    // what it plays is what it saves.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.SetChunk(Bytes(newer)));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.GetParameter(h.FindParameter("Model")), 1.0f);
    EXPECT_NE(Text(h.GetChunk()), newer);
}

// A state from a newer version: modules of types this version does not know
// are left out and a module saved by a newer version of its type is read as
// far as this one knows it; the state loads, and both are named, on stderr
// and for the editor's notice.
TEST_F(DamagedInstall, ModulesThisVersionDoesNotKnowAreNamed) {
    Installation intact;
    xj3host::PluginHost h;
    ASSERT_TRUE(h.Load(intact.Library()));
    ASSERT_TRUE(h.Start(44100.0, 512));
    h.SetParameter(h.FindParameter("Model"), 1.0f);
    const std::string state = Text(h.GetChunk());
    const size_t graph = state.find("\ngraph ");
    ASSERT_NE(graph, std::string::npos);
    std::string body = state.substr(state.find('\n', graph + 1) + 1);
    const size_t keyboard = body.find("velmora_zb_polyvkey keyboard version ");
    ASSERT_NE(keyboard, std::string::npos);
    const size_t number = keyboard + std::strlen("velmora_zb_polyvkey keyboard version ");
    const std::string ownVersion = body.substr(number, body.find('\n', number) - number);
    body.replace(number, ownVersion.size(), "99");
    const size_t end = body.rfind('}');
    body.insert(end, "  plate_reverb_xl plate9 version 1\n  {\n     size 3\n  }\n");
    const std::string newer = state.substr(0, graph) + "\ngraph " + std::to_string(body.size()) + "\n" + body;

    xj3host::PluginHost fresh;
    ASSERT_TRUE(fresh.Load(intact.Library()));
    ASSERT_TRUE(fresh.Start(44100.0, 512));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(fresh.SetChunk(Bytes(newer)));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("modules of types this version does not know were left out: plate9 (type plate_reverb_xl, "
                        "version 1)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("keyboard (type velmora_zb_polyvkey, version 99; this one reads up to " + ownVersion + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(fresh.GetParameter(fresh.FindParameter("Model")), 1.0f);
}
