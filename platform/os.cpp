/*
 * Implements the platform services on Linux: threads, environment, problem reports on stderr,
 * known folders, files, lookup of loaded modules, shared libraries and the clock. A Thread and the
 * body it runs share one State, so Start, Running and Join read the same done flag under its
 * mutex. SayProblem finds its filter through a thread-local pointer, which the outermost
 * SayEachLineOnce sets and clears. Library::Open checks the file with DamageOf before the loader
 * sees it; Symbol, StaysLoaded and Close then work on the handle it leaves.
 */
#include "platform/os.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef XJ3_INSTALL_PREFIX
#define XJ3_INSTALL_PREFIX "/usr/local"
#endif

namespace qvn::os {

// Held by the Thread and by the running lambda, so it outlives whichever lets go first. done
// exists because std::thread::join has no time limit: Join waits on done_cv instead and joins
// afterwards.
struct Thread::State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread thread;
};

// Waits without a limit: a body that never returns blocks whoever destroys the Thread.
Thread::~Thread() {
    if (state_ && state_->thread.joinable()) state_->thread.join();
}

// body must not throw: an exception leaving a std::thread's function ends the process.
bool Thread::Start(std::function<void()> body) {
    if (Running()) return false;
    // The earlier body has returned but its thread may be unjoined still, and destroying a
    // joinable std::thread calls std::terminate.
    if (state_ && state_->thread.joinable()) state_->thread.join();
    auto state = std::make_shared<State>();
    try {
        state->thread = std::thread([state, body = std::move(body)] {
            body();
            // Set under the mutex, so that a Join between testing done and going to sleep cannot
            // miss the notification.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->done_cv.notify_all();
        });
    } catch (...) {
        return false;
    }
    // Replaced only once the new thread runs; after a refused start, state_ is still the finished
    // one or null, and Join answers true for both.
    state_ = std::move(state);
    return true;
}

bool Thread::Join(uint32_t timeout_ms) {
    if (!state_) return true;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // The predicate is tested before any waiting, so a timeout of 0 simply asks whether the
        // body has returned.
        if (!state_->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->done; }))
            return false;
    }
    if (state_->thread.joinable()) state_->thread.join();
    return true;
}

// Turns false when the body returns, even if nobody has joined the thread yet.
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

// The set is never emptied, so it suits a bounded choice of texts. Each call takes a lock and may
// allocate.
bool FirstTimeInProcess(const std::string& text) {
    static std::mutex lock;
    static std::set<std::string> asked;
    const std::lock_guard<std::mutex> hold(lock);
    return asked.insert(text).second;
}

namespace {
// Null means that SayProblem prints without filtering.
thread_local const SayEachLineOnce* tSayOnce = nullptr;
}  // namespace

SayEachLineOnce::SayEachLineOnce(std::function<bool(const std::string&)> first_time)
    : firstTime_(std::move(first_time)), outer_(tSayOnce) {
    // An inner scope leaves the pointer alone, so its own first_time is never asked.
    if (!outer_) tSayOnce = this;
}

SayEachLineOnce::~SayEachLineOnce() {
    // True only for the outermost scope, whose outer_ is null, so this clears the pointer. It must
    // run on the thread that made the scope, as the pointer belongs to that thread.
    if (tSayOnce == this) tSayOnce = outer_;
}

void SayProblem(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const SayEachLineOnce* once = tSayOnce;
    std::string line;
    bool kept = false;
    if (once && once->firstTime_) {
        try {
            // Measuring uses up a va_list, so it works on a copy; args stays fresh for the real
            // formatting, or for vfprintf if the allocation throws.
            va_list count;
            va_copy(count, args);
            const int size = std::vsnprintf(nullptr, 0, format, count);
            va_end(count);
            if (size >= 0) {
                // One byte more for the terminator vsnprintf writes, dropped again by pop_back:
                // "a=%d\n" with 7 measures 4, is written into 5 bytes and ends as 4.
                line.resize(static_cast<size_t>(size) + 1);
                std::vsnprintf(line.data(), line.size(), format, args);
                line.pop_back();
                kept = true;
            }
        } catch (...) {
        }
    }
    if (!kept) {
        // No scope, or no memory to compare: said as it comes.
        std::vfprintf(stderr, format, args);
    } else if (once->firstTime_(line)) {
        std::fputs(line.c_str(), stderr);
    }
    va_end(args);
}

// "/opt//" becomes "/opt", while a lone "/" stays, since stripping it would leave no path.
static std::string StripSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string ProgramFilesFolder() {
    if (auto p = GetEnv("XJ3_INSTALL_PREFIX"); p && !p->empty()) return StripSlash(*p);
    return StripSlash(XJ3_INSTALL_PREFIX);
}

// A variable set to nothing counts as unset. With neither variable usable, the answer is the
// temporary folder.
std::string AppDataFolder() {
    if (auto p = GetEnv("XDG_CONFIG_HOME"); p && !p->empty()) return StripSlash(*p);
    if (auto h = GetEnv("HOME"); h && !h->empty()) return StripSlash(*h) + "/.config";
    return TempFolder();
}

std::string TempFolder() {
    if (auto p = GetEnv("TMPDIR"); p && !p->empty()) return StripSlash(*p);
    return "/tmp";
}

// Without overwrite, an existing target makes the copy fail and the answer false.
bool CopyFile(const std::string& from, const std::string& to, bool overwrite) {
    std::error_code ec;
    auto opts = overwrite ? std::filesystem::copy_options::overwrite_existing : std::filesystem::copy_options::none;
    return std::filesystem::copy_file(from, to, opts, ec) && !ec;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// True for a folder too. stat follows links, so a link whose target is gone counts as absent.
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
    // Resolves links and relative parts; if that fails, the loader's own name is returned as it
    // stands.
    auto p = std::filesystem::weakly_canonical(std::filesystem::path(info.dli_fname), ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

// RTLD_NOLOAD accepts only an object that is already loaded, so the dlopen below cannot bring in a
// second copy; RTLD_NODELETE marks that object as one never to unmap.
bool KeepModuleLoaded(const void* address, std::string* error) {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) {
        if (error) *error = "no loaded object holds that address";
        return false;
    }
    if (!map->l_name || map->l_name[0] == '\0') return true;  // the program itself
    // Opened once more by its own name, never to be unloaded; the loader
    // counts this open, so the object stays as long as the process.
    if (!::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        const char* e = ::dlerror();
        if (error) *error = e ? e : "unknown error";
        return false;
    }
    return true;
}

std::string ModuleFolderOf(const void* address) {
    std::string path = ModulePathOf(address);
    if (path.empty()) return {};
    return std::filesystem::path(path).parent_path().string();
}

// Pointers got from Symbol are not to be used after this unless the library stays mapped; Abandon,
// called first, leaves nothing to close.
Library::~Library() { Close(); }

namespace {

// The ELF types of this process's own class: a library of the other class
// is refused by the loader with its own word.
using NativeEhdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using NativePhdr = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// pread may deliver less than asked or be interrupted by a signal, hence the loop. Reaching the
// end of the file before size bytes is a failure.
bool ReadAt(int fd, void* to, size_t size, uint64_t offset) {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// How an ELF library of this process's class is damaged, checked against
// its own headers: the loader maps every loaded segment from the file, and
// a segment that runs past the file's end (a copy cut short) kills the
// process with SIGBUS, and no word, when its missing page is touched.
// Empty where it is whole, or where it is no such library at all (the
// loader says what it is then).
std::string DamageOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    unsigned char ident[EI_NIDENT] = {};
    const size_t head = size < EI_NIDENT ? static_cast<size_t>(size) : EI_NIDENT;
    // A 3-byte file is too short for the magic and is left to the loader; a 10-byte file that
    // starts with the magic is reported as cut short by the next line.
    if (head < SELFMAG || !ReadAt(fd, ident, head, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
    if (head < EI_NIDENT) return "it ends inside its ELF header";
    if (ident[EI_CLASS] != kNativeClass || ident[EI_DATA] != kNativeData) return {};
    NativeEhdr header{};
    if (size < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) return "it ends inside its ELF header";
    // With PN_XNUM the real number of program headers is stored elsewhere, so e_phnum cannot size
    // the table; such files go to the loader unchecked.
    if (header.e_type != ET_DYN || header.e_phnum == PN_XNUM) return {};
    if (header.e_phentsize != sizeof(NativePhdr) || header.e_phnum == 0) return "its ELF header is damaged";
    // With a table at byte 64 and two 56-byte entries this is 176. It is compared with the file's
    // size before memory is taken for the table.
    const uint64_t tableEnd = static_cast<uint64_t>(header.e_phoff) + uint64_t{header.e_phnum} * sizeof(NativePhdr);
    if (tableEnd > size)
        return "the file has " + std::to_string(size) + " bytes where its program headers end at byte " +
               std::to_string(tableEnd) + "; copy or build it again";
    std::vector<NativePhdr> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(NativePhdr), header.e_phoff))
        return "its program headers cannot be read";
    uint64_t loadedEnd = 0;
    for (const NativePhdr& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        // p_filesz, not p_memsz: the difference is zero-filled memory (.bss), which needs no bytes
        // in the file.
        const uint64_t offset = segment.p_offset, bytes = segment.p_filesz;
        // Tested by subtraction, because offset + bytes could wrap round to a small number and
        // pass.
        if (bytes > UINT64_MAX - offset) return "its program headers load a segment beyond any file";
        // Segments of 4096 bytes at 0 and 1000 bytes at 8192 give 9192, so a file of 9000 bytes is
        // refused.
        if (offset + bytes > loadedEnd) loadedEnd = offset + bytes;
    }
    if (loadedEnd > size)
        return "the file has " + std::to_string(size) + " bytes where its program headers load " +
               std::to_string(loadedEnd) + " (a copy cut short?); copy or build it again";
    return {};
}

}  // namespace

bool Library::Open(const std::string& path) {
    // The former library goes first, so a failed Open leaves none open.
    Close();
    damaged_ = false;
    if (std::string damage = DamageOf(path); !damage.empty()) {
        error_ = std::move(damage);
        damaged_ = true;
        return false;
    }
    // RTLD_NOW resolves the functions the library needs here, so a missing one fails Open with a
    // message instead of ending the process at its first call.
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

// Reads the flag the linker stored in the library's dynamic section, a list ended by DT_NULL. A
// library pinned only at run time, as by KeepModuleLoaded, still answers false.
bool Library::StaysLoaded() const {
    struct link_map* map = nullptr;
    if (!handle_ || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return false;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry)
        if (entry->d_tag == DT_FLAGS_1) return (entry->d_un.d_val & DF_1_NODELETE) != 0;
    return false;
}

void* Library::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

// A double holds whole nanoseconds exactly up to 2^53, about 104 days; later values are rounded
// slightly.
double NowSeconds() { return static_cast<double>(NowNanoseconds()) * 1e-9; }

// steady_clock counts from an arbitrary start, so only differences between two readings mean
// anything.
uint64_t NowNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace qvn::os
