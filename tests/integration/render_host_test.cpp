// The render host and the shared plug-in host, driven against a small probe
// instrument so that they are tested apart from the engine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/shell_command.h"
#include "tests/modules/keyboard/midi_cv/smf_builder.h"
#include "tests/support/typed_values.h"
#include "tests/support/wait_until.h"
#include "tools/host/plugin_host.h"

namespace fs = std::filesystem;

namespace {

using xj3test::Quote;
using xj3test::RunCommand;

class RenderHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(XJ3_RENDER).empty()) GTEST_SKIP() << "render host not built (JUCE off)";
        dir_ = fs::temp_directory_path() / ("xj3_render_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Render(const std::string& extra, const std::string& midi, const std::string& out, int& status) {
        auto r = RunCommand(Quote(XJ3_RENDER) + " " + extra + " " + Quote(XJ3_PROBE_SYNTH) + " " + Quote(midi) + " " +
                     Quote(out));
        status = r.status;
        return r.output;
    }
    std::string Demo() const { return std::string(XJ3_SOURCE_DIR) + "/tools/demo/demo.mid"; }
    fs::path dir_;
};

// Starts the render host with `args`, its standard error into `said`, its
// temporary files in `tmp`; the child's process id.
pid_t StartRender(const std::vector<std::string>& args, const fs::path& said, const fs::path& tmp) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(XJ3_RENDER)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(XJ3_RENDER, argv.data());
        ::_exit(127);
    }
    return child;
}

// Whether the process's main thread waits in ppoll.
bool InPpoll(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    call >> number;
    return number == SYS_ppoll;
}

// A render host started in the background, reaped once it ends.
struct Running {
    pid_t pid;
    int status = 0;
    bool ended = false;

    bool EndedNow() { return ended || (ended = ::waitpid(pid, &status, WNOHANG) == pid); }
    // Waits until it waits in ppoll (false if it ended first).
    bool WaitsInPpoll() {
        return xj3test::WaitUntil("the render host waits on the FIFO", [this] { return InPpoll(pid) || EndedNow(); }) &&
               !ended;
    }
    // Sends `signal` and waits for the end; one that does not come is forced.
    void Interrupt(int signal) {
        ::kill(pid, signal);
        EXPECT_TRUE(xj3test::WaitUntil("the render host ends", [this] { return EndedNow(); }));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
};

std::string FileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A copy of the built plug-in in `folder`, named `name`.so, with its
// scripts beside it in "`name` Data"; the library's path.
fs::path CopyPlugin(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path library = folder / (name + ".so");
    fs::copy_file(XJ3_VST, library);
    fs::copy(fs::path(XJ3_SOURCE_DIR) / "scripts", folder / (name + " Data"), fs::copy_options::recursive);
    return library;
}

// Writes a Standard MIDI File of one track: `notes` notes of a beat each.
std::string WriteMidi(const fs::path& path, int notes) {
    using namespace keyboard_test;
    Bytes track;
    for (int k = 0; k < notes; ++k) {
        Append(track, Ev(0, {0x90, static_cast<uint8_t>(60 + k), 100}));
        Append(track, Ev(96, {0x80, static_cast<uint8_t>(60 + k), 0}));
    }
    Append(track, EndOfTrack());
    const Bytes bytes = File({Header(0, 1, 96), Chunk("MTrk", track)});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
}

// What a shell may give the render host it starts: a limit on the size of
// the files it writes (ulimit -f) with SIGXFSZ ignored or not, another
// user, a temporary folder.
struct ChildSetting {
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool ignoreFileSizeSignal = true;
    std::optional<std::pair<uid_t, gid_t>> user;
    std::string tmpdir;
};

// Runs the render host with `args` in a child set up as `setting` says: its
// exit status (-1 where a signal ended it) and what it printed.
xj3test::CommandResult RunRender(const std::vector<std::string>& args, const ChildSetting& setting) {
    int ends[2];
    if (::pipe(ends) != 0) return {-1, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], 1);
        ::dup2(ends[1], 2);
        ::close(ends[0]);
        ::close(ends[1]);
        if (!setting.tmpdir.empty()) ::setenv("TMPDIR", setting.tmpdir.c_str(), 1);
        const rlimit limit{setting.fileSizeLimit, setting.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        ::signal(SIGXFSZ, setting.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
        if (setting.user && (::setgroups(0, nullptr) != 0 || ::setgid(setting.user->second) != 0 ||
                             ::setuid(setting.user->first) != 0)) {
            const char said[] = "the test cannot run the render host as another user\n";
            (void)!::write(2, said, sizeof said - 1);
            ::_exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(XJ3_RENDER)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(XJ3_RENDER, argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    xj3test::CommandResult r{-1, ""};
    char chunk[512];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.output.append(chunk, static_cast<size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

// The names in a folder.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A render whose write failed, said as "writing <file> failed: <why>": it
// says nothing rendered, a file that was there (`earlier`) is left as it
// was and alone in `out`, no new file is in `out`, and no temporary file is
// left in `tmp`.
void ExpectWriteRefused(const xj3test::CommandResult& r, const fs::path& file, const std::string& why, bool earlier,
                        const fs::path& out, const fs::path& tmp) {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("xj3-render: writing " + file.string() + " failed: " + why + "; " + file.string() +
                            " was not written" + (earlier ? " (what was there is left as it was)\n" : "\n")),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("rendered"), std::string::npos) << r.output;
    if (earlier) {
        EXPECT_TRUE(FileText(file) == "the old take") << "the old take is replaced";
        EXPECT_EQ(NamesIn(out), std::vector<std::string>{file.filename().string()});
    } else {
        EXPECT_TRUE(fs::is_empty(out)) << NamesIn(out).size() << " files left";
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary file is left behind";
}

// The interruption signals' bits in a SigBlk line of /proc/<pid>/status.
constexpr unsigned long long kInterruptionBits =
    (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
}  // namespace

TEST_F(RenderHost, RendersTheDemoAndSaysWhatItDid) {
    int status = 0;
    std::string wav = (dir_ / "demo.wav").string();
    std::string out = Render("--tail 0.5", Demo(), wav, status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("rendered"), std::string::npos) << out;
    EXPECT_NE(out.find("notes"), std::string::npos) << out;
    EXPECT_NE(out.find("dBFS"), std::string::npos) << out;
    EXPECT_NE(out.find("real time"), std::string::npos) << out;
    ASSERT_TRUE(fs::exists(wav));
    EXPECT_GT(fs::file_size(wav), 44u + 3u * 2u * 44100u * 10u);  // > 10 s of 24-bit stereo
}

TEST_F(RenderHost, BadInputFailsCleanlyWithoutLeavingAFile) {
    std::string garbage = (dir_ / "garbage.mid").string();
    { std::ofstream(garbage) << "this is not a MIDI file"; }
    // One note 2^28 - 1 ticks in, at one tick per quarter of 16.8 s: some 142 years.
    std::string endless = (dir_ / "endless.mid").string();
    {
        const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1,
                                       'M', 'T', 'r', 'k', 0, 0, 0, 18,
                                       0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x40, 0x40,
                                       0x00, 0xFF, 0x2F, 0x00};
        std::ofstream(endless, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // A valid header and a first track, then a megabyte of noise.
    // A track without its end-of-track, then a megabyte of noise.
    std::string noisy = (dir_ / "noisy.mid").string(), unended = (dir_ / "unended.mid").string();
    for (const std::string& path : {noisy, unended}) {
        std::ofstream f(path, std::ios::binary);
        const unsigned char head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                      'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0x90, 0x40, 0x40};
        f.write(reinterpret_cast<const char*>(head), sizeof head);
        unsigned seed = 12345;
        for (int i = 0; path == noisy && i < 1 << 20; ++i) {
            seed = seed * 1103515245u + 12345u;
            f.put(static_cast<char>(seed >> 16));
        }
    }
    std::string folder = (dir_ / "folder.wav").string(), full = (dir_ / "full").string();
    fs::create_directories(folder);
    fs::create_directories(full);
    { std::ofstream(full + "/keep.txt") << "kept"; }
    std::string copy = (dir_ / "copy.mid").string();
    fs::copy_file(Demo(), copy);
    const auto demoSize = fs::file_size(copy);
    fs::create_symlink(copy, dir_ / "link.mid");
    fs::create_hard_link(copy, dir_ / "hard.mid");
    const auto probeSize = fs::file_size(XJ3_PROBE_SYNTH);
    std::string wav = (dir_ / "out.wav").string();
    struct Case {
        std::string extra, midi, out, message;
    } cases[] = {
        {"", endless, wav, "longer than"},
        // An endless file is not read to its end.
        {"--load-state /dev/zero", Demo(), wav, "larger than"},
        {"", (dir_ / "missing.mid").string(), wav, "cannot open MIDI file"},
        {"", garbage, wav, garbage + " is not a MIDI file: it does not begin with a Standard MIDI File header"},
        {"", Demo(), (dir_ / "no/such/folder/out.wav").string(), "does not exist"},
        {"--param nosuch=0.5", Demo(), wav, "no parameter named 'nosuch'"},
        {"--param gain=2", Demo(), wav, "shows no value '2'"},
        {"--bits 12", Demo(), wav, "16, 24 or 32"},
        {"--bits 32", Demo(), (dir_ / "out.aif").string(), "16 or 24 bits"},
        {"", Demo(), (dir_ / "out.mp3").string(), "cannot tell the format"},
        {"--rate 10", Demo(), wav, "sample rate 10 is out of range (8000..384000 Hz)"},
        {"--rate 48000.5", Demo(), wav, "sample rate 48000.5 is not a whole number"},
        {"--rate 48k", Demo(), wav, "sample rate 48k is not a number"},
        {"--block 1.5", Demo(), wav, "block size 1.5 is not a whole number"},
        {"--tail abc", Demo(), wav, "tail abc is not a number (0..600 s)"},
        {"--tail nan", Demo(), wav, "tail nan is not a number"},
        {"--tail 601", Demo(), wav, "tail 601 is out of range (0..600 s)"},
        {"--load-state " + (dir_ / "missing.state").string(), Demo(), wav, "cannot read state file"},
        {"", noisy, wav, "end-of-track"},
        {"", unended, wav, "end-of-track"},
        // An empty name (an unset variable) is said as such, not as the
        // folder it would resolve to.
        {"", Demo(), "", "xj3-render: the output name is empty\n"},
        {"--save-state ''", Demo(), wav, "xj3-render: the --save-state file name is empty\n"},
        {"", "", wav, "xj3-render: the MIDI file name is empty\n"},
    };
    for (const auto& c : cases) {
        int status = 0;
        std::string out = Render(c.extra, c.midi, c.out, status);
        EXPECT_EQ(status, 1) << c.message << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(c.out)) << c.message;
    }
    // Outputs that are no place for a new file: refused before any rendering,
    // and left as they were.
    const struct {
        std::string extra, out, message;
    } places[] = {
        {"", copy, "one of the input or state files"},
        {"--save-state " + Quote(wav), wav, "one of the input or state files"},
        {"", folder, "is a folder"},
        {"", full, "is a folder"},
        {"", dir_.string() + "/./copy.mid", "one of the input or state files"},
        // The state is never saved over the MIDI input (however it is
        // named), the output or the plug-in.
        {"--save-state " + Quote(copy), wav, "one of the input or state files"},
        {"--save-state " + Quote(dir_.string() + "/./copy.mid"), wav, "one of the input or state files"},
        {"--save-state " + Quote((dir_ / "link.mid").string()), wav, "one of the input or state files"},
        {"--save-state " + Quote((dir_ / "hard.mid").string()), wav, "one of the input or state files"},
        {"--save-state " + Quote(XJ3_PROBE_SYNTH), wav, "one of the input or state files"},
        {"--save-state " + Quote(folder), wav, "is a folder"},
    };
    for (const auto& c : places) {
        int status = 0;
        std::string out = Render(c.extra, copy, c.out, status);
        EXPECT_EQ(status, 1) << c.message << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("rendered"), std::string::npos) << out;
    }
    EXPECT_EQ(fs::file_size(copy), demoSize);
    EXPECT_EQ(fs::file_size(XJ3_PROBE_SYNTH), probeSize);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(full + "/keep.txt"));
    EXPECT_FALSE(fs::exists(wav));
}

// Stopped by Ctrl-C, SIGTERM or a closed terminal (SIGHUP) in the middle of
// a long render: exit status 1 and nothing left in the output folder, not
// even a temporary file.
TEST_F(RenderHost, InterruptedRenderLeavesNoFileBehind) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const fs::path out = dir_ / "long" / "out.wav";
        fs::create_directories(out.parent_path());
        const std::string command = "exec " + Quote(XJ3_RENDER) + " --tail 600 " + Quote(XJ3_PROBE_SYNTH) + " " +
                                    Quote(Demo()) + " " + Quote(out.string()) + " 2>" +
                                    Quote((dir_ / "stderr.txt").string());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the render has begun writing, then stop it.
        for (int i = 0; i < 400 && fs::is_empty(out.parent_path()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of ending";
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(fs::is_empty(out.parent_path()));
        std::ifstream said(dir_ / "stderr.txt");
        const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("interrupted"), std::string::npos) << text;
        fs::remove_all(out.parent_path());
    }
}

// Waiting on a FIFO whose other end nobody opens (no writer for the MIDI file
// or the state to load, no reader for the audio or the state to save), it
// still stops on Ctrl-C or SIGTERM: exit status 1, a message naming what was
// not written, and nothing left in its temporary folder.
TEST_F(RenderHost, AnInterruptionEndsAWaitOnAFifo) {
    const fs::path tmp = dir_ / "tmp";
    const std::string fifo = (dir_ / "fifo").string(), wav = (dir_ / "out.wav").string(),
                      aiff = (dir_ / "out.aif").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        int signal;
        std::string notWritten;  // "… was", "… and … were"
        bool rendered;  // the audio is rendered (into the temporary folder) before the wait
    } cases[] = {
        {"a MIDI FIFO without a writer", {XJ3_PROBE_SYNTH, fifo, wav}, SIGINT, wav + " was", false},
        {"a MIDI FIFO without a writer", {XJ3_PROBE_SYNTH, fifo, wav}, SIGTERM, wav + " was", false},
        {"a state FIFO to load without a writer", {"--load-state", fifo, XJ3_PROBE_SYNTH, Demo(), wav}, SIGTERM,
         wav + " was", false},
        {"an output FIFO without a reader", {"--tail", "0.1", "--format", "wav", XJ3_PROBE_SYNTH, Demo(), fifo}, SIGTERM,
         fifo + " was", true},
        // The state goes before the audio: neither is written.
        {"a state FIFO to save into without a reader",
         {"--tail", "0.1", "--save-state", fifo, XJ3_PROBE_SYNTH, Demo(), aiff}, SIGTERM, aiff + " and " + fifo + " were",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(c.signal));
        fs::create_directories(tmp);
        const fs::path said = dir_ / "stderr.txt";
        Running child{StartRender(c.args, said, tmp)};
        ASSERT_GE(child.pid, 0);
        // Waiting, in ppoll, until the FIFO's other end comes.
        EXPECT_TRUE(child.WaitsInPpoll());
        if (c.rendered) {
            EXPECT_FALSE(fs::is_empty(tmp)) << "the rendered audio waits in the temporary folder";
        }
        child.Interrupt(c.signal);
        const std::string text = FileText(said);
        const int status = child.status;
        ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of ending\n" << text;
        EXPECT_EQ(WEXITSTATUS(status), 1) << text;
        EXPECT_NE(text.find("xj3-render: interrupted; " + c.notWritten + " not written"), std::string::npos) << text;
        EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary file is left behind";
        EXPECT_FALSE(fs::exists(wav));
        EXPECT_FALSE(fs::exists(aiff)) << "the audio is in place though the state was not written";
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
        fs::remove_all(tmp);
        fs::remove(aiff);
    }
}

// A signal that lands after the render host last looked at its interruption
// flag and before it opens a FIFO (made certain here: a preloaded open()
// raises it) ends the wait as the first signal, not at a second one.
TEST_F(RenderHost, ASignalJustBeforeAFifoIsOpenedEndsTheWait) {
    const std::string fifo = (dir_ / "fifo").string(), wav = (dir_ / "out.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct Case {
        const char* what;
        std::string args;
        std::string notWritten;
    } cases[] = {
        {"the MIDI file to read", Quote(XJ3_PROBE_SYNTH) + " " + Quote(fifo) + " " + Quote(wav), wav},
        {"the audio to write", "--tail 0.1 --format wav " + Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo()) + " " + Quote(fifo),
         fifo},
        {"the state to write", "--tail 0.1 --save-state " + Quote(fifo) + " " + Quote(XJ3_PROBE_SYNTH) + " " +
                                   Quote(Demo()) + " " + Quote(wav),
         wav + " and " + fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bound only ends a render host that would wait for ever; a
        // sanitizer's runtime lets the preloaded library come first.
        const auto r = RunCommand("timeout -s KILL " + std::to_string(xj3test::kWaitBound.count() / 1000) +
                                  " env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"" +
                                  " LD_PRELOAD=" + Quote(XJ3_SIGNAL_BEFORE_OPEN) +
                                  " XJ3_SIGNAL_BEFORE_OPEN=" + Quote(fifo) + " " + Quote(XJ3_RENDER) + " " + c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("xj3-render: interrupted; " + c.notWritten), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(wav));
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    }
}

// The habits of a command-line tool: help on standard output with the exit
// codes, a version, clear refusals.
TEST_F(RenderHost, HelpAndVersionLikeItsPeers) {
    const auto help = RunCommand(Quote(XJ3_RENDER) + " --help 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: xj3-render", 0), 0u) << help.output;
    for (const char* option : {"--rate", "--block", "--tail", "--bits", "--format", "--param", "--load-state",
                               "--save-state", "--list-params", "--version", "exit status"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    const auto version = RunCommand(Quote(XJ3_RENDER) + " --version 2>/dev/null");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("xj3-render ", 0), 0u) << version.output;
    const auto unknown = RunCommand(Quote(XJ3_RENDER) + " --loud");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("unknown option --loud"), std::string::npos) << unknown.output;
}

// The output's name picks its format; "-" is WAV on standard output, with
// the summary on standard error; --bits sets the sample size.
TEST_F(RenderHost, WritesWavAiffOrStandardOutput) {
    auto head = [](const fs::path& path, size_t n) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(n, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(n));
        return bytes;
    };
    int status = 0;
    const fs::path aiff = dir_ / "out.AIFF", wav16 = dir_ / "out16.wav", piped = dir_ / "piped.wav";
    std::string out = Render("--tail 0.1", Demo(), aiff.string(), status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(head(aiff, 12).substr(8), "AIFF");
    EXPECT_EQ(head(aiff, 4), "FORM");
    out = Render("--tail 0.1 --bits 16", Demo(), wav16.string(), status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(head(wav16, 4), "RIFF");
    const auto wav24 = dir_ / "out24.wav";
    out = Render("--tail 0.1", Demo(), wav24.string(), status);
    ASSERT_EQ(status, 0) << out;
    // Same frames, two bytes a sample against three.
    EXPECT_NEAR(static_cast<double>(fs::file_size(wav24)) / fs::file_size(wav16), 1.5, 0.01);

    const int piping = std::system((Quote(XJ3_RENDER) + " --tail 0.1 " + Quote(XJ3_PROBE_SYNTH) + " " +
                                    Quote(Demo()) + " - 2>" + Quote((dir_ / "summary.txt").string()) + " >" +
                                    Quote(piped.string()))
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(piping) && WEXITSTATUS(piping) == 0);
    EXPECT_EQ(head(piped, 4), "RIFF");
    EXPECT_EQ(fs::file_size(piped), fs::file_size(wav24));
    std::ifstream said(dir_ / "summary.txt");
    const std::string summary((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    EXPECT_NE(summary.find("rendered standard output"), std::string::npos) << summary;
    // Nothing but the output is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);
}

// A plug-in that reads typed values (effString2Parameter) gets the text as a
// host would pass it.
TEST_F(RenderHost, TypedValuesReachAPluginThatReadsThem) {
    const std::string state = (dir_ / "probe.state").string();
    int status = 0;
    std::string out = Render("--tail 0 --param gain=25% --save-state " + Quote(state), Demo(),
                             (dir_ / "a.wav").string(), status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(state);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "gain=0.250000");
}

// A render longer than a second shows where it is, on a terminal only.
TEST_F(RenderHost, ShowsProgressOnATerminal) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(XJ3_RENDER, XJ3_RENDER, "--rate", "384000", "--tail", "600", XJ3_PROBE_SYNTH, Demo().c_str(),
                (dir_ / "long.wav").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    char buf[256];
    while (seen.find("%)") == std::string::npos) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    EXPECT_NE(seen.find("\rxj3-render: "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" s of 6"), std::string::npos) << seen;
    // Not on a pipe: the ordinary render above printed no progress.
    int plain = 0;
    const std::string out = Render("--tail 0.1", Demo(), (dir_ / "short.wav").string(), plain);
    EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST_F(RenderHost, ParametersAndStateReachThePlugin) {
    std::string state = (dir_ / "probe.state").string();
    int status = 0;
    std::string out = Render("--tail 0 --param gain=0.25 --save-state " + Quote(state), Demo(),
                             (dir_ / "a.wav").string(), status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(state);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "gain=0.250000");
    // Peak of a sine at gain 0.25 is about -12 dBFS.
    EXPECT_NE(out.find("peak -12.0 dBFS"), std::string::npos) << out;
}

TEST(PluginHost, DrivesAnInstrumentLikeADaw) {
    xj3host::PluginHost host;
    EXPECT_FALSE(host.Load("/nonexistent/plugin.so"));
    EXPECT_FALSE(host.Error().empty());
    ASSERT_TRUE(host.Load(XJ3_PROBE_SYNTH)) << host.Error();
    ASSERT_TRUE(host.Start(48000.0, 256));
    EXPECT_EQ(host.ParameterCount(), 1);
    EXPECT_EQ(host.FindParameter("gain"), 0);
    EXPECT_EQ(host.FindParameter("nope"), -1);

    float l[256], r[256];
    host.QueueMidi({100, {0x90, 69, 100}});
    host.Process(l, r, 256);
    EXPECT_EQ(l[99], 0.0f);
    EXPECT_NE(l[101], 0.0f);
    // Count rising zero crossings over a second: 440 Hz at key 69.
    int crossings = 0;
    float prev = l[255];
    for (int b = 0; b < 48000 / 256; ++b) {
        host.Process(l, r, 256);
        for (int i = 0; i < 256; ++i) {
            if (prev < 0.0f && l[i] >= 0.0f) ++crossings;
            prev = l[i];
        }
    }
    EXPECT_NEAR(crossings, 440 * (48000 / 256 * 256) / 48000.0, 2);

    auto chunk = host.GetChunk();
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "gain=0.500000");
    EXPECT_FALSE(host.SetChunk({'x'}));
    EXPECT_TRUE(host.SetChunk({'g', 'a', 'i', 'n', '=', '1'}));
    EXPECT_FLOAT_EQ(host.GetParameter(0), 1.0f);
}

// Places that are not a new or regular file: a device or a FIFO is written
// into as it is, a link is followed to the file it names (and one that
// names nothing is refused), and none is ever swapped for a regular file;
// the same for the audio and for the saved state.
TEST_F(RenderHost, DevicesFifosAndLinksAreWrittenAsTheyAre) {
    const fs::path target = dir_ / "target", fifo = dir_ / "fifo", device = dir_ / "null", link = dir_ / "link",
                   dangling = dir_ / "dangling", got = dir_ / "got";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(target, link);
    fs::create_symlink(dir_ / "nothing", dangling);
    // A null device of our own (root may make one): the system's is never touched.
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    const struct Case {
        const char* what;
        fs::path place;
        fs::file_type stays;
        bool state;  // --save-state there, else the audio
    } cases[] = {
        {"audio into a FIFO", fifo, fs::file_type::fifo, false},
        {"state into a FIFO", fifo, fs::file_type::fifo, true},
        {"audio into a device", device, fs::file_type::character, false},
        {"state into a device", device, fs::file_type::character, true},
        {"audio through a link", link, fs::file_type::symlink, false},
        {"state through a link", link, fs::file_type::symlink, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stays == fs::file_type::character && !haveDevice) continue;
        std::ofstream(target, std::ios::trunc) << "what the link named before";
        fs::remove(got);
        const std::string audio = c.state ? (dir_ / "out.wav").string() : c.place.string();
        const std::string state = c.state ? " --save-state " + Quote(c.place.string()) : "";
        // A FIFO's reader copies what it gets.
        const std::string reader =
            c.stays == fs::file_type::fifo ? "timeout 20 cat " + Quote(fifo.string()) + " >" + Quote(got.string()) + " & " : "";
        const auto r = RunCommand(reader + Quote(XJ3_RENDER) + " --tail 0.1 --format wav" + state + " " +
                                  Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo()) + " " + Quote(audio) + "; wait");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(fs::symlink_status(c.place).type(), c.stays);
        const fs::path written = c.stays == fs::file_type::fifo ? got : c.stays == fs::file_type::symlink ? target : "";
        if (written.empty()) continue;
        std::ifstream in(written, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(0, 4), c.state ? "gain" : "RIFF");
        if (!c.state) {
            EXPECT_GT(bytes.size(), 44u + 6u * 4410u);
        }
        fs::remove(dir_ / "out.wav");
    }
    // A link to nothing is refused plainly and stays as it was.
    for (const bool state : {false, true}) {
        const std::string audio = state ? (dir_ / "out.wav").string() : dangling.string();
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0.1 --format wav" +
                                  (state ? " --save-state " + Quote(dangling.string()) : "") + " " +
                                  Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo()) + " " + Quote(audio));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("is a link to " + (dir_ / "nothing").string() + ", which does not exist"),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(fs::is_symlink(dangling));
        EXPECT_FALSE(fs::exists(dir_ / "nothing"));
    }
}

// "-" is standard output for the state as for the audio (not both), and a
// MIDI file that can be read once only (a pipe) is read once.
TEST_F(RenderHost, StandardOutputAndPipesAreTakenAsStreams) {
    const fs::path wav = dir_ / "out.wav";
    auto state = RunCommand("(" + Quote(XJ3_RENDER) + " --tail 0.1 --param gain=0.25 --save-state - " +
                            Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo()) + " " + Quote(wav.string()) + " 2>/dev/null)");
    EXPECT_EQ(state.status, 0) << state.output;
    EXPECT_EQ(state.output, "gain=0.250000") << "standard output carries the state alone";
    EXPECT_FALSE(fs::exists("-"));
    EXPECT_TRUE(fs::exists(wav));
    fs::remove(wav);

    const auto both = RunCommand("(" + Quote(XJ3_RENDER) + " --tail 0.1 --save-state - " + Quote(XJ3_PROBE_SYNTH) +
                                 " " + Quote(Demo()) + " - >/dev/null)");
    EXPECT_EQ(both.status, 1) << both.output;
    EXPECT_NE(both.output.find("cannot both go to standard output"), std::string::npos) << both.output;

    const fs::path pipe = dir_ / "midi";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto piped = RunCommand("timeout 20 cat " + Quote(Demo()) + " >" + Quote(pipe.string()) + " & timeout 60 " + Quote(XJ3_RENDER) +
                                  " --tail 0.1 " + Quote(XJ3_PROBE_SYNTH) + " " + Quote(pipe.string()) + " " +
                                  Quote(wav.string()) + "; wait");
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_NE(piped.output.find("notes"), std::string::npos) << piped.output;
    EXPECT_TRUE(fs::exists(wav));
}

// A graph script that fails leaves the plug-in made and silent, as a host
// needs it; the error is said once, with the script's whole path (however
// long) and line, and no file is written. Once at every sample rate too:
// the graph, built at 44.1 kHz first, is built again for the host's rate,
// which runs the script again, and no line of either build (a factory's
// refusal neither) is said twice. The host parameters' modules are missing
// only because of that error, so nothing else is said about them.
TEST_F(RenderHost, AGraphScriptThatFailsIsReportedAndNothingIsWritten) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    const fs::path folder = dir_ / "a folder deep enough for Lua to cut its name short",
                   plugin = CopyPlugin(folder, "broken"), data = folder / "broken Data", wav = dir_ / "out.wav";
    const struct Case {
        const char* body;
        bool loading;  // at the script's top, else in its createLuaSynth
        const char* message;
    } cases[] = {
        {"error('no strings attached')", false, "velmora_xj3_graph.lua:4: no strings attached"},
        {"error('said without a place', 0)", false, "velmora_xj3_graph.lua:4: said without a place"},
        {"g.add('x', 'no_such_type')", false, "velmora_xj3_graph.lua:4: Unknown module type: no_such_type"},
        {"g.add('x', 'multi_mode')", false,
         "velmora_xj3_graph.lua:4: ERROR synthGraph.add: module type 'multi_mode' is not"},
        {"g.add('x' 'polymixer')", false, "velmora_xj3_graph.lua:4: ')' expected"},
        // The factory's own refusal comes before the script's error, at each build.
        {"g.add('x', 'velmora_xj3_multi_effect', '1.01 5')", false,
         "velmora_xj3_graph.lua:4: ERROR synthGraph.add: module x of type 'velmora_xj3_multi_effect' could not be"},
        {"error('at the top', 0)", true, "velmora_xj3_graph.lua:2: at the top"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::ofstream(data / "synth" / "velmora_xj3_graph.lua", std::ios::trunc)
            << "local M = {}\n" << (c.loading ? c.body : "") << "\nfunction M.createLuaSynth(g)\n"
            << (c.loading ? "" : c.body) << "\nend\nreturn M\n";
        const std::string whole = (data / "synth").string() + "/" + c.message;
        for (const char* rate : {"44100", "48000", "22050"}) {
            SCOPED_TRACE(rate);
            const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0.1 --rate " + rate + " " + Quote(plugin.string()) +
                                      " " + Quote(Demo()) + " " + Quote(wav.string()));
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("xj3-render: the plug-in's graph script failed"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(whole), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find(c.message, r.output.find(c.message) + 1), std::string::npos)
                << "said twice\n" << r.output;
            std::istringstream lines(r.output);
            std::set<std::string> said;
            for (std::string line; std::getline(lines, line);)
                EXPECT_TRUE(said.insert(line).second) << "said twice: " << line << "\n" << r.output;
            EXPECT_EQ(r.output.find("..."), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("multi_parameter_converter"), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(wav));
        }
        // Its parameters are listed by no plug-in that works: the same words, no table.
        const auto list = RunCommand(Quote(XJ3_RENDER) + " --list-params " + Quote(plugin.string()));
        EXPECT_EQ(list.status, 1) << list.output;
        EXPECT_NE(list.output.find("xj3-render: the plug-in's graph script failed"), std::string::npos) << list.output;
        EXPECT_NE(list.output.find(whole), std::string::npos) << list.output;
        EXPECT_EQ(list.output.find("range or choices"), std::string::npos) << list.output;
    }
}

// A plug-in copied without its scripts' folder: the last word names the
// folder it needs, not the script it could not find there.
TEST_F(RenderHost, APluginWithoutItsScriptsSaysWhichFolderIsMissing) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    const fs::path plugin = dir_ / "lonely.so", wav = dir_ / "out.wav";
    fs::copy_file(XJ3_VST, plugin);
    // By a bare name too, as a user in its folder types it; and listed as
    // rendered: --list-params, which shows whether the plug-in loads at
    // all, says the same and prints no table.
    for (const std::string& given : {plugin.string(), std::string("lonely.so")}) {
        const std::string render = "--tail 0.1 " + Quote(given) + " " + Quote(Demo()) + " " + Quote(wav.string());
        for (const std::string& command : {render, "--list-params " + Quote(given)}) {
            SCOPED_TRACE(command);
            const auto r = RunCommand("cd " + Quote(dir_.string()) + " && " + Quote(XJ3_RENDER) + " " + command);
            EXPECT_EQ(r.status, 1) << r.output;
            std::string last = r.output.substr(0, r.output.find_last_not_of('\n') + 1);
            last = last.substr(last.find_last_of('\n') + 1);
            EXPECT_NE(last.find("the folder \"" + (dir_ / "lonely Data").string() + "\""), std::string::npos)
                << r.output;
            EXPECT_EQ(r.output.find("range or choices"), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(wav));
        }
    }
}

// An output or a state file that exists and that the one who runs the render
// may not write is refused and left as it is, as cp leaves it: the rename
// that would put the new file in its place asks only the folder. A file no
// one may write (mode 0444) is refused to root too, who may write anything;
// through a link, the file it names is the one weighed.
TEST_F(RenderHost, AFileTheUserMayNotWriteIsLeftAsItIs) {
    const fs::path locked = dir_ / "locked", link = dir_ / "link.wav", wav = dir_ / "out.wav";
    fs::create_symlink(locked, link);
    const struct Case {
        const char* what;
        std::string args;
        std::string refused;
    } cases[] = {
        {"an output", "--format wav " + Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo()) + " " + Quote(locked.string()),
         "the output " + locked.string() + " may not be written (mode 0444)"},
        {"a link to one", Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo()) + " " + Quote(link.string()),
         "the output " + link.string() + " may not be written (mode 0444)"},
        {"a state file", "--save-state " + Quote(locked.string()) + " " + Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo()) +
                             " " + Quote(wav.string()),
         "the state file " + locked.string() + " may not be written (mode 0444)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(locked) << "kept"; }
        fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0.1 " + c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("xj3-render: " + c.refused + ": it is left as it is"), std::string::npos) << r.output;
        std::ifstream in(locked);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "kept");
        EXPECT_EQ(fs::status(locked).permissions() & fs::perms::all, fs::perms(0444));
        EXPECT_FALSE(fs::exists(wav)) << "rendered though a file it writes is refused";
        fs::remove(locked);
    }
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread of the render host
// but the one that waits, from before the plug-in is loaded: no thread of
// the plug-in's (nor the host's own) can take one while the main thread
// waits, here for a state to load from a FIFO with the plug-in started, and
// one signal ends the wait.
TEST_F(RenderHost, OnlyTheWaitingThreadTakesAnInterruption) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    const fs::path fifo = dir_ / "fifo", wav = dir_ / "out.wav", said = dir_ / "stderr.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Running child{StartRender({"--load-state", fifo.string(), XJ3_VST, Demo(), wav.string()}, said, dir_)};
    ASSERT_GE(child.pid, 0);
    EXPECT_TRUE(child.WaitsInPpoll());
    const unsigned long long interruptions = kInterruptionBits;
    int threads = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(child.pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        unsigned long long blocked = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
        const bool waiting = task.path().filename() == std::to_string(child.pid);
        SCOPED_TRACE(waiting ? "the main thread, in ppoll" : "thread " + task.path().filename().string());
        EXPECT_EQ(blocked & interruptions, waiting ? 0u : interruptions);
        ++threads;
    }
    EXPECT_GT(threads, 1) << "the plug-in runs no thread of its own here";
    child.Interrupt(SIGTERM);
    const std::string text = FileText(said);
    ASSERT_TRUE(WIFEXITED(child.status)) << text;
    EXPECT_EQ(WEXITSTATUS(child.status), 1) << text;
    EXPECT_NE(text.find("xj3-render: interrupted; " + wav.string() + " was not written"), std::string::npos) << text;
}

// The hint after a value refused names what the parameter takes besides a
// value as displayed: a bare number from 0 to 1 only where every such number
// is the normalised value (choices), "norm:" and the number where some of
// them are refused as ambiguous (Volume's 0.5 dB, Decay's 0.5 s, Stereo
// Width's 1 %) or where the parameter shows whole numbers only (Polyphony's
// voices, Tuning A4's hertz).
TEST_F(RenderHost, ARefusedValuesHintNamesWhatTheParameterTakes) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    std::string output;
    auto taken = [&](const std::string& param) {
        return !xj3test::RenderedValues(XJ3_RENDER, XJ3_VST, {param}, dir_, output).empty();
    };
    const std::string bare = "(a value as displayed, or 0..1)";
    const std::string named = "(a value as displayed, or norm: and a number 0..1)";
    const struct Case {
        const char* name;
        const char* ambiguous;  // a bare number of 0..1 it refuses; nullptr: it takes them all
    } cases[] = {{"Volume", "0.5"},        {"Decay", "0.5"},  {"Stereo Width", "1"},   {"Polyphony", "1"},
                 {"Tuning A4", "0.5"},     {"Model", nullptr}, {"Effect", nullptr},    {"Effect Sync", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(taken(std::string(c.name) + "=loud"));
        EXPECT_NE(output.find(std::string("parameter '") + c.name + "' shows no value 'loud' " +
                              (c.ambiguous ? named : bare)),
                  std::string::npos)
            << output;
        // What the hint says holds.
        if (c.ambiguous) EXPECT_FALSE(taken(std::string(c.name) + "=" + c.ambiguous));
        else
            for (const char* number : {"0", "0.5", "1"})
                EXPECT_TRUE(taken(std::string(c.name) + "=" + number)) << number << "\n" << output;
    }
}

// A copy whose controller script is missing, fails as it loads, or fails to
// save: the plug-in plays without its parameters' names or saves no state,
// so --list-params and a render exit 1 with the plug-in's own message, and
// no state is written (an existing one is left as it was), nor the audio.
TEST_F(RenderHost, AControllerScriptThatFailsWritesNoState) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    const fs::path plugin = CopyPlugin(dir_ / "copy", "copy"),
                   script = dir_ / "copy" / "copy Data" / "synth_controller.lua";
    const std::string original = FileText(script);
    const fs::path wav = dir_ / "out.wav", state = dir_ / "kept.state";
    const struct Case {
        const char* what;
        std::string script;   // "" for none
        std::string plugins;  // what the plug-in says
        bool lists;           // its parameters are still listed
        std::string ours;     // what the render host says
    } cases[] = {
        {"missing", "", "module 'synth_controller' not found", false, "the plug-in's controller script failed"},
        {"failing at its top", "error('x')\n" + original, "synth_controller.lua:1: x", false,
         "the plug-in's controller script failed"},
        {"failing to save",
         original.substr(0, original.rfind("return M")) +
             "function callbacks.saveState() error('no save') end\nreturn M\n",
         "no save", true,
         "the plug-in gave no state to save; " + wav.string() + " and " + state.string() + " were not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(script);
        if (!c.script.empty()) std::ofstream(script) << c.script;
        std::ofstream(state) << "the state before";
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0.1 --save-state " + Quote(state.string()) + " " +
                                  Quote(plugin.string()) + " " + Quote(Demo()) + " " + Quote(wav.string()));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.plugins), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("xj3-render: " + c.ours), std::string::npos) << r.output;
        EXPECT_EQ(FileText(state), "the state before");
        EXPECT_FALSE(fs::exists(wav));
        const auto list = RunCommand(Quote(XJ3_RENDER) + " --list-params " + Quote(plugin.string()));
        EXPECT_EQ(list.status, c.lists ? 0 : 1) << list.output;
        EXPECT_EQ(list.output.find("range or choices") != std::string::npos, c.lists) << list.output;
        if (!c.lists) {
            EXPECT_NE(list.output.find("xj3-render: " + c.ours), std::string::npos) << list.output;
        }
    }
}

// Standard output named as a file (/dev/stdout, as in the README's example)
// is written into as it is when it is a pipe, with the summary on standard
// error as for "-"; so is /dev/stderr. On a terminal the audio is refused,
// as "-" refuses it, and nothing binary reaches the screen.
TEST_F(RenderHost, StandardOutputNamedAsAFileIsWrittenAsItIs) {
    const std::string probe = Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo());
    const fs::path reference = dir_ / "reference.wav", piped = dir_ / "piped.bin", said = dir_ / "said.txt";
    int status = 0;
    Render("--tail 0.1", Demo(), reference.string(), status);
    ASSERT_EQ(status, 0);
    const struct Case {
        const char* what;
        std::string command;  // its standard output (or error) piped through cat into `piped`
        std::string expected;
    } cases[] = {
        {"audio", Quote(XJ3_RENDER) + " --tail 0.1 --format wav " + probe + " /dev/stdout 2>" + Quote(said.string()),
         FileText(reference)},
        {"state",
         Quote(XJ3_RENDER) + " --tail 0.1 --param gain=0.25 --save-state /dev/stdout " + probe + " " +
             Quote((dir_ / "a.wav").string()) + " 2>" + Quote(said.string()),
         "gain=0.250000"},
        {"state to standard error",
         "(" + Quote(XJ3_RENDER) + " --tail 0.1 --param gain=0.25 --save-state /dev/stderr " + probe + " " +
             Quote((dir_ / "b.wav").string()) + " 2>&1 >" + Quote(said.string()) + ")",
         "gain=0.250000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path exit = dir_ / "exit.txt";
        const auto r =
            RunCommand("(" + c.command + "; echo $? >" + Quote(exit.string()) + ") | cat >" + Quote(piped.string()));
        EXPECT_EQ(FileText(exit), "0\n") << r.output << FileText(said);
        EXPECT_TRUE(FileText(piped) == c.expected)
            << "the pipe carries the output alone: " << FileText(piped).size() << " bytes";
        EXPECT_NE(FileText(said).find("rendered"), std::string::npos) << FileText(said);
    }
    // On a terminal.
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(XJ3_RENDER, XJ3_RENDER, "--tail", "0.1", "--format", "wav", XJ3_PROBE_SYNTH, Demo().c_str(),
                "/dev/stdout", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
    int ended = 0;
    ASSERT_EQ(::waitpid(child, &ended, 0), child);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 1) << seen;
    EXPECT_NE(seen.find("xj3-render: the output /dev/stdout is a terminal"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("RIFF"), std::string::npos) << "binary audio on the terminal";
}

// An existing output or state file is replaced, and the new file keeps its
// mode and its group (the tests run as root, who may give any group): a
// private take stays private. Another hard link to the old file keeps the
// old bytes, as the help says.
TEST_F(RenderHost, AReplacedFileKeepsItsModeAndGroup) {
    const group* nogroup = ::getgrnam("nogroup");
    const gid_t otherGroup = nogroup ? nogroup->gr_gid : 65534;
    ASSERT_NE(otherGroup, ::getegid()) << "the test needs a group other than its own";
    const fs::path wav = dir_ / "take.wav", state = dir_ / "take.state", link = dir_ / "other name";
    const struct Case {
        const char* what;
        fs::path place;
        mode_t mode;
        bool otherGroup;
    } cases[] = {
        {"a private output", wav, 0600, false},
        {"a private state", state, 0600, false},
        {"an output of another group", wav, 0640, true},
        {"a state of another group", state, 0640, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherGroup && ::geteuid() != 0) continue;  // only root may give a group it is not in
        fs::remove(wav);
        fs::remove(state);
        fs::remove(link);
        std::ofstream(c.place) << "the old take";
        ASSERT_EQ(::chmod(c.place.c_str(), c.mode), 0);
        if (c.otherGroup) {
            ASSERT_EQ(::chown(c.place.c_str(), static_cast<uid_t>(-1), otherGroup), 0);
        }
        fs::create_hard_link(c.place, link);
        int status = 0;
        const std::string out =
            Render("--tail 0.1 --save-state " + Quote(state.string()), Demo(), wav.string(), status);
        ASSERT_EQ(status, 0) << out;
        struct stat st {};
        ASSERT_EQ(::stat(c.place.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_gid, c.otherGroup ? otherGroup : ::getegid());
        EXPECT_NE(FileText(c.place), "the old take");
        EXPECT_EQ(FileText(link), "the old take");
    }
}

// A plug-in library cut short (a copy broken off) is checked against its
// own program headers before it is loaded: named as damaged, exit status 1,
// where loading it would die of SIGBUS with no word.
TEST_F(RenderHost, ADamagedLibraryIsNamedNotLoaded) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    std::ifstream whole(XJ3_VST, std::ios::binary);
    std::string head(100000, '\0');
    whole.read(head.data(), static_cast<std::streamsize>(head.size()));
    const struct Case {
        const char* what;
        size_t bytes;
        const char* why;
    } cases[] = {
        {"its first 100,000 bytes", 100000, "bytes where its program headers load"},
        {"its ELF header alone", 40, "it ends inside its ELF header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path cut = dir_ / "cut.so";
        std::ofstream(cut, std::ios::binary | std::ios::trunc)
            .write(head.data(), static_cast<std::streamsize>(c.bytes));
        const std::string damaged = "the library " + cut.string() + " is damaged: ";
        for (const std::string& args :
             {"--list-params " + Quote(cut.string()),
              Quote(cut.string()) + " " + Quote(Demo()) + " " + Quote((dir_ / "o.wav").string())}) {
            const auto r = RunCommand(Quote(XJ3_RENDER) + " " + args);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("xj3-render: " + damaged), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(c.why), std::string::npos) << r.output;
        }
        xj3host::PluginHost host;
        EXPECT_FALSE(host.Load(cut.string()));
        EXPECT_EQ(host.Error().rfind(damaged, 0), 0u) << host.Error();
    }
    EXPECT_FALSE(fs::exists(dir_ / "o.wav"));
}

// The render host blocks SIGINT, SIGTERM and SIGHUP in all its threads; a
// process a script starts (io.popen, os.execute) must not inherit the block,
// which survives exec: it reads its own mask.
TEST_F(RenderHost, AProcessAScriptStartsTakesSignals) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    const fs::path plugin = CopyPlugin(dir_ / "copy", "copy"),
                   graph = dir_ / "copy" / "copy Data" / "synth" / "velmora_xj3_graph.lua";
    const fs::path masks = dir_ / "masks.txt";
    const std::string original = FileText(graph);
    std::ofstream(graph, std::ios::trunc)
        << "local f = io.popen('grep SigBlk /proc/self/status')\n"
        << "local out = io.open('" << masks.string() << "', 'w')\n"
        << "out:write('popen ', f:read('*a'))\n"
        << "f:close()\n"
        << "out:close()\n"
        << "os.execute([[sh -c 'grep SigBlk /proc/self/status | sed s/^/execute\\ / >>" << masks.string() << "']])\n"
        << original;
    const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0.1 " + Quote(plugin.string()) + " " + Quote(Demo()) + " " +
                              Quote((dir_ / "o.wav").string()));
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream in(masks);
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        SCOPED_TRACE(line);
        const size_t at = line.find("SigBlk:");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(std::stoull(line.substr(at + 7), nullptr, 16) & kInterruptionBits, 0u);
        ++seen;
    }
    EXPECT_EQ(seen, 2) << FileText(masks);
}

// The summary counts as a sentence does ("1 note") and says "silent" of a
// render below any level a sample shows (the engine's floor against
// denormal numbers is some -380 dBFS, and a true zero -inf).
TEST_F(RenderHost, TheSummarySaysWhatItCounts) {
    const std::string one = WriteMidi(dir_ / "one.mid", 1), none = WriteMidi(dir_ / "none.mid", 0);
    const std::string wav = (dir_ / "o.wav").string();
    const std::string plugin = std::string(XJ3_VST).empty() ? "" : XJ3_VST;
    const struct Case {
        std::string args;
        std::string said;
    } cases[] = {
        {Quote(XJ3_PROBE_SYNTH) + " " + Quote(one), "(1 note, 2 MIDI events)\npeak "},
        {"--param gain=0 " + Quote(XJ3_PROBE_SYNTH) + " " + Quote(one), "\nsilent: no sample reaches -144.5 dBFS\n"},
        {plugin.empty() ? "" : Quote(plugin) + " " + Quote(none), "(0 notes, 0 MIDI events)\nsilent: "},
    };
    for (const Case& c : cases) {
        if (c.args.empty()) continue;
        SCOPED_TRACE(c.args);
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0.5 " + c.args + " " + Quote(wav));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("inf dBFS"), std::string::npos) << r.output;
    }
}

// A forgotten argument is named in a line, with the usage and a pointer to
// --help, not the whole help.
TEST_F(RenderHost, AMissingArgumentIsNamed) {
    const std::string render = Quote(XJ3_RENDER);
    const struct Case {
        std::string args;
        std::string said;
    } cases[] = {
        {Quote(XJ3_PROBE_SYNTH) + " " + Quote(Demo()), "xj3-render: the output is missing\n"},
        {"", "xj3-render: the plug-in library, the MIDI file and the output are missing\n"},
        {"--list-params", "xj3-render: the plug-in library is missing\n"},
        {"--list-params " + Quote(XJ3_PROBE_SYNTH) + " extra", "xj3-render: unexpected argument extra\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = RunCommand(render + " " + c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output.rfind(c.said, 0), 0u) << r.output;
        EXPECT_NE(r.output.find("usage: xj3-render"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("--help"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("exit status"), std::string::npos) << "the whole help\n" << r.output;
    }
}

// A state the plug-in refuses is said once over: the scripts say that the
// previous state plays on, and no other line says the refused one is kept
// instead.
TEST_F(RenderHost, ARefusedStateIsSaidWithoutContradiction) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    const fs::path state = dir_ / "garbage.state", wav = dir_ / "o.wav";
    std::ofstream(state) << "garbage";
    const auto r = RunCommand(Quote(XJ3_RENDER) + " --load-state " + Quote(state.string()) + " " + Quote(XJ3_VST) +
                              " " + Quote(Demo()) + " " + Quote(wav.string()));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the previous state is kept"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("xj3-render: the plug-in refused the state in " + state.string()), std::string::npos)
        << r.output;
    for (const char* contrary : {"this one is kept", "kept unchanged"})
        EXPECT_EQ(r.output.find(contrary), std::string::npos) << contrary << "\n" << r.output;
    EXPECT_FALSE(fs::exists(wav));
}

// A disk that fills while the render writes, down to its last bytes (which
// the writer puts out as it closes, with the header that gives the whole
// length), is an error: exit status 1, the system's reason, the file that
// was there left as it was, and no temporary file, whether the audio
// replaces a file, is made anew or waits in the temporary folder to be
// copied into a device. A file-size limit just under the file's size
// (ulimit -f, with SIGXFSZ ignored, or not: the render host ignores it
// itself) fails the same writes as a full disk, without privileges.
TEST_F(RenderHost, AFullDiskKeepsWhatWasThereAndSaysSo) {
    const fs::path out = dir_ / "out", tmp = dir_ / "tmp";
    fs::create_directories(out);
    fs::create_directories(tmp);
    // The length of each whole file.
    uintmax_t whole[2] = {};
    for (int aiff = 0; aiff < 2; ++aiff) {
        const fs::path file = out / (aiff ? "whole.aif" : "whole.wav");
        const auto r = RunRender({"--tail", "0.5", XJ3_PROBE_SYNTH, Demo(), file.string()}, {});
        ASSERT_EQ(r.status, 0) << r.output;
        whole[aiff] = fs::file_size(file);
        fs::remove(file);
    }
    const struct Case {
        const char* what;
        bool aiff;
        bool earlier;         // a file is there to be replaced
        uintmax_t short_by;   // the limit lies this many bytes under the whole length
        bool ignoreSignal;
        bool device;          // written into /dev/null, through the temporary folder
    } cases[] = {
        {"a WAV file replaced, its last byte", false, true, 1, true, false},
        {"a WAV file replaced, its last 5000 bytes", false, true, 5000, true, false},
        {"a new WAV file, its last byte", false, false, 1, true, false},
        {"an AIFF file replaced, its last byte", true, true, 1, true, false},
        {"an AIFF file replaced, its last 5000 bytes", true, true, 5000, true, false},
        {"a new AIFF file, its last 5000 bytes", true, false, 5000, true, false},
        {"a WAV file replaced, half of it", false, true, 0, true, false},
        {"a WAV file replaced, SIGXFSZ not ignored", false, true, 1, false, false},
        {"a WAV file for a device", false, false, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uintmax_t size = whole[c.aiff ? 1 : 0];
        const fs::path file = c.device ? fs::path("/dev/null") : out / (c.aiff ? "take.aif" : "take.wav");
        if (c.earlier) std::ofstream(file) << "the old take";
        ChildSetting setting;
        setting.fileSizeLimit = c.short_by ? size - c.short_by : size / 2;
        setting.ignoreFileSizeSignal = c.ignoreSignal;
        setting.tmpdir = tmp.string();
        std::vector<std::string> args = {"--tail", "0.5", XJ3_PROBE_SYNTH, Demo(), file.string()};
        if (c.device) args.insert(args.begin(), {"--format", "wav"});
        const auto r = RunRender(args, setting);
        ExpectWriteRefused(r, file, "File too large", c.earlier, out, tmp);
        if (!c.device) fs::remove(file);
    }
}

// The state file, written before the audio, fails alike: the plug-in's
// state, larger than the audio of a render of no length, meets the limit
// alone; the state that was there and the audio are not replaced.
TEST_F(RenderHost, AFullDiskKeepsTheStateThatWasThere) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "plug-in not built";
    const std::string midi = WriteMidi(dir_ / "empty.mid", 0);
    const fs::path state = dir_ / "take.state", wav = dir_ / "take.wav";
    const std::vector<std::string> args = {"--tail", "0", "--save-state", state.string(), XJ3_VST, midi, wav.string()};
    const auto first = RunRender(args, {});
    ASSERT_EQ(first.status, 0) << first.output;
    const uintmax_t stateSize = fs::file_size(state), audioSize = fs::file_size(wav);
    ASSERT_GT(stateSize, audioSize + 1) << "the state is no larger than the audio: the limit cannot part them";
    fs::remove(wav);
    std::ofstream(state) << "the state before";
    ChildSetting setting;
    setting.fileSizeLimit = stateSize - 1;
    const auto r = RunRender(args, setting);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("xj3-render: writing " + state.string() + " failed: File too large; " + wav.string() +
                            " and " + state.string() + " were not written (what was there is left as it was)\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(FileText(state) == "the state before") << "the state before is replaced";
    EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"empty.mid", "take.state"}));
}

// A file system that says it took bytes it did not keep (made certain here:
// a preloaded write() drops what lies past a length) gives a file shorter
// than its header says, though every write and close went through: it is a
// failed write too, said with both lengths, and nothing takes a place, the
// file that was there left as it was, no temporary file left behind.
TEST_F(RenderHost, AFileShorterThanItsHeaderSaysTakesNoPlace) {
    const fs::path out = dir_ / "out", tmp = dir_ / "tmp";
    fs::create_directories(out);
    fs::create_directories(tmp);
    const struct Case {
        const char* what;
        const char* name;     // the output's name in `out`, or a device
        bool earlier;         // a file is there to be replaced
        uintmax_t short_by;   // the bytes the file system drops at its end
        const char* pending;  // how the file made first is named
    } cases[] = {
        {"a WAV file replaced, its last byte", "take.wav", true, 1, "take_temp"},
        {"a new AIFF file, its last 5000 bytes", "take.aif", false, 5000, "take_temp"},
        {"a WAV file for a device", "/dev/null", false, 1, "xj3-render_temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool device = c.name[0] == '/';
        const fs::path file = device ? fs::path(c.name) : out / c.name;
        const std::string args = std::string(device ? "--format wav " : "") + "--tail 0.5 " + Quote(XJ3_PROBE_SYNTH) +
                                 " " + Quote(Demo()) + " ";
        // The whole file's length, as a render that loses nothing writes it.
        const fs::path whole = out / ("whole" + fs::path(device ? "x.wav" : c.name).extension().string());
        const auto first = RunCommand(Quote(XJ3_RENDER) + " " + args + Quote(whole.string()));
        ASSERT_EQ(first.status, 0) << first.output;
        const uintmax_t size = fs::file_size(whole);
        fs::remove(whole);
        if (c.earlier) std::ofstream(file) << "the old take";
        // A sanitizer's runtime lets the preloaded library come first.
        const auto r = RunCommand("env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"" +
                                  std::string(" TMPDIR=") + Quote(tmp.string()) + " LD_PRELOAD=" +
                                  Quote(XJ3_LYING_WRITE) + " XJ3_LYING_WRITE_NAME=" + c.pending +
                                  " XJ3_LYING_WRITE_KEEPS=" + std::to_string(size - c.short_by) + " " +
                                  Quote(XJ3_RENDER) + " " + args + Quote(file.string()));
        ExpectWriteRefused(r, file,
                           "the file is " + std::to_string(size - c.short_by) + " bytes long where its header says " +
                               std::to_string(size),
                           c.earlier, out, tmp);
        if (c.earlier) fs::remove(file);
    }
}

// A file's name is the bytes given, whether or not they are UTF-8: the
// output, the state file and the MIDI file are those names, their
// temporary files too, and a file whose name a text conversion would make
// of them is never touched.
TEST_F(RenderHost, AFileNameIsTheBytesGiven) {
    const fs::path out = dir_ / "o\xff\xfe.wav", state = dir_ / "s\xe9.txt", midi = dir_ / "m\xff.mid";
    // What reading those names as text made of them.
    const fs::path otherOut = dir_ / "o\x0f\x0e.wav", otherState = dir_ / "s\t.txt", otherMidi = dir_ / "m\x0f.mid";
    std::ofstream(otherOut) << "another take";
    std::ofstream(otherState) << "another state";
    std::ofstream(otherMidi) << "not a MIDI file";
    fs::copy_file(Demo(), midi);
    for (const char* round : {"made anew", "replaced"}) {
        SCOPED_TRACE(round);
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0.1 --save-state " + Quote(state.string()) + " " +
                                  Quote(XJ3_PROBE_SYNTH) + " " + Quote(midi.string()) + " " + Quote(out.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(FileText(out).substr(0, 4), "RIFF");
        EXPECT_EQ(FileText(state).substr(0, 5), "gain=");
        EXPECT_TRUE(FileText(otherOut) == "another take") << "a file of another name is replaced";
        EXPECT_TRUE(FileText(otherState) == "another state") << "a file of another name is replaced";
        EXPECT_EQ(NamesIn(dir_).size(), 6u) << "a temporary file is left behind, or another file made";
    }
}

// An empty output name is said as such; an output, new or replacing a file
// it may write, in a folder where no new file can be made (the new file is
// made there, or in the temporary folder for a device) names the folder as
// the cause, before anything is rendered. The child runs as a user who may
// not write the folder: as root, as nobody, whom the folder's mode holds
// (root's own writes pass any mode).
TEST_F(RenderHost, AFolderThatTakesNoNewFileIsNamedAsTheCause) {
    const bool root = ::geteuid() == 0;
    ChildSetting setting;
    if (root) setting.user = std::make_pair(uid_t{65534}, gid_t{65534});
    // What the child runs and reads, where nobody reaches it.
    const fs::path kit = dir_ / "kit", locked = dir_ / "locked", open = dir_ / "open";
    fs::create_directories(kit);
    fs::create_directories(locked);
    fs::create_directories(open);
    const fs::path plugin = kit / "probe.so", midi = kit / "demo.mid";
    fs::copy_file(XJ3_PROBE_SYNTH, plugin);
    fs::copy_file(Demo(), midi);
    const fs::path kept = locked / "take.wav", keptState = locked / "take.state";
    std::ofstream(kept) << "the old take";
    std::ofstream(keptState) << "the old state";
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(kit, fs::perms(0755));
    fs::permissions(open, fs::perms(0777));
    fs::permissions(locked, fs::perms(root ? 0755 : 0555));
    for (const fs::path& p : {kept, keptState}) fs::permissions(p, fs::perms(0666));
    const std::string where = locked.string();
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string said;
        std::string tmpdir;
    } cases[] = {
        {"an output it may write", {kept.string()},
         "the output " + kept.string() + ": the new file that replaces it is made in its folder " + where +
             ", and no file can be made there (Permission denied); it is left as it is", ""},
        {"a new output", {(locked / "new.wav").string()},
         "the output " + (locked / "new.wav").string() + ": no file can be made in its folder " + where +
             " (Permission denied)", ""},
        {"a state file it may write", {"--save-state", keptState.string(), (open / "o.wav").string()},
         "the state file " + keptState.string() + ": the new file that replaces it is made in its folder " + where +
             ", and no file can be made there (Permission denied); it is left as it is", ""},
        {"a device, through the temporary folder", {"--format", "wav", "/dev/null"},
         "the output /dev/null: the audio is made in the temporary folder " + where +
             " first (TMPDIR), and no file can be made there (Permission denied)",
         where},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--tail", "0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end() - 1);
        args.insert(args.end(), {plugin.string(), midi.string(), c.args.back()});
        ChildSetting run = setting;
        run.tmpdir = c.tmpdir.empty() ? open.string() : c.tmpdir;
        const auto r = RunRender(args, run);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("xj3-render: cannot write " + c.said + "\n"), std::string::npos) << r.output;
        EXPECT_TRUE(FileText(kept) == "the old take") << "the old take is replaced";
        EXPECT_TRUE(FileText(keptState) == "the old state") << "the old state is replaced";
        EXPECT_EQ(NamesIn(locked), (std::vector<std::string>{"take.state", "take.wav"}));
        EXPECT_TRUE(fs::is_empty(open)) << "rendered though a file it writes cannot be made";
    }
    fs::permissions(locked, fs::perms(0755));
}

// A file name of 255 bytes, the longest a folder takes, is written, the
// output and the state file alike, made anew and replacing a file, through
// a temporary file whose name is cut to fit (its stem, or an extension that
// alone leaves no room); a full disk still leaves what was there, and no
// temporary file. A name of 256 bytes, which no file can have, is said to
// be too long before anything is rendered, not blamed on its folder.
TEST_F(RenderHost, AFileNameOfTheLongestLengthIsWrittenAndALongerOneIsSaidToBeTooLong) {
    const fs::path midi = dir_ / "demo.mid", out = dir_ / "out";
    fs::copy_file(Demo(), midi);
    fs::create_directories(out);
    const struct Case {
        const char* what;
        std::string state;
    } cases[] = {
        {"a long stem", std::string(249, 's') + ".state"},
        {"a long extension", "s." + std::string(253, 'x')},
    };
    const fs::path wav = out / (std::string(251, 'w') + ".wav");
    ASSERT_EQ(wav.filename().string().size(), 255u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.state.size(), 255u);
        const fs::path state = out / c.state;
        const std::vector<std::string> args = {"--tail", "0.1", "--save-state", state.string(), XJ3_PROBE_SYNTH,
                                               midi.string(), wav.string()};
        const std::vector<std::string> both = {std::min(c.state, wav.filename().string()),
                                               std::max(c.state, wav.filename().string())};
        for (const char* round : {"made anew", "replaced"}) {
            SCOPED_TRACE(round);
            const auto r = RunRender(args, {});
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(FileText(wav).substr(0, 4), "RIFF");
            EXPECT_EQ(FileText(state).substr(0, 5), "gain=");
            EXPECT_EQ(NamesIn(out), both) << "a temporary file is left behind";
        }
        ChildSetting full;
        full.fileSizeLimit = fs::file_size(wav) - 1;
        std::ofstream(wav) << "the old take";
        const auto r = RunRender(args, full);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("xj3-render: writing " + wav.string() + " failed: File too large"), std::string::npos)
            << r.output;
        EXPECT_TRUE(FileText(wav) == "the old take") << "the old take is replaced";
        EXPECT_EQ(NamesIn(out), both) << "a temporary file is left behind";
        fs::remove_all(out);
        fs::create_directories(out);
    }
    const std::string longer = (out / (std::string(252, 'w') + ".wav")).string();
    const std::string longerState = (out / (std::string(250, 's') + ".state")).string();
    const struct Refused {
        const char* what;
        std::vector<std::string> args;
        std::string said;
    } refused[] = {
        {"the output", {longer}, "the output " + longer},
        {"the state file", {"--save-state", longerState, (out / "o.wav").string()}, "the state file " + longerState},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--tail", "0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end() - 1);
        args.insert(args.end(), {XJ3_PROBE_SYNTH, midi.string(), c.args.back()});
        const auto r = RunRender(args, {});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("xj3-render: cannot write " + c.said +
                                ": its name is too long (256 bytes, where a file name takes at most 255)\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("folder"), std::string::npos) << r.output;
        EXPECT_TRUE(fs::is_empty(out)) << NamesIn(out).size() << " files made";
    }
}
