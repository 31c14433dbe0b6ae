#include "wrappers/shared_engine_loader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qvn {

namespace {

std::string BaseName(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// The data folder beside the engine's file, and the link to it beside its
// copy, through which the engine finds its scripts.
std::string DataLinkName(const std::string& sharedFileName) { return BaseName(sharedFileName) + " Data"; }

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An address inside the library (or program) this code is part of.
const char kThisLibrary = 0;

}  // namespace

bool FilesAreIdentical(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        const std::streamsize na = fa.gcount(), nb = fb.gcount();
        if (na != nb || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) return false;
        if (na == 0) return fa.eof() && fb.eof();
    }
}

SharedEngineLoader::SharedEngineLoader(std::string productName, std::string sharedFileName, std::string installFolder)
    : productName_(std::move(productName)),
      sharedFileName_(std::move(sharedFileName)),
      installFolder_(std::move(installFolder)) {}

SharedEngineLoader::~SharedEngineLoader() { Unload(); }

std::string SharedEngineLoader::InstallFolder() const {
    if (!installFolder_.empty()) return installFolder_;
    // <bundle>/Contents/<arch>-linux/<wrapper>.so -> <bundle>/Contents/Resources
    const std::string ownFolder = os::ModuleFolderOf(&kThisLibrary);
    if (ownFolder.empty()) return {};
    return std::filesystem::path(ownFolder).parent_path().string() + "/Resources";
}

namespace {

constexpr const char* kOwnerFile = ".owner";
// The owner file's name while its maker locks it: the sweep looks only for
// kOwnerFile, which appears already locked when this is renamed to it.
constexpr const char* kOwnerFileBeingMade = ".owner.new";

// Removes what a loader puts in its private folder (the copy, the link to the
// data folder, the owner file) and the folder itself; anything else in it
// keeps the folder. The names are taken relative to the folder opened once,
// so a link swapped in for the folder is never followed. With `lockedOwner`
// (an open, locked owner file), only a folder whose owner file is that very
// file is touched. False when the folder was left as it was.
bool RemovePrivateFolder(const std::string& folder, const std::string& sharedFileName, int lockedOwner = -1) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    if (lockedOwner >= 0) {
        struct stat held {}, named {};
        if (::fstat(lockedOwner, &held) != 0 || ::fstatat(dir, kOwnerFile, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            ::close(dir);
            return false;
        }
    }
    for (const std::string& entry : {sharedFileName, DataLinkName(sharedFileName), std::string(kOwnerFile),
                                     std::string(kOwnerFileBeingMade)})
        ::unlinkat(dir, entry.c_str(), 0);
    ::close(dir);
    ::rmdir(folder.c_str());
    return true;
}

// Makes `folder` (just made by this process) this process's for as long as
// it lives: an owner file locked until the process ends, however it ends, so
// that a sweep then knows the folder is nobody's. The file is made and locked
// under another name and only then renamed into place, so a sweep never
// finds it unlocked while its folder is being made, and never holds it when
// we lock it. The open owner file, or -1.
int TakeFolder(const std::string& folder) {
    const std::string beingMade = folder + "/" + kOwnerFileBeingMade;
    const int owner = ::open(beingMade.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (owner >= 0 && ::flock(owner, LOCK_EX | LOCK_NB) == 0 &&
        ::rename(beingMade.c_str(), (folder + "/" + kOwnerFile).c_str()) == 0)
        return owner;
    if (owner >= 0) ::close(owner);
    return -1;
}

void LinkDataFolder(const std::string& folder, const std::string& sharedFileName, const std::string& dataFolder) {
    if (!IsFolder(dataFolder)) return;
    if (::symlink(dataFolder.c_str(), (folder + "/" + DataLinkName(sharedFileName)).c_str()) != 0)
        std::fprintf(stderr, "SharedEngineLoader::Load: cannot link the engine's data folder %s\n", dataFolder.c_str());
}

}  // namespace

int SharedEngineLoader::SweepAbandonedCopies(const std::string& temporaryDirectory, const std::string& sharedFileName) {
    // Folders of this user named as a loader names them, whose owner file is
    // no longer locked: the process that made them ended without unloading
    // (killed, or a host that does not unload its plug-ins). A folder whose
    // owner lives keeps its lock, however long ago it was made.
    const std::string prefix = sharedFileName + " 64.";
    DIR* listing = ::opendir(temporaryDirectory.c_str());
    if (!listing) return 0;
    std::vector<std::string> folders;
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        folders.push_back(temporaryDirectory + "/" + name);
    }
    ::closedir(listing);
    int removed = 0;
    for (const std::string& folder : folders) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        // A folder still being made has no owner file yet (its maker locks it
        // under another name first): left alone, as a folder this loader did
        // not make.
        const int owner = ::open((folder + "/" + kOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (owner < 0) continue;
        // Removed while the lock is held, and only with the owner file that
        // was found unlocked.
        if (::flock(owner, LOCK_EX | LOCK_NB) == 0 && RemovePrivateFolder(folder, sharedFileName, owner)) ++removed;
        ::close(owner);
    }
    return removed;
}

bool SharedEngineLoader::MakePrivateCopy(const std::string& installed, const std::string& dataFolder) {
    // Copies that processes left behind when they died go first: at most one
    // copy per user outlives its host, and only until the next load.
    SweepAbandonedCopies(os::TempFolder(), sharedFileName_);
    // A folder of our own, not a fixed shared name: nobody else can plant or
    // swap the file we are about to load.
    std::string pattern = os::TempFolder() + "/" + sharedFileName_ + " 64.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        std::fprintf(stderr, "SharedEngineLoader::Load: cannot create a temporary folder in %s\n",
                     os::TempFolder().c_str());
        temporaryFolder_.clear();
        return false;
    }
    temporaryFolder_ = name.data();
    ownerFile_ = TakeFolder(temporaryFolder_);
    if (ownerFile_ < 0) {
        std::fprintf(stderr, "SharedEngineLoader::Load: cannot mark %s as this process's; loading in place\n",
                     temporaryFolder_.c_str());
        RemovePrivateFolder(temporaryFolder_, sharedFileName_);
        temporaryFolder_.clear();
        return false;
    }
    const std::string copy = temporaryFolder_ + "/" + sharedFileName_;
    if (!os::CopyFile(installed, copy, true) || !FilesAreIdentical(installed, copy)) {
        std::fprintf(stderr, "SharedEngineLoader::Load: the copy of %s failed; loading it in place\n",
                     installed.c_str());
        os::DeleteFile(copy);
        return false;
    }
    LinkDataFolder(temporaryFolder_, sharedFileName_, dataFolder);
    loadedPath_ = copy;
    return true;
}

bool SharedEngineLoader::FolderStillServes() {
    if (temporaryFolder_.empty() || ownerFile_ < 0 || loadedPath_ != temporaryFolder_ + "/" + sharedFileName_)
        return true;  // loaded in place: its scripts are beside the installed file
    const auto refuse = [this](const char* why) {
        std::fprintf(stderr,
                     "SharedEngineLoader::Load: the folder of the loaded engine, %s, %s; new instances load a copy "
                     "of their own\n",
                     temporaryFolder_.c_str(), why);
        return false;
    };
    const int dir = ::open(temporaryFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0 && errno == ENOENT) {
        // Removed (a cleaner of the temporary directory): made again, as this
        // process's, while its name is free. Whatever anybody else made under
        // the name is never used.
        if (::mkdir(temporaryFolder_.c_str(), 0700) != 0)
            return refuse(errno == EEXIST ? "is no longer this process's" : "is gone and cannot be made again");
        const int owner = TakeFolder(temporaryFolder_);
        if (owner < 0) {
            RemovePrivateFolder(temporaryFolder_, sharedFileName_);
            return refuse("is gone and cannot be made again");
        }
        ::close(ownerFile_);
        ownerFile_ = owner;
        LinkDataFolder(temporaryFolder_, sharedFileName_, dataFolder_);
        return true;
    }
    if (dir < 0) return refuse("is no longer this process's");  // a link or a file in its place
    // Ours while it holds the owner file this loader keeps locked.
    struct stat held {}, named {}, link {};
    const bool ours = ::fstat(ownerFile_, &held) == 0 && ::fstatat(dir, kOwnerFile, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    const bool linkMissing =
        ::fstatat(dir, DataLinkName(sharedFileName_).c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    ::close(dir);
    if (!ours) return refuse("is no longer this process's");
    if (linkMissing) LinkDataFolder(temporaryFolder_, sharedFileName_, dataFolder_);
    return true;
}

os::Library* SharedEngineLoader::Load() {
    // The engine loaded finds its scripts through its folder for as long as
    // it is loaded (the product's: as long as the process), so each new
    // instance has it checked first. Where it no longer serves, the engine
    // stays loaded for the instances made from it, and is loaded again from
    // a new copy in a new folder; the old folder is not this loader's to
    // remove any more.
    if (library_.IsOpen()) {
        if (FolderStillServes()) return &library_;
        library_.Abandon();
        ::close(ownerFile_);
        ownerFile_ = -1;
        temporaryFolder_.clear();
        loadedPath_.clear();
    }
    const std::string folder = InstallFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "SharedEngineLoader::Load: cannot tell where %s is installed\n", sharedFileName_.c_str());
        return nullptr;
    }
    const std::string installed = folder + "/" + sharedFileName_;
    if (!os::FileExists(installed)) {
        std::fprintf(stderr, "SharedEngineLoader::Load: %s is missing\n", installed.c_str());
        return nullptr;
    }
    // A folder left by an earlier failed attempt of this process goes first.
    if (!temporaryFolder_.empty()) Unload();
    loadedPath_.clear();
    dataFolder_ = folder + "/" + DataLinkName(sharedFileName_);
    if (!MakePrivateCopy(installed, dataFolder_)) loadedPath_ = installed;
    if (!library_.Open(loadedPath_)) {
        std::fprintf(stderr, "SharedEngineLoader::Load: cannot load %s: %s\n", loadedPath_.c_str(),
                     library_.Error().c_str());
        return nullptr;
    }
    // An engine that is never unloaded (the product's is linked so) stays
    // mapped through any unload of this library, and this library's next
    // load would make and map a copy of its own beside it, every time a host
    // loads the plug-in again. This library stays loaded with it instead:
    // the next load finds this loader still holding the engine and its
    // folder, and both go at the process's exit.
    if (library_.StaysLoaded()) {
        std::string error;
        if (!os::KeepModuleLoaded(&kThisLibrary, &error))
            std::fprintf(stderr, "SharedEngineLoader::Load: cannot keep the plug-in's library loaded with its engine: %s\n",
                         error.c_str());
    }
    return &library_;
}

vst2::AEffect* SharedEngineLoader::CreateEffect(vst2::audioMasterCallback audioMaster) {
    os::Library* library = Load();
    if (!library) return nullptr;
    using Entry = vst2::AEffect* (*)(vst2::audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(library->Symbol("VSTPluginMain"));
    if (!entry) {
        std::fprintf(stderr, "SharedEngineLoader::CreateEffect: %s has no VSTPluginMain\n", loadedPath_.c_str());
        return nullptr;
    }
    return entry(audioMaster);
}

void SharedEngineLoader::Unload() {
    library_.Close();
    // The link only, not the data; and only from the folder this loader
    // still holds.
    if (!temporaryFolder_.empty()) RemovePrivateFolder(temporaryFolder_, sharedFileName_, ownerFile_);
    if (ownerFile_ >= 0) ::close(ownerFile_);
    ownerFile_ = -1;
    temporaryFolder_.clear();
    loadedPath_.clear();
}

}  // namespace qvn
