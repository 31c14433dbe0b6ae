#include "wrappers/vst3/project_change_notice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/interface_guard.h"
#include "platform/os.h"
#include "platform/waiting_refresh.h"
#include "wrappers/vst3/wrapper_clock.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

using Clock = WrapperClock;

// Between two notices, whichever path sends them, and between the looks
// that follow an ask.
constexpr auto kSpacing = WaitingRefresh::kOverdue;
constexpr Clock::rep kSpacingCount = std::chrono::duration_cast<Clock::duration>(kSpacing).count();
// No notice went yet.
constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();

// Keeps the library holding this code mapped until the process ends: a
// thread of it is still inside a host's call and comes back into its code
// whenever the host lets it, maybe after the host has unloaded the library.
// The library's statics then end at the process's exit, not at the unload
// (the engine copy goes then). Nothing to do when this code is part of the
// program itself.
void KeepThisLibraryLoaded() {
    static std::atomic<bool> kept{false};
    if (kept.exchange(true)) return;
    std::string error;
    if (!os::KeepModuleLoaded(reinterpret_cast<const void*>(&KeepThisLibraryLoaded), &error))
        std::fprintf(stderr, "ProjectChangeNotice: cannot keep the plug-in's library loaded for a thread still inside "
                             "the host: %s\n", error.c_str());
}

}  // namespace

struct ProjectChangeNotice::Shared {
    explicit Shared(std::function<bool()> turnWillSend) : turnWillSend(std::move(turnWillSend)) {}
    // Asked under mutex, never once stop is set.
    const std::function<bool()> turnWillSend;
    std::atomic<bool> wanted{false};
    // When the last notice went, by either path (the clock's count).
    std::atomic<Clock::rep> lastSent{kNever};
    std::mutex mutex;
    std::condition_variable changed;
    // Under mutex:
    bool stop = false;
    bool inCall = false;      // the thread is inside the host's setDirty
    bool leftBehind = false;  // stopped while inside it: touches nothing of the host's again
    IPtr<IComponentHandler2> asked;
    std::thread thread;

    // Takes what is wanted when the last notice went at least kSpacing ago;
    // the turn is taken on the shared clock before the want, so only one
    // path gets it. Otherwise `untilDue`, when given, says when to look again.
    bool TakeDue(Clock::duration* untilDue) {
        if (!wanted.load(std::memory_order_acquire)) return false;
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep last = lastSent.load(std::memory_order_acquire);
        if (last != kNever && now - last < kSpacingCount) {
            if (untilDue) *untilDue = Clock::duration(last + kSpacingCount - now);
            return false;
        }
        // Lost to the other path: it sends what is wanted.
        if (!lastSent.compare_exchange_strong(last, now, std::memory_order_acq_rel)) return false;
        return wanted.exchange(false, std::memory_order_acq_rel);
    }

    // The thread's loop: sleeps until asked, then sends what is wanted as
    // soon as the spacing lets it, looking again kSpacing apart, until two
    // looks in a row find nothing wanted (a block may want it just after
    // the ask). It sleeps on real time, the spacing is the wrapper's clock:
    // no sleep is longer than kSpacing, and each look reads the clock anew,
    // so a clock a test moves on is met at the next look, and one that
    // stands still only brings more looks.
    static void Run(const std::shared_ptr<Shared> self) {
        std::unique_lock<std::mutex> hold(self->mutex);
        for (;;) {
            self->changed.wait(hold, [&] { return self->stop || self->asked; });
            if (self->stop) break;
            IPtr<IComponentHandler2> handler = std::move(self->asked);
            for (int quiet = 0; quiet < 2 && !self->stop;) {
                Clock::duration next = kSpacing;
                if (!self->wanted.load(std::memory_order_acquire)) {
                    ++quiet;
                } else if (self->turnWillSend && self->turnWillSend()) {
                    // Only the thread of the host's run loop calls its
                    // handler while its ticks come: the tick sends it.
                    quiet = 0;
                } else {
                    quiet = 0;
                    // Not yet due (a turn of the host's told it lately), it
                    // stays wanted for the look when it is.
                    if (self->TakeDue(&next)) {
                        self->inCall = true;
                        hold.unlock();
                        Guarded("ProjectChangeNotice: the host's setDirty", [&] { handler->setDirty(true); });
                        hold.lock();
                        self->inCall = false;
                        next = kSpacing;
                    }
                }
                self->changed.wait_for(hold, std::min(next, Clock::duration(kSpacing)), [&] { return self->stop; });
                // A newer handler asked meanwhile takes over.
                if (self->asked) handler = std::move(self->asked);
            }
            if (self->leftBehind) {
                // The host may have deleted its handler with the plug-in (not
                // every host counts references on it): not even released.
                (void)handler.take();
                return;
            }
            // Released outside the lock: the release may run the host's code.
            hold.unlock();
            handler = nullptr;
            hold.lock();
        }
    }
};

ProjectChangeNotice::ProjectChangeNotice(std::function<bool()> turnWillSend)
    : turnWillSend_(std::move(turnWillSend)), shared_(std::make_shared<Shared>(turnWillSend_)) {}

ProjectChangeNotice::~ProjectChangeNotice() { Stop(); }

void ProjectChangeNotice::Want() { shared_->wanted.store(true, std::memory_order_release); }

bool ProjectChangeNotice::TakeWanted() { return shared_->TakeDue(nullptr); }

void ProjectChangeNotice::SendFromOwnThread(IPtr<IComponentHandler2> handler) {
    // Asked also when nothing is wanted yet: an edit outside the host's turns
    // is wanted only by the block after it, which the thread's next look sees.
    if (!handler) return;
    std::unique_lock<std::mutex> hold(shared_->mutex);
    if (shared_->stop) return;
    std::swap(shared_->asked, handler);
    if (!shared_->thread.joinable()) shared_->thread = std::thread(&Shared::Run, shared_);
    shared_->changed.notify_all();
    hold.unlock();
    // `handler` now holds the ask it replaced, released here, outside the lock.
}

void ProjectChangeNotice::Stop() {
    std::unique_lock<std::mutex> hold(shared_->mutex);
    shared_->stop = true;
    IPtr<IComponentHandler2> asked = std::move(shared_->asked);
    const bool inHost = shared_->inCall;
    shared_->leftBehind = inHost;
    std::thread thread = std::move(shared_->thread);
    shared_->changed.notify_all();
    hold.unlock();
    asked = nullptr;
    // Not inside the host: it sees the stop at once and ends. Inside it: it
    // ends once the host lets the call return, on its own, in code that
    // must then still be there.
    if (thread.joinable()) {
        if (inHost) {
            KeepThisLibraryLoaded();
            thread.detach();
        } else {
            thread.join();
        }
    }
    // A plug-in initialised again starts afresh.
    shared_ = std::make_shared<Shared>(turnWillSend_);
}

}  // namespace qvn
