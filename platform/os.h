#pragma once
// Operating-system facilities the engine takes from the platform: threads,
// environment, known folders, files, dynamic libraries and a high-resolution
// clock. Each maps onto POSIX and the standard library.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qvn::os {

// ---- threads ----------------------------------------------------------------
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body on a new thread; false when a thread is already running or
    // the system refused.
    bool Start(std::function<void()> body);
    // Waits up to timeout_ms for the thread to end; true once it has ended.
    // A thread that does not end in time stays detached-safe: the object keeps
    // it and waits again on destruction.
    bool Join(uint32_t timeout_ms);
    bool Running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

void SleepMs(uint32_t ms);

// ---- environment ------------------------------------------------------------
std::optional<std::string> GetEnv(const std::string& name);
// True when XJ3_DEBUG is set to anything but "" or "0": the engine then says
// on stderr what it loads. Inside a host it is otherwise silent but for errors.
bool DebugOutputWanted();

// True the first time this process asks about `text`: for a note said once
// per process, though the code that says it runs for every voice, instance
// or Lua state.
bool FirstTimeInProcess(const std::string& text);

// Says a problem on stderr, as fprintf(stderr, format, ...) does. While a
// SayEachLineOnce is open on this thread, a line it was given already is not
// said again: a graph's script runs again whenever the graph is rebuilt for
// the host's sample rate, and the factories and checks it calls meet the
// same problems each time. Outside one it prints at once, allocating nothing.
void SayProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For its lifetime on the thread that made it, SayProblem asks first_time
// whether a whole line is new before saying it (the graph keeps one such set
// for its instance). Scopes nest; the outermost one answers, so a graph built
// inside a module of the graph being built is said once with it.
class SayEachLineOnce {
public:
    explicit SayEachLineOnce(std::function<bool(const std::string&)> first_time);
    ~SayEachLineOnce();
    SayEachLineOnce(const SayEachLineOnce&) = delete;
    SayEachLineOnce& operator=(const SayEachLineOnce&) = delete;

private:
    friend void SayProblem(const char* format, ...);
    std::function<bool(const std::string&)> firstTime_;
    const SayEachLineOnce* outer_;
};

// ---- known folders ----------------------------------------------------------
// Program Files: the install prefix (XJ3_INSTALL_PREFIX at run time, else the
// prefix the build was configured with).
std::string ProgramFilesFolder();
// Application data: $XDG_CONFIG_HOME, else ~/.config.
std::string AppDataFolder();
// Temporary folder: $TMPDIR, else /tmp. Never ends with a slash.
std::string TempFolder();

// ---- files ------------------------------------------------------------------
bool CopyFile(const std::string& from, const std::string& to, bool overwrite);
bool DeleteFile(const std::string& path);
bool FileExists(const std::string& path);
// The folder of the shared object or program that holds the given address.
std::string ModuleFolderOf(const void* address);
// The full path of that shared object or program; empty when unknown.
std::string ModulePathOf(const void* address);
// Keeps the shared object that holds the given address mapped until the
// process ends, however often it is closed: its statics then end at the
// process's exit. True when done, or when the address lies in the program
// itself (never unloaded); otherwise false, and `error` says why.
bool KeepModuleLoaded(const void* address, std::string* error = nullptr);

// ---- dynamic libraries ------------------------------------------------------
class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // False, with Error() set, on failure. An ELF library of this process's
    // class whose own headers load more than the file holds (a copy cut
    // short) is refused before the loader maps it: touching a missing page
    // would kill the process with SIGBUS and no word. Damaged() then, and
    // Error() says how.
    bool Open(const std::string& path);
    void Close();
    // Lets go of the library without closing it: it stays loaded until the
    // process ends, for code made from it that may still run.
    void Abandon() { handle_ = nullptr; }
    void* Symbol(const char* name) const;
    bool IsOpen() const { return handle_ != nullptr; }
    // True when closing it will leave it mapped: the open library was
    // linked never to be unloaded (-z nodelete).
    bool StaysLoaded() const;
    const std::string& Error() const { return error_; }
    bool Damaged() const { return damaged_; }

private:
    void* handle_ = nullptr;
    std::string error_;
    bool damaged_ = false;
};

// ---- clock --------------------------------------------------------------------
// Monotonic high-resolution time in seconds.
double NowSeconds();
uint64_t NowNanoseconds();

}  // namespace qvn::os
