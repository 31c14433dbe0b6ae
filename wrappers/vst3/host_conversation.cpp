// The module's thread marks, shared by every instance (host_conversation.h).
#include "wrappers/vst3/host_conversation.h"

namespace qvn {
namespace {

thread_local int tTurns = 0;
thread_local int tHostCalls = 0;
thread_local int tRestarts = 0;
thread_local unsigned tBlockInLoad = 0;  // none
// The module's loads, from its first entry to its last exit. The library
// stays loaded through a host's unload once it has loaded its engine, and a
// host's next load starts with no thread known, as a library loaded afresh.
std::atomic<unsigned> gModuleLoad{1};

}  // namespace
void EndModuleLoad() { gModuleLoad.fetch_add(1, std::memory_order_relaxed); }

namespace host_threads {

int& Turns() { return tTurns; }
int& HostCalls() { return tHostCalls; }
int& Restarts() { return tRestarts; }
void NoteAudioThread() { tBlockInLoad = gModuleLoad.load(std::memory_order_relaxed); }
bool RanBlock() { return tBlockInLoad == gModuleLoad.load(std::memory_order_relaxed); }

}  // namespace host_threads
}  // namespace qvn
