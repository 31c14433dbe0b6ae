#pragma once
// Note-to-voice mapping of the polyphonic keyboards.
//
// A keyboard plays each MIDI key on one of its voices. The allocator keeps a
// table from the 128 keys to voice nodes; when a key without a voice is struck
// it takes a free voice or steals one by a note-priority rule. The rule lives in
// a voice-age manager and the allocator is a template over it, so the hot calls
// (Touch, FindVoice) are bound statically.
//
// Every node array is allocated once, at construction; nothing here allocates
// afterwards, so all operations may run on the audio thread.
#include <memory>

namespace qvn::keyboard {

struct VoiceNode {
    int voice = -1;  // 0-based voice index
    int key = -1;    // -1: the voice has no key
    bool held = false;
    VoiceNode* older = nullptr;  // recency list only
    VoiceNode* newer = nullptr;
};

// The keyboards switch among several allocators through this interface.
// Keys outside 0..127 are answered like keys without a voice (-1 / false) and
// never index the key table.
class VoiceAllocator {
public:
    virtual int NoteOn(int key) = 0;
    virtual int NoteOnAvoidingVoice(int key, int voice_to_avoid) = 0;
    virtual int NoteOff(int key) = 0;
    virtual void AllNotesOff() = 0;
    virtual void Reset(int voice_count) = 0;
    virtual int VoiceOfKey(int key) const = 0;
    virtual bool IsKeyActive(int key) const = 0;
    // Number of nodes that can take a note (0 when the manager could not be built
    // for its count): owners must not select an allocator without nodes.
    virtual int VoicesInUse() const = 0;
    virtual ~VoiceAllocator() = default;
};

// Recency rule: a key without a voice takes the free voice whose last note-on is
// oldest, or, when all are held, steals the voice whose last note-on is oldest.
class OptimalVoiceAgeManager {
public:
    OptimalVoiceAgeManager(int count, int capacity);
    OptimalVoiceAgeManager(const OptimalVoiceAgeManager&) = delete;
    OptimalVoiceAgeManager& operator=(const OptimalVoiceAgeManager&) = delete;
    virtual ~OptimalVoiceAgeManager() = default;

    void Reset(int count);
    void Touch(VoiceNode* node);
    VoiceNode* FindVoice(int voice_to_avoid);
    void ReleaseAll();
    int InUse() const { return in_use_; }

private:
    std::unique_ptr<VoiceNode[]> nodes_;
    VoiceNode* newest_ = nullptr;
    VoiceNode* oldest_ = nullptr;
    int capacity_ = 0;
    int in_use_ = 0;
};

// Keep low notes: a key without a voice takes the free voice with the highest
// previous key, or steals the highest key when all are held.
class LowNotePriorityVoiceAgeManager {
public:
    LowNotePriorityVoiceAgeManager(int count, int capacity);
    LowNotePriorityVoiceAgeManager(const LowNotePriorityVoiceAgeManager&) = delete;
    LowNotePriorityVoiceAgeManager& operator=(const LowNotePriorityVoiceAgeManager&) = delete;
    virtual ~LowNotePriorityVoiceAgeManager() = default;

    void Reset(int count);
    void Touch(VoiceNode* node) { node->held = true; }
    VoiceNode* FindVoice(int voice_to_avoid);
    void ReleaseAll();
    int InUse() const { return nodes_ ? in_use_ : 0; }

protected:
    // Scans the nodes in use for the preferred key: free nodes first, then all.
    // `prefer_higher` picks the greatest key, else the least; ties keep the
    // lowest voice index.
    VoiceNode* FindByKey(bool prefer_higher);

    std::unique_ptr<VoiceNode[]> nodes_;
    int in_use_ = 0;
    int capacity_ = 0;
};

// Keep high notes: steals (or reuses) the lowest key; never-played voices count
// as the lowest key of all.
class HighNotePriorityVoiceAgeManager : public LowNotePriorityVoiceAgeManager {
public:
    using LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager;
    VoiceNode* FindVoice(int voice_to_avoid);
};

template <class M>
class t_VoiceAllocator final : public VoiceAllocator {
public:
    static constexpr int kKeys = 128;

    t_VoiceAllocator(int voice_count, int capacity) : manager_(voice_count, capacity) {}

    int NoteOn(int key) override { return Assign(key, -1, false); }

    int NoteOnAvoidingVoice(int key, int voice_to_avoid) override {
        return Assign(key, voice_to_avoid, true);
    }

    int NoteOff(int key) override {
        VoiceNode* node = Lookup(key);
        if (!node) return -1;
        node->held = false;
        return node->voice;
    }

    void AllNotesOff() override { manager_.ReleaseAll(); }

    void Reset(int voice_count) override {
        for (auto& entry : table_) entry = nullptr;
        manager_.Reset(voice_count);
    }

    int VoiceOfKey(int key) const override {
        const VoiceNode* node = Lookup(key);
        return node ? node->voice : -1;
    }

    bool IsKeyActive(int key) const override {
        const VoiceNode* node = Lookup(key);
        return node && node->held;
    }

    int VoicesInUse() const override { return manager_.InUse(); }

private:
    static bool InRange(int key) { return key >= 0 && key < kKeys; }
    VoiceNode* Lookup(int key) const { return InRange(key) ? table_[key] : nullptr; }

    int Assign(int key, int voice_to_avoid, bool avoid_own_voice) {
        if (!InRange(key)) return -1;
        VoiceNode* node = table_[key];
        if (!node || (avoid_own_voice && node->voice == voice_to_avoid)) {
            node = manager_.FindVoice(voice_to_avoid);
            if (!node) return -1;  // a manager without nodes
            // The node's previous key loses its entry, but only when the entry
            // still points here: under the priority rules a re-struck key may
            // have moved on while its old node kept the key number.
            if (InRange(node->key) && table_[node->key] == node) table_[node->key] = nullptr;
            node->key = key;
            table_[key] = node;
        }
        manager_.Touch(node);
        return node->voice;
    }

    M manager_;
    VoiceNode* table_[kKeys] = {};
};

}  // namespace qvn::keyboard
