/*
 * Keeps a per-thread flag that each scope sets, putting back the earlier value at its end.
 */
#include "modular/audio_thread.h"

namespace qvn {
namespace {

thread_local bool t_in_block = false;

}  // namespace

bool OnAudioThread() noexcept { return t_in_block; }

AudioBlockScope::AudioBlockScope() noexcept : was_(t_in_block) { t_in_block = true; }

AudioBlockScope::~AudioBlockScope() { t_in_block = was_; }

}  // namespace qvn
