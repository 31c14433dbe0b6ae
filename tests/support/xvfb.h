#pragma once
// A display for tests that open windows: a private Xvfb started for this
// process (it picks a free display number itself; stopped when the process
// ends), so windows of tests running side by side never cover each other;
// where Xvfb is missing or does not start, the display in $DISPLAY. The one
// display helper of the tests (the editor tests take it as a test
// environment). Header-only.
//
// A bare Xvfb has no window manager, so the window-manager atoms toolkits
// look up without creating (JUCE sets _NET_WM_WINDOW_TYPE with whatever it
// finds, 0 included) do not exist yet: they are created here, and -noreset
// keeps them when the last client leaves.
//
// Tests never open a browser or a file manager: URL launches and the
// scripts' launch functions all go through xdg-open, which for a test
// process is a stand-in that only reports on stderr (it succeeds, so JUCE
// tries no other browser).
#include <X11/Xlib.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace xj3test {

namespace detail {
inline pid_t& XvfbPid() {
    static pid_t pid = 0;
    return pid;
}
// Ends the server: asked first, killed when it has not gone within 5 s.
inline void EndServer(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int k = 0; k < 500; ++k) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(10000);
    }
    std::fprintf(stderr, "Xvfb %d did not end within 5 s: killed\n", static_cast<int>(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}
inline void StopXvfb() {
    if (XvfbPid() > 0) {
        EndServer(XvfbPid());
        XvfbPid() = 0;
    }
}
inline bool DisplayAnswers() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

// Starts an Xvfb of its own (ended with the test process); its display
// number, or "" when it did not start. pid receives its process id. With
// `resets` it forgets its atoms whenever its last client leaves, as under
// xvfb-run; otherwise (-noreset) it keeps them.
inline std::string LaunchXvfb(pid_t& pid, bool resets = false) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        // It ends with the test process, also when that one crashes or is
        // killed (then no exit handler runs, and a server left behind would
        // keep the test runner reading its output).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // Its own messages stay out of the test's output.
        if (FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                              resets ? nullptr : "-noreset", nullptr};
        ::execvp("Xvfb", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Its display number, written once it listens: waited for 30 s at most.
    std::string number;
    bool complete = false;
    pollfd ready{fds[0], POLLIN, 0};
    char c;
    while (!complete && ::poll(&ready, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1) {
        if (c == '\n') complete = true;
        else number += c;
    }
    ::close(fds[0]);
    if (!complete || number.empty()) {
        std::fprintf(stderr, "Xvfb did not give its display number within 30 s\n");
        detail::EndServer(pid);
        pid = 0;
        return {};
    }
    return number;
}

// Starts Xvfb and points $DISPLAY at it; false when it did not start.
inline bool StartXvfb() {
    pid_t pid = 0;
    const std::string number = LaunchXvfb(pid);
    if (number.empty()) return false;
    detail::XvfbPid() = pid;
    std::atexit(detail::StopXvfb);
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const char* const names[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                 "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                 "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                 "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                 "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ACTION_RESIZE",
                                 "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                 "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE"};
    for (const char* name : names) XInternAtom(display, name, False);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

// Puts the stand-in xdg-open first on $PATH (once per process).
inline void BlockDesktopLaunches() {
    static bool done = false;
    if (done) return;
    done = true;
    static char folder[] = "/tmp/xj3-test-launch-XXXXXX";
    static std::string tool;
    if (!::mkdtemp(folder)) return;
    tool = std::string(folder) + "/xdg-open";
    std::atexit([] {
        ::unlink(tool.c_str());
        ::rmdir(folder);
    });
    FILE* f = std::fopen(tool.c_str(), "w");
    if (!f) return;
    std::fputs("#!/bin/sh\necho \"test: not opening $*\" >&2\nexit 0\n", f);
    std::fclose(f);
    ::chmod(tool.c_str(), 0755);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(folder) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}
}  // namespace detail

// A further Xvfb of the test's own, ended with the scope (asked first,
// killed when it has not gone within 5 s): a bare display beside the
// process's one, without the window-manager atoms StartXvfb makes. One that
// `resets` forgets every atom made on it whenever its last client leaves.
class ScopedXvfb {
public:
    enum Reset { kKeepsAtoms, kResets };
    explicit ScopedXvfb(Reset reset = kKeepsAtoms) : number_(detail::LaunchXvfb(pid_, reset == kResets)) {}
    ~ScopedXvfb() {
        if (pid_ > 0) detail::EndServer(pid_);
    }
    ScopedXvfb(const ScopedXvfb&) = delete;
    ScopedXvfb& operator=(const ScopedXvfb&) = delete;

    // Its display's name (":N", for $DISPLAY), or "" when it did not start.
    std::string Name() const { return number_.empty() ? std::string() : ":" + number_; }

private:
    pid_t pid_ = 0;
    std::string number_;
};

// True when a display answers (after starting Xvfb if it can); sets $DISPLAY.
inline bool EnsureDisplay() {
    detail::BlockDesktopLaunches();
    if (detail::XvfbPid() > 0) return detail::DisplayAnswers();
    return detail::StartXvfb() || detail::DisplayAnswers();
}

}  // namespace xj3test
