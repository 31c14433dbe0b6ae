#include "modular/voice_allocator.h"

namespace qvn::keyboard {

namespace {

// A count the manager can take: 1..capacity. Anything else leaves it without
// nodes at construction and unchanged at reset.
bool CountFits(int count, int capacity) { return count > 0 && count <= capacity; }

std::unique_ptr<VoiceNode[]> MakeNodes(int count, int capacity) {
    if (!CountFits(count, capacity)) return nullptr;
    return std::make_unique<VoiceNode[]>(static_cast<size_t>(capacity));
}

// Voices 0..count-1, free, chained from the oldest (voice 0) to the newest.
void ChainFreeNodes(VoiceNode* nodes, int count) {
    for (int i = 0; i < count; ++i) {
        VoiceNode& n = nodes[i];
        n.voice = i;
        n.key = -1;
        n.held = false;
        n.older = i > 0 ? &nodes[i - 1] : nullptr;
        n.newer = i + 1 < count ? &nodes[i + 1] : nullptr;
    }
}

}  // namespace

// ---- recency ----------------------------------------------------------------

OptimalVoiceAgeManager::OptimalVoiceAgeManager(int count, int capacity)
    : nodes_(MakeNodes(count, capacity)), capacity_(capacity) {
    Reset(count);
}

void OptimalVoiceAgeManager::Reset(int count) {
    if (!nodes_ || !CountFits(count, capacity_)) return;
    ChainFreeNodes(nodes_.get(), count);
    oldest_ = &nodes_[0];
    newest_ = &nodes_[count - 1];
    in_use_ = count;
}

void OptimalVoiceAgeManager::Touch(VoiceNode* node) {
    node->held = true;
    if (node != newest_) {
        // Unlink and append at the newest end.
        if (node->older) node->older->newer = node->newer;
        else oldest_ = node->newer;
        node->newer->older = node->older;  // not the newest, so it has a newer node
        node->older = newest_;
        node->newer = nullptr;
        newest_->newer = node;
        newest_ = node;
    }
    // Another voice that still carries this key gives it up.
    for (VoiceNode* n = newest_->older; n; n = n->older) {
        if (n != node && n->key == node->key) {
            n->key = -1;
            n->held = false;
        }
    }
}

VoiceNode* OptimalVoiceAgeManager::FindVoice(int voice_to_avoid) {
    if (!oldest_) return nullptr;
    for (VoiceNode* n = oldest_; n; n = n->newer) {
        if (!n->held && n->voice != voice_to_avoid) return n;
    }
    // All held: steal the oldest, or the second oldest when the oldest is the
    // voice to avoid. With a single voice there is nothing else to give.
    if (oldest_->voice == voice_to_avoid && oldest_->newer) return oldest_->newer;
    return oldest_;
}

void OptimalVoiceAgeManager::ReleaseAll() {
    for (VoiceNode* n = oldest_; n; n = n->newer) n->held = false;
}

// ---- note priority ------------------------------------------------------------

LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager(int count, int capacity)
    : nodes_(MakeNodes(count, capacity)), capacity_(capacity) {
    Reset(count);
}

void LowNotePriorityVoiceAgeManager::Reset(int count) {
    if (!nodes_ || !CountFits(count, capacity_)) return;
    ChainFreeNodes(nodes_.get(), count);
    in_use_ = count;
}

VoiceNode* LowNotePriorityVoiceAgeManager::FindByKey(bool prefer_higher) {
    if (!nodes_ || in_use_ <= 0) return nullptr;
    auto better = [prefer_higher](const VoiceNode* candidate, const VoiceNode* chosen) {
        if (!chosen) return true;
        return prefer_higher ? candidate->key > chosen->key : candidate->key < chosen->key;
    };
    VoiceNode* chosen = nullptr;
    for (int i = 0; i < in_use_; ++i) {
        VoiceNode* n = &nodes_[i];
        if (!n->held && better(n, chosen)) chosen = n;
    }
    if (chosen) return chosen;
    for (int i = 0; i < in_use_; ++i) {
        VoiceNode* n = &nodes_[i];
        if (better(n, chosen)) chosen = n;
    }
    return chosen;
}

VoiceNode* LowNotePriorityVoiceAgeManager::FindVoice(int /*voice_to_avoid*/) { return FindByKey(true); }

void LowNotePriorityVoiceAgeManager::ReleaseAll() {
    if (!nodes_) return;
    for (int i = 0; i < in_use_; ++i) nodes_[i].held = false;
}

VoiceNode* HighNotePriorityVoiceAgeManager::FindVoice(int /*voice_to_avoid*/) { return FindByKey(false); }

template class t_VoiceAllocator<OptimalVoiceAgeManager>;
template class t_VoiceAllocator<LowNotePriorityVoiceAgeManager>;
template class t_VoiceAllocator<HighNotePriorityVoiceAgeManager>;

}  // namespace qvn::keyboard
