#include "wrappers/shared_engine_loader.h"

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

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
    static const char anchor = 0;
    const std::string ownFolder = os::ModuleFolderOf(&anchor);
    if (ownFolder.empty()) return {};
    return std::filesystem::path(ownFolder).parent_path().string() + "/Resources";
}

bool SharedEngineLoader::MakePrivateCopy(const std::string& installed, const std::string& dataFolder) {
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
    const std::string copy = temporaryFolder_ + "/" + sharedFileName_;
    if (!os::CopyFile(installed, copy, true) || !FilesAreIdentical(installed, copy)) {
        std::fprintf(stderr, "SharedEngineLoader::Load: the copy of %s failed; loading it in place\n",
                     installed.c_str());
        os::DeleteFile(copy);
        return false;
    }
    if (IsFolder(dataFolder)) {
        const std::string link = temporaryFolder_ + "/" + BaseName(sharedFileName_) + " Data";
        if (::symlink(dataFolder.c_str(), link.c_str()) != 0)
            std::fprintf(stderr, "SharedEngineLoader::Load: cannot link the engine's data folder %s\n",
                         dataFolder.c_str());
    }
    loadedPath_ = copy;
    return true;
}

os::Library* SharedEngineLoader::Load() {
    if (library_.IsOpen()) return &library_;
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
    const std::string dataFolder = folder + "/" + BaseName(sharedFileName_) + " Data";
    if (!MakePrivateCopy(installed, dataFolder)) loadedPath_ = installed;
    if (!library_.Open(loadedPath_)) {
        std::fprintf(stderr, "SharedEngineLoader::Load: cannot load %s: %s\n", loadedPath_.c_str(),
                     library_.Error().c_str());
        return nullptr;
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
    if (!temporaryFolder_.empty()) {
        os::DeleteFile(temporaryFolder_ + "/" + sharedFileName_);
        os::DeleteFile(temporaryFolder_ + "/" + BaseName(sharedFileName_) + " Data");  // the link only
        ::rmdir(temporaryFolder_.c_str());
    }
    temporaryFolder_.clear();
    loadedPath_.clear();
}

}  // namespace qvn
