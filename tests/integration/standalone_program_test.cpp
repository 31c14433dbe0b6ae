// The standalone program as a user starts it: under a display of its own it
// boots the instrument from the scripts beside it, and a termination request
// ends it in order, writing its settings file into the user's configuration
// folder; so does its window's close button while the setup panel, opened
// with the editor's SETUP button, is still open, and so does its window
// destroyed by another client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/integration/shell_command.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_click.h"
#include "tests/support/xvfb.h"
// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xutil.h>

namespace {

// A window of the starting program may go between the listing and the
// look at it: X errors are ignored, not fatal.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The program's main thread waits in its event loop's poll (Linux: poll in
// /proc/<pid>/syscall): no start-up work and no paint is under way.
bool WaitingForEvents(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    in >> number;
    return number == "7";
}

// Whether the program has settled since its start: found waiting for events
// at five looks in a row (the caller's looks, some 20 ms apart). Under a
// sanitizer the first paint of the editor alone takes seconds, and a request
// waits behind it; a request for an orderly end is made once the program has
// settled, so that the end's time is its own, not what the start still had to
// do. Once settled, it stays so.
class Settled {
public:
    bool operator()(pid_t pid) {
        if (inARow_ < kLooks) inARow_ = WaitingForEvents(pid) ? inARow_ + 1 : 0;
        return inARow_ >= kLooks;
    }

private:
    static constexpr int kLooks = 5;
    int inARow_ = 0;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program running with a configuration folder of its own, its output
// going to a file there.
class RunningProgram {
public:
    RunningProgram() {
        char pattern[] = "/tmp/xj3-standalone-run-XXXXXX";
        if (::mkdtemp(pattern)) config_ = pattern;
    }
    ~RunningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (display_) XCloseDisplay(display_);
        std::error_code ignored;
        if (!config_.empty()) std::filesystem::remove_all(config_, ignored);
    }

    // With `connectFirst` false the test connects to the display only once
    // the program's window is there: a display that resets when its last
    // client leaves sees the program as its first client.
    bool Start(bool connectFirst = true) {
        if (config_.empty()) return false;
        XSetErrorHandler(IgnoreXError);
        connectedFirst_ = connectFirst;
        if (connectFirst && !(display_ = XOpenDisplay(nullptr))) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open((config_ + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
            ::setenv("XJ3_DEBUG", "1", 1);
            ::execl(XJ3_STANDALONE, XJ3_STANDALONE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid_ > 0;
    }

    // The program's window once it is on the screen with the instrument's
    // editor in it: the instrument has booted.
    testing::AssertionResult WaitForEditor() {
        const std::string name = std::filesystem::path(XJ3_STANDALONE).stem().string();
        return xj3test::WaitUntil("the program shows its window with the instrument's editor", [&] {
            // Connecting second, the test waits until the program has loaded
            // its scripts, well after it connected, and then stays
            // connected: a connection of the test's that closed again could
            // leave a display that resets without clients for a moment, and
            // the program's first connection could meet that reset.
            if (!display_ && !connectedFirst_ && Output().find("Loading Lua code") == std::string::npos) return false;
            if (!display_ && !(display_ = XOpenDisplay(nullptr))) return false;
            window_ = FindWindow(name);
            if (!window_) return false;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            bool editor = false;
            if (XQueryTree(display_, window_, &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count; ++i) {
                    XWindowAttributes a{};
                    if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable && a.width > 200)
                        editor = true;
                }
                if (children) XFree(children);
            }
            return editor;
        });
    }

    // A viewable top-level window titled `name`, or 0.
    Window FindWindow(const std::string& name) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XTextProperty title{};
            XWindowAttributes a{};
            if (XGetWMName(display_, children[i], &title) && title.value) {
                const std::string text(reinterpret_cast<const char*>(title.value), title.nitems);
                if (text == name && XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
                    found = children[i];
                XFree(title.value);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // A left click, as the mouse gives it, at x, y of the program's window.
    void Click(int x, int y) { xj3test::ClickInWindow(display_, window_, x, y); }

    // What a window manager sends when the title bar's close button is clicked.
    void CloseWindow() { xj3test::RequestClose(display_, window_); }

    // Waits for the program's end; its exit status (or -1).
    testing::AssertionResult WaitForExit(int& status) {
        int raw = 0;
        testing::AssertionResult ended =
            xj3test::WaitUntil("the program ends", [&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; });
        if (ended) {
            pid_ = 0;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        return ended;
    }

    // Waits until the program has settled (see Settled).
    testing::AssertionResult WaitUntilSettled() {
        Settled settled;
        return xj3test::WaitUntil("the program waits for events", [&] { return settled(pid_); },
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    }

    // It ended by itself with status 0, said no error, and wrote its settings.
    void ExpectOrderlyEnd() {
        int status = -1;
        ASSERT_TRUE(WaitForExit(status)) << Output();
        const std::string output = Output();
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("velmora_xj3_standalone Data"), std::string::npos) << output;
        EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
        EXPECT_EQ(output.find("Error"), std::string::npos) << output;
        EXPECT_NE(Settings().find("\"version\": \"0.0.1\""), std::string::npos) << Settings();
    }

    pid_t Pid() const { return pid_; }
    Window MainWindow() const { return window_; }
    Display* XDisplay() const { return display_; }
    std::string Output() const { return ReadFile(config_ + "/output.txt"); }
    std::string Settings() const {
        return ReadFile(config_ + "/Quorvane/Velmora XJ-3/Settings/Standalone Settings.json");
    }
    // The sound it keeps for its next start.
    std::string State() const { return ReadFile(config_ + "/Quorvane/Velmora XJ-3/Settings/Standalone State.txt"); }

private:
    std::string config_;
    Display* display_ = nullptr;
    bool connectedFirst_ = true;
    pid_t pid_ = 0;
    Window window_ = 0;
};

class StandaloneProgramRun : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(XJ3_STANDALONE).empty()) GTEST_SKIP() << "built without the standalone program";
        // The program inherits this process's display (a private Xvfb where one is installed).
        if (!xj3test::EnsureDisplay()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(program.Start());
    }
    RunningProgram program;
};

}  // namespace

TEST_F(StandaloneProgramRun, StartsBootsItsInstrumentAndEndsInOrderOnRequest) {
    ASSERT_TRUE(program.WaitForEditor()) << program.Output();
    ASSERT_TRUE(program.WaitUntilSettled()) << program.Output();
    ::kill(program.Pid(), SIGTERM);
    program.ExpectOrderlyEnd();
}

namespace {

struct ProgramRun {
    bool ended = false;  // by itself, after the request
    int status = -1;     // its exit status when it ended
    std::string output;  // stdout and stderr
    double seconds = 0;  // from the request to its end
    bool ready = false;  // the state the request was meant for was reached
};

// What the program printed holds `text`.
std::function<bool(const std::string&, pid_t)> Printed(const std::string& text) {
    return [text](const std::string& output, pid_t) { return output.find(text) != std::string::npos; };
}

// The program is blocked reading its standard input (Linux: read(0, …) in
// /proc/<pid>/syscall, of its main thread).
bool ReadingItsInput(const std::string&, pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fd;
    in >> number >> fd;
    return number == "0" && fd == "0x0";
}

// Starts `program` with XDG_CONFIG_HOME set to `config`, its stdin a pipe
// that stays open and silent, sends it SIGTERM once `ready` holds (given what
// it printed so far and its process id; the run fails after 30 s without) and
// waits up to `limit` seconds for it to end (it is killed after that).
ProgramRun RunAndTerminate(const std::string& program, const std::string& config,
                           const std::function<bool(const std::string&, pid_t)>& ready, int limit) {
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
    while (elapsed() < 30 && !ready(r.output, pid) && !(gone = exited(status))) readSome(20);
    r.ready = ready(r.output, pid);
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
TEST(StandaloneProgramEnd, ASettingsPathThatIsNoFileGivesTheDefaults) {
    if (StandaloneUnderTest().empty()) GTEST_SKIP() << "built without the standalone program";
    if (!xj3test::EnsureDisplay()) GTEST_SKIP() << "no display";
    for (const char* kind : {"folder", "pipe"}) {
        SCOPED_TRACE(kind);
        const std::string config = ConfigFolder();
        const std::string settings = SettingsFile(config);
        std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
        if (std::string(kind) == "folder") std::filesystem::create_directory(settings);
        else ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        Settled settled;
        const ProgramRun r = RunAndTerminate(
            StandaloneUnderTest(), config,
            [&](const std::string& output, pid_t pid) {
                return Printed("the settings path is not a file")(output, pid) && settled(pid);
            },
            20);
        EXPECT_TRUE(r.ready) << r.output;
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
TEST(StandaloneProgramEnd, TerminationEndsItInEveryState) {
    if (StandaloneUnderTest().empty()) GTEST_SKIP() << "built without the standalone program";
    if (!xj3test::EnsureDisplay()) GTEST_SKIP() << "no display";
    struct Case {
        const char* what;
        const char* script;
        const char* text;
        bool orderly;
        std::function<bool(const std::string&, pid_t)> ready;  // the script is in that state
    } cases[] = {
        {"a looping support.lua", "support.lua", "while true do end\n", true, Printed("it was stopped")},
        {"a looping editor script", "gui/app.lua", "while true do pcall(function() while true do end end) end\n",
         true, Printed("it was stopped")},
        // Read again should a read be interrupted (the ThreadSanitizer build
        // lets the signal interrupt it): it waits on the pipe all the same.
        {"an editor script waiting on its input", "gui/app.lua", "while true do io.read('*l') end\n", false,
         ReadingItsInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramCopy copy;
        copy.Prepend(c.script, c.text);
        const std::string config = ConfigFolder();
        const ProgramRun r = RunAndTerminate(copy.program, config, c.ready, 20);
        EXPECT_TRUE(r.ready) << r.output;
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

// The setup panel runs modally: the close request closes it first, then the
// program ends in order.
TEST_F(StandaloneProgramRun, ClosingTheWindowWithTheSetupPanelOpenEndsInOrder) {
    ASSERT_TRUE(program.WaitForEditor()) << program.Output();
    // The editor's SETUP button, at the right of the editor's header (the
    // editor is 900 x 570 at the window's top; the strip of notices, shown
    // here for want of an audio device and a MIDI sequencer, lies below). A
    // window that has just come may miss its first click (the toolkit has
    // not seen the pointer arrive): clicked again now and then until the
    // panel is there (a click on the editor while the panel is open is
    // refused by the panel's modal state).
    int looks = 0;
    ASSERT_TRUE(xj3test::WaitUntil("the SETUP button opens the setup panel", [&] {
        if (program.FindWindow("Setup")) return true;
        if (looks++ % 200 == 0) program.Click(744 + 40, 16 + 16);
        return false;
    })) << program.Output();
    program.CloseWindow();
    program.ExpectOrderlyEnd();
}

// Another client destroying the program's window (as `xdotool windowclose`
// does, or a window manager's kill) ends the program as a close request
// does, with its sound and settings written.
TEST_F(StandaloneProgramRun, ItsWindowDestroyedByAnotherClientEndsItInOrder) {
    ASSERT_TRUE(program.WaitForEditor()) << program.Output();
    XDestroyWindow(program.XDisplay(), program.MainWindow());
    XFlush(program.XDisplay());
    program.ExpectOrderlyEnd();
    EXPECT_EQ(program.State().rfind("velmora_xj3_state ", 0), 0u) << program.State();
}

// On a display that no window manager or other client has touched, one
// that forgets its atoms whenever its last client leaves (as under xvfb-run
// with nothing else connected), the window still declares the close
// protocol, and a close request as a window manager sends it ends the
// program in order.
TEST(StandaloneProgramEnd, ACloseRequestEndsItOnABareDisplay) {
    if (std::string(XJ3_STANDALONE).empty()) GTEST_SKIP() << "built without the standalone program";
    // The program's display is one no client has touched before it: a
    // client of the test's leaving it would start a reset that the program
    // could meet half done. That such a display has none of the atoms is
    // seen on a twin started the same way.
    {
        const xj3test::ScopedXvfb twin(xj3test::ScopedXvfb::kResets);
        if (twin.Name().empty()) GTEST_SKIP() << "no Xvfb";
        Display* x = XOpenDisplay(twin.Name().c_str());
        ASSERT_NE(x, nullptr);
        for (const char* atom : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_WINDOW_TYPE"})
            EXPECT_EQ(XInternAtom(x, atom, True), static_cast<Atom>(None)) << atom << " exists already";
        XCloseDisplay(x);
    }
    const xj3test::ScopedXvfb bare(xj3test::ScopedXvfb::kResets);
    if (bare.Name().empty()) GTEST_SKIP() << "no Xvfb";
    const xj3test::ScopedEnv display("DISPLAY", bare.Name());
    RunningProgram program;
    ASSERT_TRUE(program.Start(false));
    ASSERT_TRUE(program.WaitForEditor()) << program.Output();
    Display* x = program.XDisplay();
    const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", True);
    Atom* protocols = nullptr;
    int count = 0;
    bool declared = false;
    if (deleteWindow != None && XGetWMProtocols(x, program.MainWindow(), &protocols, &count)) {
        declared = std::find(protocols, protocols + count, deleteWindow) != protocols + count;
        XFree(protocols);
    }
    EXPECT_TRUE(declared) << "WM_PROTOCOLS lacks WM_DELETE_WINDOW";
    program.CloseWindow();
    program.ExpectOrderlyEnd();
}

// Without a display to open its window on (none set, as over SSH, or one
// that cannot be reached) the program says so in one line and ends with a
// failure, instead of crashing while it places the window.
TEST(StandaloneProgramEnd, WithoutADisplayItSaysSoAndFails) {
    if (StandaloneUnderTest().empty()) GTEST_SKIP() << "built without the standalone program";
    const std::string config = ConfigFolder();
    for (const char* display : {"env -u DISPLAY", "env DISPLAY=:9876"}) {
        SCOPED_TRACE(display);
        const auto r = xj3test::RunCommand(std::string(display) + " XDG_CONFIG_HOME=" + xj3test::Quote(config) +
                                           " timeout -s KILL 60 " + xj3test::Quote(StandaloneUnderTest()) +
                                           " </dev/null");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("no display to open its window on"), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    std::filesystem::remove_all(config);
}
