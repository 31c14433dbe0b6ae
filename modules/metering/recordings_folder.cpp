/*
 * Turns a script's recording name into a full path below one folder shared by the whole process.
 * The folder is the one last set, or a default worked out from the environment when none is set.
 * Name checks run first and touch no shared state; the folder is read under a lock just once the
 * name has passed.
 */
#include "modules/metering/recordings_folder.h"

#include <mutex>

#include "platform/os.h"

namespace qvn::metering {

namespace {

std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

// Touch the returned string only while holding FolderLock(); empty means that the default applies.
std::string& ChosenFolder() {
    static std::string folder;
    return folder;
}

std::string DefaultFolder() {
    constexpr const char* kName = "Velmora XJ-3 Recordings";
    // A relative HOME is passed over, since the result would then depend on the working directory.
    if (auto home = qvn::os::GetEnv("HOME"); home && !home->empty() && (*home)[0] == '/') {
        std::string h = *home;
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        return h + "/Music/" + kName;
    }
    return qvn::os::TempFolder() + "/" + kName;
}

constexpr size_t kMaxNameBytes = 255;

}  // namespace

std::string RecordingsFolder() {
    std::lock_guard<std::mutex> hold(FolderLock());
    return ChosenFolder().empty() ? DefaultFolder() : ChosenFolder();
}

void SetRecordingsFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(FolderLock());
    ChosenFolder() = folder;
    while (ChosenFolder().size() > 1 && ChosenFolder().back() == '/') ChosenFolder().pop_back();
}

bool ResolveRecordingPath(std::string_view name, std::string& path, std::string& reason) {
    path.clear();
    if (name.empty()) return reason = "the name is empty", false;
    if (name.size() > kMaxNameBytes) return reason = "the name is longer than 255 bytes", false;
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7F) return reason = "the name holds control characters", false;
    if (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string_view::npos)
        return reason = "the name is an absolute path", false;
    std::string relative;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        // For "a/" the second round starts at the name's end, where substr gives an empty part, so
        // a trailing slash is refused below.
        const std::string_view part = name.substr(start, end == std::string_view::npos ? name.size() - start : end - start);
        if (part.empty()) return reason = "the name has an empty part", false;
        if (part == "." || part == "..") return reason = "the name leaves its folder", false;
        if (!relative.empty()) relative += '/';
        relative += part;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // RecordingsFolder takes the non-recursive FolderLock itself, so it must not be held here.
    path = RecordingsFolder() + "/" + relative;
    return true;
}

}  // namespace qvn::metering
