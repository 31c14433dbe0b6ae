#pragma once
// SharedEngineLoader: how a format wrapper reaches the instrument. The
// wrapper libraries do not contain the engine; they load the installed VST 2.4
// library ("Velmora XJ-3 Shared.bin") at run time and create one engine
// instance per plug-in instance through its VSTPluginMain.
//
// The library is loaded from a private copy: a folder made for this process
// alone (mkdtemp, mode 0700) in the temporary directory holds the copy, which
// is compared with the installed file before it is loaded, so an update of the
// installed product never changes code a running host has mapped. The
// engine's scripts are reached through a link to the installed data folder
// ("<base name> Data") beside the copy. Unload deletes the copy and the folder.
//
// The folder holds an owner file that its process keeps locked (flock) as
// long as it lives; the file is locked under another name and renamed into
// place, so no sweep finds it unlocked while the folder is made. A process that dies without unloading (killed, or a host
// that ends without unloading its plug-ins) leaves its folder behind with the
// lock gone; every load first sweeps such folders of this user away, so at
// most one copy per user outlives its host, and only until the next load. A
// folder whose process still runs is never touched: its later instances and
// its editor find their scripts through its link.
//
// One loader per wrapper library, a static object; the library stays loaded
// until the wrapper library itself is unloaded, or, for a wrapper library
// kept loaded past the host's unload (a thread of it still inside a host's
// call), until the process exits, when its statics end. An engine that is
// never unloaded (the product's is linked so) keeps the wrapper library
// loaded with it from the first load on: the mapped engine outlives any
// unload, and a wrapper library loaded again with a loader of its own would
// map one more copy every time a host loads the plug-in again. So however
// often a host loads and unloads the plug-in, the process maps one copy, and
// it and its folder go at the process's exit. No lock: loads happen on the
// thread that initialises plug-in instances.
#include <string>

#include "platform/os.h"
#include "platform/vst2/aeffect.h"

namespace qvn {

class SharedEngineLoader {
public:
    // installFolder: where the installed engine is; empty means the folder
    // "../Resources" of the bundle holding the wrapper library that contains
    // this code. No file access here.
    SharedEngineLoader(std::string productName, std::string sharedFileName, std::string installFolder = {});
    ~SharedEngineLoader();
    SharedEngineLoader(const SharedEngineLoader&) = delete;
    SharedEngineLoader& operator=(const SharedEngineLoader&) = delete;

    // The loaded library, loading it on the first call; null when nothing
    // could be loaded (the next call tries again). Later calls first see that
    // the copy's folder still serves it (FolderStillServes), and load a new
    // copy where it does not.
    os::Library* Load();
    // A new engine instance for the given host callback, or null. The caller
    // owns it and ends it with effClose.
    vst2::AEffect* CreateEffect(vst2::audioMasterCallback audioMaster);
    // Releases the library and removes the private copy and its folder.
    void Unload();

    const std::string& ProductName() const { return productName_; }
    const std::string& SharedFileName() const { return sharedFileName_; }
    // The private folder of this process; empty before a load or without one.
    const std::string& TemporaryFolder() const { return temporaryFolder_; }
    // The file the library was loaded from (the copy, or the installed file).
    const std::string& LoadedPath() const { return loadedPath_; }
    // The folder holding the installed engine.
    std::string InstallFolder() const;

    // Removes the private folders in temporaryDirectory that loaders of
    // sharedFileName made and whose processes have ended; how many.
    static int SweepAbandonedCopies(const std::string& temporaryDirectory, const std::string& sharedFileName);

private:
    bool MakePrivateCopy(const std::string& installed, const std::string& dataFolder);
    // Whether the folder of the loaded copy still serves it: the folder this
    // loader made, with the link to the scripts. A missing link is put back,
    // a removed folder made again while its name is free; false (with a
    // message) when it cannot be made again or its name is another's (the
    // engine would find its scripts there).
    bool FolderStillServes();

    std::string productName_;
    std::string sharedFileName_;
    std::string installFolder_;
    std::string temporaryFolder_;
    std::string loadedPath_;
    std::string dataFolder_;  // the installed scripts the copy's folder links to
    int ownerFile_ = -1;  // locked while this process holds the folder
    os::Library library_;
};

// True when the two files hold the same bytes.
bool FilesAreIdentical(const std::string& a, const std::string& b);

}  // namespace qvn
