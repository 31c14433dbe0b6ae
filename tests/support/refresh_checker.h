#pragma once
// The one check of how a learned controller's moves reach a host that keeps
// its own copy of the values, shared by the VST 2.4 and the VST 3 tests:
// the controller moves a knob in every block of a realtime audio thread
// (about 86 blocks a second) and the plug-in asks the host to read its values
// again (VST 2.4: the display refresh; VST 3: restartComponent for changed
// values). Each format drives its plug-in through a small host driver (a
// RefreshHost) and describes its kinds of host (RefreshHostKind): how the
// host's interface thread calls, what its audio thread calls, what another
// thread of the host does meanwhile. Each kind runs on a thread of its own as
// the host's interface thread: a test's thread may have rendered in an
// earlier test, and a thread that has run the audio callback never hears a
// refresh. Header-only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/realtime_audio.h"
#include "tests/support/wait_until.h"

namespace xj3test {

// One refresh as the host heard it: on which thread, when, and the watched
// parameter's value in the host's copy after it read the values again.
struct HeardRefresh {
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
    double value;
};

// One plug-in instance in the host of a format's test, its watched
// parameter learned to follow MIDI controller 1.
class RefreshHost {
public:
    virtual ~RefreshHost() = default;
    // One audio block on the calling thread, as the host's audio thread
    // renders it, with controller 1 moved to `controller` (0..127).
    virtual void Block(int controller) = 0;
    // The watched parameter's value as the plug-in holds it (the call may be
    // one of the host's turns: read only once the last move was heard).
    virtual double Value() = 0;
    // Every refresh heard so far, in order (any thread may add one).
    virtual std::vector<HeardRefresh> Heard() = 0;
    // What the host saw go wrong (a refresh beside its own activation or
    // state transfer, a call reaching a handler it had released), or "".
    virtual std::string Faults() { return ""; }
    // The watched parameter in the host's own copy of the values.
    virtual double HostsCopy() {
        const std::vector<HeardRefresh> heard = Heard();
        return heard.empty() ? -1.0 : heard.back().value;
    }
    // Each time the host heard that its project changed, with no values
    // (VST 3: setDirty), in order (any thread may add one).
    virtual std::vector<HeardRefresh> Notices() { return {}; }
};

template <class Host>
struct RefreshHostKind {
    enum class Hears {
        // The host's calls are turns: every refresh comes on its interface
        // thread (unless that thread made no call for 100 ms), at most one
        // per 30 ms.
        OnItsThread,
        // None of the host's calls is a turn: the refreshes come from the
        // plug-in's own thread, at most 10 a second, and the last move is
        // heard within 250 ms.
        FromThePlugin,
        // None of the host's calls is a turn and no refresh comes at all: the
        // host's copy takes each move from the blocks that made it (VST 3:
        // their output parameter changes), and the plug-in's own thread
        // tells it that its project changed within 500 ms of the first
        // move, then at most 10 times a second.
        InItsBlocks,
    };
    const char* what = "";
    Hears hears = Hears::OnItsThread;
    // The interface thread's call, every `every`, until the last move is
    // heard; none when empty.
    std::function<void(Host&)> call{};
    std::chrono::milliseconds every{20};
    // Another thread's call of the host's, every `otherEvery`, from before
    // the first block until the last move is heard; none when empty.
    std::function<void(Host&)> otherCall{};
    std::chrono::milliseconds otherEvery{27};
    // The audio thread's first call, before its first block, made while a
    // refresh waits (a block on a thread that then ended moved the
    // controller); none when empty.
    std::function<void(Host&)> firstAudioCall{};
    // The audio thread's call after each block; none when empty.
    std::function<void(Host&)> afterBlock{};
    // The plug-in is opened on a thread that then ends.
    bool opensOnEndedThread = false;
    // The audio thread is expected to get that ended thread's id (glibc gives
    // it to the next thread made).
    bool audioThreadGetsOpenersId = false;
};

// Runs one kind of host over the plug-in `open` makes (on the thread that
// opens it) and checks what it heard.
template <class Host>
void CheckLearnedMovesReachTheHost(const RefreshHostKind<Host>& kind,
                                   const std::function<std::unique_ptr<Host>()>& open) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    using Hears = typename RefreshHostKind<Host>::Hears;
    std::thread([&] {
        SCOPED_TRACE(kind.what);
        std::unique_ptr<Host> host;
        std::thread::id opener;
        auto make = [&] {
            host = open();
            opener = std::this_thread::get_id();
        };
        if (kind.opensOnEndedThread) std::thread(make).join();
        else make();
        ASSERT_TRUE(host);
        constexpr int kBlocks = 86, kFirst = 20;
        const double lastMove = (kBlocks - 1 + kFirst) / 127.0;
        if (kind.firstAudioCall) std::thread([&] { host->Block(kFirst - 1); }).join();

        std::atomic<bool> moving{true};
        std::thread other;
        if (kind.otherCall) other = std::thread([&] {
            while (moving) {
                kind.otherCall(*host);
                std::this_thread::sleep_for(kind.otherEvery);
            }
        });
        std::thread::id audioThread;
        RealtimeAudio audio(kBlocks, [&](int block) {
            if (block == 0) {
                audioThread = std::this_thread::get_id();
                if (kind.firstAudioCall) kind.firstAudioCall(*host);
            }
            host->Block(block + kFirst);
            if (kind.afterBlock) kind.afterBlock(*host);
        });
        const std::thread::id interfaceThread = std::this_thread::get_id();
        std::vector<Clock::time_point> calls;
        auto call = [&] {
            if (kind.call) {
                calls.push_back(Clock::now());
                kind.call(*host);
            }
            std::this_thread::sleep_for(kind.call ? kind.every : milliseconds(2));
        };
        while (audio.Running()) call();
        audio.Join();
        if (kind.hears == Hears::InItsBlocks) {
            EXPECT_NEAR(host->HostsCopy(), lastMove, 1e-6) << "the blocks did not give the host the last move";
            EXPECT_TRUE(WaitUntil("the host hears that its project changed", [&] { return !host->Notices().empty(); },
                                  call, std::chrono::milliseconds(3000)));
            moving = false;
            if (other.joinable()) other.join();
            // Before the host's read of the value, itself a turn.
            const std::vector<HeardRefresh> heard = host->Heard(), notices = host->Notices();
            EXPECT_NEAR(host->Value(), lastMove, 1e-6);
            EXPECT_EQ(host->Faults(), "");
            host.reset();
            EXPECT_TRUE(heard.empty()) << heard.size() << " restarts in a host that made no turn";
            if (notices.empty()) return;
            EXPECT_LE(notices.front().at - audio.FirstBlock(), milliseconds(500)) << "the host heard it late";
            for (size_t i = 0; i < notices.size(); ++i) {
                EXPECT_NE(notices[i].thread, audioThread) << "notice " << i << " came on the audio thread";
                EXPECT_NE(notices[i].thread, interfaceThread) << "notice " << i << " came inside a held call";
                if (i > 0) {
                    EXPECT_GE(notices[i].at - notices[i - 1].at, milliseconds(90)) << "notice " << i;
                }
            }
            return;
        }
        // Each move gives a new value: the last is heard only after the last move.
        auto heardLast = [&] {
            const std::vector<HeardRefresh> heard = host->Heard();
            return !heard.empty() && std::fabs(heard.back().value - lastMove) < 1e-6;
        };
        // A host that takes no turn must hear it by itself, long before 3 s.
        const auto bound = kind.hears == Hears::OnItsThread
                               ? kWaitBound
                               : std::chrono::duration_cast<milliseconds>(audio.LastBlock() + milliseconds(3000) -
                                                                          Clock::now());
        EXPECT_TRUE(WaitUntil("a refresh after the last move", heardLast, call, bound));
        moving = false;
        if (other.joinable()) other.join();
        EXPECT_NEAR(host->Value(), lastMove, 1e-6);
        if (kind.audioThreadGetsOpenersId) {
            EXPECT_EQ(audioThread, opener) << "the audio thread did not get the ended opener's id";
        }
        const std::vector<HeardRefresh> heard = host->Heard();
        EXPECT_EQ(host->Faults(), "");
        host.reset();  // closed: no refresh can come any more

        EXPECT_GT(std::count_if(heard.begin(), heard.end(),
                                [&](const HeardRefresh& h) { return h.at < audio.LastBlock(); }),
                  0)
            << "no refresh while the controller moved";
        EXPECT_GE(heard.size(), 2u);
        if (kind.hears == Hears::FromThePlugin) {
            const auto lastHeard = std::find_if(heard.begin(), heard.end(), [&](const HeardRefresh& h) {
                return std::fabs(h.value - lastMove) < 1e-6;
            });
            if (lastHeard != heard.end()) {
                EXPECT_LE(lastHeard->at - audio.LastBlock(), milliseconds(250)) << "the last move was heard late";
            }
        }
        for (size_t i = 0; i < heard.size(); ++i) {
            EXPECT_NE(heard[i].thread, audioThread) << "refresh " << i << " came on the audio thread";
            // On a loaded machine the host's thread may make no call for
            // 100 ms: the plug-in's own thread then sends what waits.
            if (kind.hears == Hears::OnItsThread) {
                const bool called = std::any_of(calls.begin(), calls.end(), [&](Clock::time_point c) {
                    return c <= heard[i].at && heard[i].at - c < milliseconds(100);
                });
                EXPECT_TRUE(heard[i].thread == interfaceThread || !called)
                    << "refresh " << i << " came on another thread";
            }
            // The host's clock is read a little after the plug-in's (on a
            // loaded machine, some milliseconds after).
            if (i > 0) {
                EXPECT_GE(heard[i].at - heard[i - 1].at, milliseconds(kind.hears == Hears::FromThePlugin ? 90 : 25))
                    << "refresh " << i;
            }
        }
    }).join();
}

}  // namespace xj3test
