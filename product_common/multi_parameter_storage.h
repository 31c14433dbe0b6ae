#pragma once
// The host's flat list of parameters: one normalised value and one description
// per parameter. The scripts describe each parameter; the storage maps
// normalised values to the scripts' plain values and back and formats display
// texts. The VST 2.4 form reports edits and automation to the host.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parameters/formatter.h"
#include "platform/waiting_refresh.h"

namespace vst2 {
class AudioEffectX;
}

struct ParameterInfo {
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    float mid = 0.5f;
    float range = 1.0f;
    float curved = 0.0f;  // 1 when the mid point is not halfway
    float curve = 0.0f;
    float curveScale = 0.0f;    // e^curve - 1
    float curveInverse = 0.0f;  // 1 / curve
    bool indexed = false;
    bool canAutomate = false;
    bool isReversed = false;
    qvn::Formatter formatter = *qvn::Formatter::Get(nullptr);
    double formatterFactor = 1.0;
    std::vector<std::string> choices;
    uint64_t changeCount = 0;

    // Both directions compute in double and clamp to the range, so that a
    // plain value read back as a float maps to the normalised value it came from.
    float ToPlain(float normalised) const;
    float ToNormalised(float plain) const;
    // The normalised value the instrument actually plays for a host's value:
    // a stepped parameter's step, any value passed through its plain float.
    // ToNormalised(ToPlain(c)) == c for every result c, so a state that keeps
    // plain values restores exactly what the host read. Non-finite values
    // give 0; values outside 0..1 are clamped.
    float Canonical(float normalised) const;
};

class MultiParameterStorage {
public:
    virtual ~MultiParameterStorage() = default;

    virtual void Resize(size_t count) { infos_.resize(count); }
    virtual float GetValue(size_t index) = 0;
    virtual void SetValue(size_t index, float value) = 0;
    virtual void SetValueAutomated(size_t index, float value) = 0;
    virtual void BeginEdit(size_t index) = 0;
    virtual void EndEdit(size_t index) = 0;
    // Asks the host to read every value and description again. Any thread,
    // the audio thread included: it takes no lock and does not wait.
    virtual void UpdateDisplay() = 0;
    // The controller thread's pass: a refresh the host has not taken for
    // long, as it makes no call, is sent from there.
    virtual void SendOverdueRefresh() {}
    // A learned MIDI controller set the value (audio thread: one atomic add).
    virtual void NoteLearnedMove(size_t) {}

    // Describes one parameter. A call that repeats name, range, mid and the
    // three flags changes nothing (the formatter, factor and choices are not
    // compared). formatterName may be null for the default formatter.
    void SetParameterInfo(size_t index, const std::string& name, float min, float max, float mid, bool indexed,
                          bool canAutomate, bool isReversed, const char* formatterName, float formatterFactor,
                          const std::vector<std::string>& choices);
    // Display text of a plain value into buffer (at most size bytes with the
    // terminator): a choice text, the formatter's text, or "N/A".
    void FormatValue(size_t index, float plain, char* buffer, size_t size) const;

    size_t InfoCount() const { return infos_.size(); }
    const ParameterInfo* Info(size_t index) const { return index < infos_.size() ? &infos_[index] : nullptr; }

    // A count that moves on with every value or description change, so that
    // a reader polling once per block can tell nothing changed without
    // reading every parameter. 0 for a storage whose values change without it
    // knowing: such a storage must be read every time.
    uint64_t Generation() const { return tracked_ ? generation_.load(std::memory_order_acquire) : 0; }

protected:
    // After the change is stored: a reader that sees the new count sees the change.
    void MarkChanged() { generation_.fetch_add(1, std::memory_order_release); }

    std::vector<ParameterInfo> infos_;
    bool tracked_ = false;  // every value change goes through MarkChanged

private:
    std::atomic<uint64_t> generation_{1};
};

class MultiParameterStorageVST : public MultiParameterStorage {
public:
    explicit MultiParameterStorageVST(vst2::AudioEffectX* plugin);

    void Resize(size_t count) override;
    float GetValue(size_t index) override;
    void SetValue(size_t index, float value) override;
    void SetValueAutomated(size_t index, float value) override;
    void BeginEdit(size_t index) override;
    void EndEdit(size_t index) override;
    // The refresh waits for one of the host's turns (SendWaitingRefresh): a
    // VST 2.4 host redraws inside audioMasterUpdateDisplay, so it goes on a
    // thread of the host's own, never the audio thread.
    void UpdateDisplay() override { refresh_.Ask(); }
    // The plug-in's part on a host's turn (an interface call on a thread that
    // is not its audio thread): a refresh that waits is sent, at most one per
    // WaitingRefresh::kInterval.
    void SendWaitingRefresh();
    // One that has waited WaitingRefresh::kOverdue with no turn is sent on
    // the controller thread.
    void SendOverdueRefresh() override;
    bool RefreshWaiting() const { return refresh_.Waiting(); }
    void NoteLearnedMove(size_t index) override;
    // How often a learned controller has set each value so far, for
    // counts[0..n): a wrapper that tells its host of a learned move as an edit
    // of its own (VST 3) tells it apart from a program change or a state.
    // Any thread, no lock; 0 for an index the storage does not hold.
    void LearnedMoves(uint32_t* counts, size_t n) const;

    size_t ValueCount() const { return count_; }

    size_t MaxNameLength = 64;  // 8 for hosts that cut names short
    size_t MaxValueLength = 8;

private:
    vst2::AudioEffectX* plugin_;
    // Written by host threads and controllers, read on the audio and controller
    // threads without a lock: one word per value, each read sees old or new.
    std::vector<std::atomic<float>> values_;
    std::vector<std::atomic<uint32_t>> learned_;
    size_t count_ = 0;
    qvn::WaitingRefresh refresh_;
};
