#include "platform/os.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#ifndef XJ3_INSTALL_PREFIX
#define XJ3_INSTALL_PREFIX "/usr/local"
#endif

namespace qvn::os {

struct Thread::State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread thread;
};

Thread::~Thread() {
    if (state_ && state_->thread.joinable()) state_->thread.join();
}

bool Thread::Start(std::function<void()> body) {
    if (Running()) return false;
    if (state_ && state_->thread.joinable()) state_->thread.join();
    auto state = std::make_shared<State>();
    try {
        state->thread = std::thread([state, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->done_cv.notify_all();
        });
    } catch (...) {
        return false;
    }
    state_ = std::move(state);
    return true;
}

bool Thread::Join(uint32_t timeout_ms) {
    if (!state_) return true;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->done; }))
            return false;
    }
    if (state_->thread.joinable()) state_->thread.join();
    return true;
}

bool Thread::Running() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->done;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::optional<std::string> GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

bool DebugOutputWanted() {
    const char* v = std::getenv("XJ3_DEBUG");
    return v && *v && std::strcmp(v, "0") != 0;
}

static std::string StripSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string ProgramFilesFolder() {
    if (auto p = GetEnv("XJ3_INSTALL_PREFIX"); p && !p->empty()) return StripSlash(*p);
    return StripSlash(XJ3_INSTALL_PREFIX);
}

std::string AppDataFolder() {
    if (auto p = GetEnv("XDG_CONFIG_HOME"); p && !p->empty()) return StripSlash(*p);
    if (auto h = GetEnv("HOME"); h && !h->empty()) return StripSlash(*h) + "/.config";
    return TempFolder();
}

std::string TempFolder() {
    if (auto p = GetEnv("TMPDIR"); p && !p->empty()) return StripSlash(*p);
    return "/tmp";
}

bool CopyFile(const std::string& from, const std::string& to, bool overwrite) {
    std::error_code ec;
    auto opts = overwrite ? std::filesystem::copy_options::overwrite_existing : std::filesystem::copy_options::none;
    return std::filesystem::copy_file(from, to, opts, ec) && !ec;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    if (map && map->l_name && map->l_name[0] == '\0') {
        // The main program: its recorded name is argv[0], which may be relative
        // to a folder the process has since left.
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) return exe.string();
        ec.clear();
    }
    auto p = std::filesystem::weakly_canonical(std::filesystem::path(info.dli_fname), ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

std::string ModuleFolderOf(const void* address) {
    std::string path = ModulePathOf(address);
    if (path.empty()) return {};
    return std::filesystem::path(path).parent_path().string();
}

Library::~Library() { Close(); }

bool Library::Open(const std::string& path) {
    Close();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = ::dlerror();
        error_ = e ? e : "unknown error";
        return false;
    }
    error_.clear();
    return true;
}

void Library::Close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* Library::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

double NowSeconds() { return static_cast<double>(NowNanoseconds()) * 1e-9; }

uint64_t NowNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace qvn::os
