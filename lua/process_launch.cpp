/*
 * Starts programs from an argument vector, keeps track of the children and builds popen-like pipes
 * on top. OpenPipe splits the command, hands one pipe end to Spawn and records the child under its
 * stream; ClosePipe looks it up, closes the stream and waits. A child started with Spawn directly
 * has to go to WaitForExit or ReapLater, or it stays a zombie once it ends. One mutex guards both
 * the pipe table and the list of children left for later.
 */
#include "lua/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

extern char** environ;

namespace qvn::process {

namespace {

// Allocated once and never freed, like the two tables below, so it stays usable while static
// objects are destroyed at exit.
std::mutex& TableMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Children of open pipes, by stream.
std::map<FILE*, pid_t>& PipeChildren() {
    static auto* m = new std::map<FILE*, pid_t>;
    return *m;
}
// Children started without a wait, reaped opportunistically.
std::vector<pid_t>& Unreaped() {
    static auto* v = new std::vector<pid_t>;
    return *v;
}

void ReapFinished() {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto& pids = Unreaped();
    for (size_t i = 0; i < pids.size();) {
        // Asks for listed pids only, never for any child, so it takes no exit status from other
        // code in the process.
        const pid_t r = waitpid(pids[i], nullptr, WNOHANG);
        if (r == 0) {
            ++i;
        } else {  // ended (reaped now) or no longer ours to wait for
            // The last entry fills the gap and i stays put so that it is checked too: with a
            // ended, [a, b, c] becomes [c, b] and c is next.
            pids[i] = pids.back();
            pids.pop_back();
        }
    }
}

}  // namespace

// Adjacent pieces join into one word: a'b c'"d" gives "ab cd". The in_word flag, not the text,
// marks a word as begun, so '' yields an empty word. After a false return, words may hold the part
// read so far.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool in_word = false;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words.push_back(word), word.clear(), in_word = false;
            ++i;
        } else if (c == '\'') {
            const size_t close = line.find('\'', i + 1);
            if (close == std::string::npos) return false;
            word.append(line, i + 1, close - i - 1);
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= n) return false;
                if (line[i] == '"') break;
                // Before any other character the backslash is kept, so "\n" in quotes stays two
                // characters.
                if (line[i] == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
                word.push_back(line[i++]);
            }
            in_word = true;
            ++i;
        } else if (c == '\\' && i + 1 < n) {
            word.push_back(line[i + 1]);
            in_word = true;
            i += 2;
        } else {
            word.push_back(c);
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(word);
    return !words.empty();
}

int Spawn(const std::vector<std::string>& argv, pid_t* pid, int child_fd, int target) {
    if (argv.empty() || argv[0].empty()) return EINVAL;
    ReapFinished();
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the caller's strings, so argv has to stay unchanged until the program is
    // started.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Has to come before the close action, as actions run in the order added and child_fd may be 3
    // or higher. The duplicate does not inherit close-on-exec, so it survives into the program.
    if (child_fd >= 0) posix_spawn_file_actions_adddup2(&actions, child_fd, target);
    // Nothing but the standard streams reaches the child: no other pipe ends
    // (which would keep a reader from seeing end of file), no host files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The host (or a library such as LuaSocket) may ignore or block signals;
    // the child starts with the defaults.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Returns the error number itself instead of setting errno, which is why OpenPipe copies it
    // there.
    const int error = posix_spawnp(pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Blocks until the child ends and retries when a signal interrupts the wait. exit_code is written
// only on success.
bool WaitForExit(pid_t pid, int* exit_code) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid || !WIFEXITED(status)) return false;
    *exit_code = WEXITSTATUS(status);
    return true;
}

void ReapLater(pid_t pid) {
    {
        // The inner block gives the lock up before ReapFinished takes the same mutex, which would
        // otherwise deadlock.
        std::lock_guard<std::mutex> lock(TableMutex());
        Unreaped().push_back(pid);
    }
    ReapFinished();
}

FILE* OpenPipe(const std::string& command, const char* mode) {
    const bool reading = mode && mode[0] == 'r';
    if (!mode || (mode[0] != 'r' && mode[0] != 'w')) {
        errno = EINVAL;
        return nullptr;
    }
    std::vector<std::string> argv;
    if (!SplitCommandLine(command, argv)) {
        errno = EINVAL;
        return nullptr;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of programs that other code starts in the meantime.
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    const int parent_end = reading ? fds[0] : fds[1];
    const int child_end = reading ? fds[1] : fds[0];
    pid_t pid = 0;
    const int error = Spawn(argv, &pid, child_end, reading ? 1 : 0);
    // The parent's copy has to go: while a write end stays open here, a reader never sees end of
    // file.
    close(child_end);
    if (error != 0) {
        close(parent_end);
        errno = error;
        return nullptr;
    }
    FILE* stream = fdopen(parent_end, reading ? "r" : "w");
    if (!stream) {
        const int saved = errno;
        // Closed before the wait, so a child busy with the pipe sees it end instead of blocking
        // forever.
        close(parent_end);
        int ignored;
        WaitForExit(pid, &ignored);
        errno = saved;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(TableMutex());
    PipeChildren()[stream] = pid;
    return stream;
}

int ClosePipe(FILE* stream) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto it = PipeChildren().find(stream);
        if (it == PipeChildren().end()) {
            errno = EINVAL;
            return -1;
        }
        pid = it->second;
        // Removed before fclose, because a new stream may get the same address as soon as this one
        // is freed. The lock is also released before the calls that can block.
        PipeChildren().erase(it);
    }
    // Closing comes before waiting: a child reading its input ends only when it sees end of file.
    // The child is reaped even if closing fails, with errno saved across the wait.
    const bool closed = fclose(stream) == 0;
    const int saved = errno;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (!closed) {
        errno = saved;
        return -1;
    }
    if (r != pid) return -1;
    // This is the raw wait status: on Linux, exit code 3 arrives as 768 and needs WEXITSTATUS.
    return status;
}

}  // namespace qvn::process
