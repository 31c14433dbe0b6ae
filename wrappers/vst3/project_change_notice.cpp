#include "wrappers/vst3/project_change_notice.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/interface_guard.h"
#include "platform/waiting_refresh.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

// Between two notices, and between the looks that follow an ask.
constexpr auto kSpacing = WaitingRefresh::kOverdue;
// How long the library's unload waits for a thread still inside a host's call.
constexpr auto kUnloadWait = std::chrono::seconds(2);

// The notice threads that are still running, joined or not.
std::mutex gThreadsMutex;
std::condition_variable gThreadsEnded;
int gThreads = 0;

// At the library's unload no thread of it may still be running its code.
struct UnloadWait {
    ~UnloadWait() { ProjectChangeNotice::WaitForDetachedThreads(); }
} gUnloadWait;

}  // namespace

struct ProjectChangeNotice::Shared {
    std::atomic<bool> wanted{false};
    std::mutex mutex;
    std::condition_variable changed;
    // Under mutex:
    bool stop = false;
    bool inCall = false;  // the thread is inside the host's setDirty
    IPtr<IComponentHandler2> asked;
    std::thread thread;

    // The thread's loop: sleeps until asked, then sends what is wanted now
    // and on each look kSpacing apart, until two looks in a row find
    // nothing (a block may want it just after the ask).
    static void Run(const std::shared_ptr<Shared> self) {
        std::unique_lock<std::mutex> hold(self->mutex);
        for (;;) {
            self->changed.wait(hold, [&] { return self->stop || self->asked; });
            if (self->stop) break;
            IPtr<IComponentHandler2> handler = std::move(self->asked);
            for (int quiet = 0; quiet < 2 && !self->stop;) {
                if (self->wanted.exchange(false, std::memory_order_acq_rel)) {
                    quiet = 0;
                    self->inCall = true;
                    hold.unlock();
                    Guarded("ProjectChangeNotice: the host's setDirty", [&] { handler->setDirty(true); });
                    hold.lock();
                    self->inCall = false;
                } else {
                    ++quiet;
                }
                self->changed.wait_for(hold, kSpacing, [&] { return self->stop; });
                // A newer handler asked meanwhile takes over.
                if (self->asked) handler = std::move(self->asked);
            }
            // Released outside the lock: the release may run the host's code.
            hold.unlock();
            handler = nullptr;
            hold.lock();
        }
        hold.unlock();
        const std::lock_guard<std::mutex> count(gThreadsMutex);
        --gThreads;
        gThreadsEnded.notify_all();
    }
};

ProjectChangeNotice::ProjectChangeNotice() : shared_(std::make_shared<Shared>()) {}

ProjectChangeNotice::~ProjectChangeNotice() { Stop(); }

void ProjectChangeNotice::Want() { shared_->wanted.store(true, std::memory_order_release); }

bool ProjectChangeNotice::TakeWanted() { return shared_->wanted.exchange(false, std::memory_order_acq_rel); }

void ProjectChangeNotice::SendFromOwnThread(IPtr<IComponentHandler2> handler) {
    // Asked also when nothing is wanted yet: an edit outside the host's turns
    // is wanted only by the block after it, which the thread's next look sees.
    if (!handler) return;
    std::unique_lock<std::mutex> hold(shared_->mutex);
    if (shared_->stop) return;
    std::swap(shared_->asked, handler);
    if (!shared_->thread.joinable()) {
        {
            const std::lock_guard<std::mutex> count(gThreadsMutex);
            ++gThreads;
        }
        shared_->thread = std::thread(&Shared::Run, shared_);
    }
    shared_->changed.notify_all();
    hold.unlock();
    // `handler` now holds the ask it replaced, released here, outside the lock.
}

void ProjectChangeNotice::Stop() {
    std::unique_lock<std::mutex> hold(shared_->mutex);
    shared_->stop = true;
    IPtr<IComponentHandler2> asked = std::move(shared_->asked);
    const bool inHost = shared_->inCall;
    std::thread thread = std::move(shared_->thread);
    shared_->changed.notify_all();
    hold.unlock();
    asked = nullptr;
    // Not inside the host: it sees the stop at once and ends. Inside it: it
    // ends once the host lets the call return, on its own.
    if (thread.joinable()) {
        if (inHost) thread.detach();
        else thread.join();
    }
    // A plug-in initialised again starts afresh.
    shared_ = std::make_shared<Shared>();
}

void ProjectChangeNotice::WaitForDetachedThreads() {
    std::unique_lock<std::mutex> hold(gThreadsMutex);
    if (!gThreadsEnded.wait_for(hold, kUnloadWait, [] { return gThreads == 0; }))
        std::fprintf(stderr,
                     "ProjectChangeNotice: %d of the plug-in's threads are still inside the host's setDirty at unload\n",
                     gThreads);
}

}  // namespace qvn
