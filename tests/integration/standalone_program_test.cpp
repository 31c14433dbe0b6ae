// The standalone program as a user starts it: under a display of its own it
// boots the instrument from the scripts beside it, and a termination request
// ends it in order, writing its settings file into the user's configuration
// folder.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/plugin_under_test.h"
#include "tests/support/xvfb.h"

namespace {

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

TEST(StandaloneProgramRun, StartsBootsItsInstrumentAndEndsInOrderOnRequest) {
    if (std::string(XJ3_STANDALONE).empty()) GTEST_SKIP() << "built without the standalone program";
    char pattern[] = "/tmp/xj3-standalone-run-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string config = pattern;
    // The program inherits this process's display (a private Xvfb where one is installed).
    if (!xj3test::EnsureDisplay()) GTEST_SKIP() << "no display";
    const std::string command = "XDG_CONFIG_HOME=" + Quote(config) + " XJ3_DEBUG=1 " +
                                " sh -c '\"$0\" & p=$!; sleep 4; kill -TERM $p; wait $p' " + Quote(XJ3_STANDALONE) +
                                " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("velmora_xj3_standalone Data"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;

    std::ifstream in(config + "/Quorvane/Velmora XJ-3/Settings/Standalone Settings.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"version\": \"0.0.1\""), std::string::npos) << text.str();
    std::filesystem::remove_all(config);
}

namespace {

struct ProgramRun {
    bool ended = false;  // by itself, after the request
    int status = -1;     // its exit status when it ended
    std::string output;  // stdout and stderr
    double seconds = 0;  // from the request to its end
};

// Starts `program` with XDG_CONFIG_HOME set to `config`, its stdin a pipe
// that stays open and silent, sends it SIGTERM after `after` seconds and
// waits up to `limit` seconds for it to end (it is killed after that).
ProgramRun RunAndTerminate(const std::string& program, const std::string& config, int after, int limit) {
    ProgramRun r;
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return r;
    const pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[1]);
        ::close(out[0]);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    auto readSome = [&](int milliseconds) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, milliseconds) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) r.output.append(buffer, static_cast<size_t>(n));
        }
    };
    auto exited = [&](int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; };
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int status = 0;
    bool gone = false;
    while (elapsed() < after && !(gone = exited(status))) readSome(50);
    if (!gone) {
        ::kill(pid, SIGTERM);
        const double requested = elapsed();
        while (elapsed() - requested < limit && !(gone = exited(status))) readSome(50);
        r.seconds = elapsed() - requested;
        if (!gone) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else {
            r.ended = true;
        }
    }
    for (int i = 0; i < 20; ++i) readSome(10);
    ::close(out[0]);
    ::close(in[1]);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A copy of the program beside a copy of its scripts, to damage.
struct ProgramCopy {
    ProgramCopy() {
        char pattern[] = "/tmp/xj3-standalone-copy-XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "";
        program = dir + "/velmora_xj3_standalone";
        data = dir + "/velmora_xj3_standalone Data";
        std::filesystem::copy_file(StandaloneUnderTest(), program);
        std::filesystem::copy(std::filesystem::path(StandaloneUnderTest()).parent_path() / "velmora_xj3_standalone Data",
                              data, std::filesystem::copy_options::recursive);
    }
    ~ProgramCopy() { std::filesystem::remove_all(dir); }
    void Prepend(const std::string& script, const std::string& text) const {
        std::ifstream in(data + "/" + script);
        std::stringstream old;
        old << in.rdbuf();
        std::ofstream(data + "/" + script, std::ios::trunc) << text << old.str();
    }
    std::string dir, program, data;
};

std::string ConfigFolder() {
    char pattern[] = "/tmp/xj3-standalone-run-XXXXXX";
    return ::mkdtemp(pattern) ? pattern : "/tmp";
}

std::string SettingsFile(const std::string& config) {
    return config + "/Quorvane/Velmora XJ-3/Settings/Standalone Settings.json";
}

}  // namespace

// A folder or a pipe where the settings file belongs: the program says so,
// starts with its defaults and still ends in order on request.
TEST(StandaloneProgramRun, ASettingsPathThatIsNoFileGivesTheDefaults) {
    if (StandaloneUnderTest().empty()) GTEST_SKIP() << "built without the standalone program";
    if (!xj3test::EnsureDisplay()) GTEST_SKIP() << "no display";
    for (const char* kind : {"folder", "pipe"}) {
        SCOPED_TRACE(kind);
        const std::string config = ConfigFolder();
        const std::string settings = SettingsFile(config);
        std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
        if (std::string(kind) == "folder") std::filesystem::create_directory(settings);
        else ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        const ProgramRun r = RunAndTerminate(StandaloneUnderTest(), config, 3, 20);
        EXPECT_TRUE(r.ended) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Error in standalone settings : the settings path is not a file"), std::string::npos)
            << r.output;
        std::filesystem::remove_all(config);
    }
}

// SIGTERM ends the program whatever it is doing: a start-up script that loops
// is stopped by its budget and the request is served in order; a script stuck
// where no budget reaches (waiting on a silent pipe) does not keep the program
// from ending either.
TEST(StandaloneProgramRun, TerminationEndsItInEveryState) {
    if (StandaloneUnderTest().empty()) GTEST_SKIP() << "built without the standalone program";
    if (!xj3test::EnsureDisplay()) GTEST_SKIP() << "no display";
    struct Case {
        const char* what;
        const char* script;
        const char* text;
        bool orderly;
    } cases[] = {
        {"a looping support.lua", "support.lua", "while true do end\n", true},
        {"a looping editor script", "gui/app.lua", "while true do pcall(function() while true do end end) end\n", true},
        {"an editor script waiting on its input", "gui/app.lua", "io.read('*l')\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramCopy copy;
        copy.Prepend(c.script, c.text);
        const std::string config = ConfigFolder();
        const ProgramRun r = RunAndTerminate(copy.program, config, 2, 20);
        std::printf("%s: ended %.1f s after SIGTERM, status %d\n", c.what, r.seconds, r.status);
        EXPECT_TRUE(r.ended) << r.output;
        if (c.orderly) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(std::filesystem::exists(SettingsFile(config))) << r.output;
        } else {
            EXPECT_EQ(r.status, 128 + SIGTERM) << r.output;
            EXPECT_NE(r.output.find("did not end in order"), std::string::npos) << r.output;
        }
        std::filesystem::remove_all(config);
    }
}
