#pragma once
// Parameter controllers: scripts and the synth controller speak plain values
// (the scripts' units) through these; they cache what they last saw, tell a
// listener about changed values or descriptions and, on the interface side,
// report edits and automation to the host.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class MultiParameterStorage;
class QvnParameterControllerInterface;

class QvnParameterListener {
public:
    virtual ~QvnParameterListener();
    virtual void ParameterChanged(size_t index, float plain) = 0;

    QvnParameterControllerInterface* controller = nullptr;
};

class QvnParameterControllerInterface {
public:
    virtual ~QvnParameterControllerInterface();
    virtual void BeginParameterChange(size_t) {}
    virtual void EndParameterChange(size_t) {}
    virtual void SetParameter(size_t index, float plain) = 0;
    virtual float GetParameter(size_t index) = 0;
    virtual void SyncParameters() {}
    // Moves on whenever a value GetParameter returns may have changed, so a
    // block can skip reading every parameter when it has not. 0: the
    // controller cannot tell, and every value must be read.
    virtual uint64_t ValueGeneration() { return 0; }

    // Attaches a listener (or null), first unlinking the previous one.
    void SetListener(QvnParameterListener* l);
    QvnParameterListener* Listener() const { return listener; }

    QvnParameterListener* listener = nullptr;
    std::atomic<int32_t> automationBlockCount{0};
};

// While one lives, its controller reports nothing to the host.
class ScopedAutomationBlock {
public:
    explicit ScopedAutomationBlock(QvnParameterControllerInterface* c) : c_(c) {
        if (c_) c_->automationBlockCount.fetch_add(1);
    }
    ~ScopedAutomationBlock() {
        if (c_) c_->automationBlockCount.fetch_sub(1);
    }
    ScopedAutomationBlock(const ScopedAutomationBlock&) = delete;
    ScopedAutomationBlock& operator=(const ScopedAutomationBlock&) = delete;

private:
    QvnParameterControllerInterface* c_;
};

class QvnMultiParameterController : public QvnParameterControllerInterface {
public:
    QvnMultiParameterController(MultiParameterStorage* storage, bool guiSide);
    QvnMultiParameterController(MultiParameterStorage* storage, MultiParameterStorage* second, bool guiSide);
    ~QvnMultiParameterController() override;

    void BeginParameterChange(size_t index) override;
    void EndParameterChange(size_t index) override;
    void SetParameter(size_t index, float plain) override;
    float GetParameter(size_t index) override;
    void SyncParameters() override;
    uint64_t ValueGeneration() override;

    size_t Count() const { return plain_.size(); }
    MultiParameterStorage* Storage() const { return storage_; }
    MultiParameterStorage* SecondStorage() const { return second_; }
    bool GuiSide() const { return guiSide_ != 0; }

    bool ownsListener = false;

private:
    // Maps a controller index to its storage and the index inside it.
    MultiParameterStorage* Map(size_t index, size_t& local) const;
    bool Stale(size_t index);
    void Refresh(size_t index);

    MultiParameterStorage* storage_;
    MultiParameterStorage* second_;
    // The synth's controller is read by the audio thread's blocks and by the
    // scripts on the control side, and either may refresh an entry: each
    // entry is one atomic word.
    std::vector<std::atomic<float>> normalised_;
    std::vector<std::atomic<float>> plain_;
    std::vector<std::atomic<uint64_t>> descriptionCount_;
    // Counts SetParameter calls: a plain value set here may differ from the
    // one the storage's value maps to, with no change in the storage.
    std::atomic<uint64_t> setCount_{1};
    int32_t guiSide_;
};
