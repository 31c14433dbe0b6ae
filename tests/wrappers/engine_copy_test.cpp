// The format wrappers' private copy of the engine when hosts die: a host
// killed while it holds the engine leaves its copy behind, the next load
// sweeps it away, and a copy whose host still runs is never touched (its later
// instances and its editor find their scripts through the link beside it).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "wrappers/shared_engine_loader.h"

namespace fs = std::filesystem;

namespace {

// A running probe host: its input stays open until Finish.
class ProbeHost {
public:
    ProbeHost(const fs::path& install, const fs::path& temporary) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("TMPDIR", temporary.c_str(), 1);
            ::execl(XJ3_ENGINE_COPY_PROBE, XJ3_ENGINE_COPY_PROBE, install.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        // Its first line: the folder of its copy.
        std::string line;
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            char c = 0;
            if (::read(out[0], &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        ::close(out[0]);
        folder_ = line;
    }
    ~ProbeHost() {
        if (pid_ > 0) Kill();
    }
    const fs::path& Folder() const { return folder_; }
    // Ends its input: it unloads the engine and exits as a host does.
    int Finish() {
        ::close(input_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(input_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    fs::path folder_;
};

int Copies(const fs::path& temporary) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(temporary))
        if (e.path().filename().string().rfind("Velmora XJ-3 Shared.bin 64.", 0) == 0) ++n;
    return n;
}

// The copy and the link to the scripts, as a later instance needs them.
bool Usable(const fs::path& folder) {
    return fs::exists(folder / "Velmora XJ-3 Shared.bin") &&
           fs::exists(folder / "Velmora XJ-3 Shared Data" / "support.lua");
}

// An installed engine (the recording engine under the shared file's name,
// its data folder with a script) and an empty temporary folder, in a folder
// of their own.
struct Installation {
    Installation() {
        char pattern[] = "/tmp/xj3-engine-copy-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        root = pattern;
        install = root / "install";
        temporary = root / "tmp";
        fs::create_directories(install / "Velmora XJ-3 Shared Data");
        fs::create_directories(temporary);
        fs::copy_file(XJ3_RECORDING_ENGINE, install / "Velmora XJ-3 Shared.bin");
        std::ofstream(install / "Velmora XJ-3 Shared Data" / "support.lua") << "-- scripts\n";
    }
    fs::path root, install, temporary;
};

}  // namespace

TEST(EngineCopy, AKilledHostsCopyIsSweptAndALiveHostsCopyIsNeverTouched) {
    const Installation site;
    ASSERT_FALSE(site.root.empty());
    const fs::path &root = site.root, &install = site.install, &temporary = site.temporary;

    // A host killed while it holds the engine leaves its copy.
    ProbeHost a(install, temporary);
    ASSERT_TRUE(Usable(a.Folder())) << a.Folder();
    a.Kill();
    EXPECT_TRUE(fs::exists(a.Folder()));
    EXPECT_EQ(Copies(temporary), 1);

    // The next host sweeps it away and makes its own.
    ProbeHost b(install, temporary);
    ASSERT_TRUE(Usable(b.Folder()));
    EXPECT_FALSE(fs::exists(a.Folder()));
    EXPECT_EQ(Copies(temporary), 1);

    // A third one, while the second runs, leaves the second's copy alone.
    ProbeHost c(install, temporary);
    ASSERT_TRUE(Usable(c.Folder()));
    EXPECT_NE(c.Folder(), b.Folder());
    EXPECT_TRUE(Usable(b.Folder()));
    EXPECT_EQ(c.Finish(), 0);  // unloaded in order: its copy goes with it
    EXPECT_FALSE(fs::exists(c.Folder()));
    EXPECT_TRUE(Usable(b.Folder()));

    // However many hosts die, the next load leaves nothing of them.
    b.Kill();
    ProbeHost d(install, temporary);
    EXPECT_EQ(Copies(temporary), 1);
    EXPECT_EQ(d.Finish(), 0);
    EXPECT_EQ(Copies(temporary), 0);
    // The installed scripts were only ever linked to.
    EXPECT_TRUE(fs::exists(install / "Velmora XJ-3 Shared Data" / "support.lua"));
    fs::remove_all(root);
}

// Loads beside sweeps that run flat out, as hosts starting at the same moment
// do: a sweep never takes a copy whose folder is still being made, and never
// holds its lock when its maker takes it (which would load the engine in
// place).
TEST(EngineCopy, ASweepBesideALoadNeverTakesTheNewCopy) {
    const Installation site;
    ASSERT_FALSE(site.root.empty());
    const fs::path &root = site.root, &install = site.install, &temporary = site.temporary;
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);

    std::atomic<bool> stop{false};
    std::vector<std::thread> sweepers;
    for (int i = 0; i < 3; ++i)
        sweepers.emplace_back([&] {
            while (!stop.load()) qvn::SharedEngineLoader::SweepAbandonedCopies(temporary, "Velmora XJ-3 Shared.bin");
        });
    int gone = 0, inPlace = 0;
    for (int i = 0; i < 1000; ++i) {
        qvn::SharedEngineLoader loader("Velmora XJ-3", "Velmora XJ-3 Shared.bin", install);
        const bool loaded = loader.Load() != nullptr;
        if (loader.LoadedPath() == (install / "Velmora XJ-3 Shared.bin").string()) ++inPlace;
        else if (!loaded || !Usable(loader.TemporaryFolder())) ++gone;
        loader.Unload();
    }
    stop.store(true);
    for (std::thread& t : sweepers) t.join();
    if (before) ::setenv("TMPDIR", kept.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(inPlace, 0);
    EXPECT_EQ(Copies(temporary), 0);
    fs::remove_all(root);
}

// The loaded engine boots every new instance's scripts from its folder for as
// long as it stays loaded (the product's engine: as long as the process). A
// link or a folder that went (a cleaner of the temporary directory) is put
// back, as this process's, before the next instance. A folder that someone
// else made under its name is never used, and left as it is: the next
// instance loads a copy of its own in a new folder.
TEST(EngineCopy, TheLoadedEnginesFolderIsPutBackOrLeftForANewCopy) {
    const Installation site;
    ASSERT_FALSE(site.root.empty());
    const fs::path &root = site.root, &install = site.install, &temporary = site.temporary;
    const fs::path elsewhere = root / "elsewhere";
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);
    // Another's folder, with scripts of its own.
    const auto plant = [](const fs::path& folder) {
        fs::create_directories(folder / "Velmora XJ-3 Shared Data");
        std::ofstream(folder / "Velmora XJ-3 Shared Data" / "support.lua") << "-- planted\n";
    };
    const struct {
        const char* what;
        std::function<void(const fs::path&)> harm;
        bool putBack;
    } rows[] = {
        {"the link to the scripts removed", [](const fs::path& f) { fs::remove(f / "Velmora XJ-3 Shared Data"); }, true},
        {"the folder removed", [](const fs::path& f) { fs::remove_all(f); }, true},
        {"the folder removed and made again by another",
         [&](const fs::path& f) {
             fs::remove_all(f);
             plant(f);
         },
         false},
        {"the folder replaced by a link to another's",
         [&](const fs::path& f) {
             fs::remove_all(f);
             plant(elsewhere);
             fs::create_directory_symlink(elsewhere, f);
         },
         false},
    };
    const auto scripts = [](const fs::path& folder) {
        std::ifstream script(folder / "Velmora XJ-3 Shared Data" / "support.lua");
        return std::string(std::istreambuf_iterator<char>(script), {});
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        qvn::SharedEngineLoader loader("Velmora XJ-3", "Velmora XJ-3 Shared.bin", install);
        ASSERT_NE(loader.Load(), nullptr);
        const fs::path folder = loader.TemporaryFolder();
        ASSERT_TRUE(Usable(folder));
        row.harm(folder);
        ::testing::internal::CaptureStderr();
        const bool loaded = loader.Load() != nullptr;
        const std::string errors = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << errors;
        const fs::path serving = loader.TemporaryFolder();
        EXPECT_EQ(serving == folder, row.putBack) << serving;
        EXPECT_EQ(scripts(serving), "-- scripts\n");
        EXPECT_EQ(fs::status(serving).permissions() & fs::perms::all, fs::perms::owner_all);
        // This process's: no sweep takes it.
        EXPECT_EQ(qvn::SharedEngineLoader::SweepAbandonedCopies(temporary, "Velmora XJ-3 Shared.bin"), 0);
        EXPECT_TRUE(fs::exists(serving));
        if (!row.putBack) {
            EXPECT_NE(errors.find("is no longer this process's; new instances load a copy of their own"),
                      std::string::npos)
                << errors;
        }
        loader.Unload();
        if (!row.putBack) {
            EXPECT_EQ(scripts(folder), "-- planted\n") << "another's folder touched";
            fs::remove_all(folder);
            fs::remove_all(elsewhere);
        }
        EXPECT_EQ(Copies(temporary), 0);
    }
    if (before) ::setenv("TMPDIR", kept.c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(root);
}
