#pragma once
// qvn::ProjectChangeNotice: tells the host that its project changed
// (IComponentHandler2::setDirty(true)) when the engine's values moved
// without the host making the move (a learned MIDI controller, a script),
// also in a host that makes no call the plug-in may answer with a call of
// its own. The audio thread only wants it (one atomic store); the host's own
// thread sends it in one of its turns (TakeWanted), and a thread of this
// object's own sends it otherwise, never the engine's threads: a host may
// hand the call to its interface thread and wait there, and the engine's
// close waits for the engine's threads, so the host's teardown, on that very
// interface thread, would wait for ever. Both paths share one clock, the
// wrapper's (WrapperClock): the host hears at most one notice per kSpacing,
// whichever path sends it. While a turn of the host's is to be expected (the
// owner says so: a run loop whose thread alone may call the handler), the
// own thread leaves what is wanted to it, and looks again, in case none
// comes.
//
// Stopping never waits for a call that is inside the host: the thread is
// left behind to finish it on its own. It then touches nothing of the
// host's again (its handler may be gone with the plug-in: the reference is
// kept, not released), and the wrapper library stays mapped until the
// process ends, as the thread comes back into its code at a time nobody
// knows (a host may unload the library first).
#include <atomic>
#include <functional>
#include <memory>

#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

namespace qvn {

class ProjectChangeNotice {
public:
    // `turnWillSend`, when given, answers on the notice's own thread whether
    // a turn of the host's is to be expected, which then sends what is
    // wanted; it is never asked once Stop has begun.
    explicit ProjectChangeNotice(std::function<bool()> turnWillSend = {});
    ~ProjectChangeNotice();
    ProjectChangeNotice(const ProjectChangeNotice&) = delete;
    ProjectChangeNotice& operator=(const ProjectChangeNotice&) = delete;

    // Any thread, the audio thread included: the host should hear it.
    void Want();
    // The host's own thread, in one of its turns: true when it is wanted and
    // the last notice, by either path, went at least kSpacing ago (the
    // caller then sends it itself). Otherwise what is wanted stays wanted,
    // for a later turn or the notice's own thread: the last move is told.
    bool TakeWanted();
    // A thread that is neither the audio thread nor the host's in a turn:
    // the notice's own thread sends what is wanted through `handler`, now
    // and while more is wanted, at most once per kSpacing, but for what a
    // turn will send (turnWillSend). Starts the thread the first time.
    void SendFromOwnThread(Steinberg::IPtr<Steinberg::Vst::IComponentHandler2> handler);
    // Nothing wanted before is sent after this returns; a call already
    // inside the host is not waited for (see above). A later ask starts a
    // new thread.
    void Stop();

private:
    struct Shared;
    std::function<bool()> turnWillSend_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace qvn
