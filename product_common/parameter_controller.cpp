/*
 * Keeps a cached plain and normalised value for each parameter of one or two storages, numbered in
 * one run with the first storage's parameters in front. Changes are pulled, not pushed:
 * GetParameter and SyncParameters compare an entry with its storage, then reload a stale one and
 * report it to the listener. SetParameter fills the cache first and then the storage. Listener and
 * controller point at each other, and the one destroyed first clears the other's pointer.
 */
#include "product_common/parameter_controller.h"

#include "product_common/multi_parameter_storage.h"

QvnParameterListener::~QvnParameterListener() {
    if (controller && controller->listener == this) controller->listener = nullptr;
    controller = nullptr;
}

QvnParameterControllerInterface::~QvnParameterControllerInterface() {
    if (listener) {
        listener->controller = nullptr;
        listener = nullptr;
    }
}

void QvnParameterControllerInterface::SetListener(QvnParameterListener* l) {
    if (listener == l) return;
    if (listener) listener->controller = nullptr;
    listener = l;
    if (l) {
        // A listener serves one controller at a time. Its former controller must forget it, since
        // the listener's destructor clears only the controller it points at now.
        if (l->controller && l->controller != this && l->controller->listener == l) l->controller->listener = nullptr;
        l->controller = this;
    }
}

QvnMultiParameterController::QvnMultiParameterController(MultiParameterStorage* storage, bool guiSide)
    : QvnMultiParameterController(storage, nullptr, guiSide) {}

QvnMultiParameterController::QvnMultiParameterController(MultiParameterStorage* storage,
                                                         MultiParameterStorage* second, bool guiSide)
    : storage_(storage), second_(second), guiSide_(guiSide ? 1 : 0) {
    size_t count = (storage_ ? storage_->InfoCount() : 0) + (second_ ? second_->InfoCount() : 0);
    // Atomics can be neither copied nor moved, so each vector is built at its full size and moved
    // in whole; it cannot grow later.
    normalised_ = std::vector<std::atomic<float>>(count);
    plain_ = std::vector<std::atomic<float>>(count);
    descriptionCount_ = std::vector<std::atomic<uint64_t>>(count);
    for (size_t i = 0; i < count; ++i) {
        size_t local = 0;
        MultiParameterStorage* s = Map(i, local);
        const ParameterInfo* info = s->Info(local);
        normalised_[i] = s->GetValue(local);
        plain_[i] = info ? info->ToPlain(normalised_[i]) : 0.0f;
        descriptionCount_[i] = info ? info->changeCount : 0;
    }
}

QvnMultiParameterController::~QvnMultiParameterController() {
    if (ownsListener && listener) {
        QvnParameterListener* l = listener;
        // Both links are cut before the delete, so neither the listener's destructor nor the base
        // class's follows a pointer to the other object.
        listener = nullptr;
        l->controller = nullptr;
        delete l;
    }
}

MultiParameterStorage* QvnMultiParameterController::Map(size_t index, size_t& local) const {
    size_t first = storage_ ? storage_->InfoCount() : 0;
    // With ten parameters in the first storage, index 9 stays 9 there and index 12 becomes 2 in
    // the second. The range is not checked here.
    if (index < first) {
        local = index;
        return storage_;
    }
    local = index - first;
    return second_;
}

void QvnMultiParameterController::BeginParameterChange(size_t index) {
    if (!guiSide_ || automationBlockCount.load() != 0 || !storage_) return;
    const ParameterInfo* info = storage_->Info(index);
    if (info && info->canAutomate) storage_->BeginEdit(index);
}

void QvnMultiParameterController::EndParameterChange(size_t index) {
    if (!guiSide_ || automationBlockCount.load() != 0 || !storage_) return;
    const ParameterInfo* info = storage_->Info(index);
    if (info && info->canAutomate) storage_->EndEdit(index);
}

void QvnMultiParameterController::SetParameter(size_t index, float plain) {
    if (index >= plain_.size()) return;
    size_t local = 0;
    MultiParameterStorage* s = Map(index, local);
    const ParameterInfo* info = s->Info(local);
    // Stored as the host will read it back (see ParameterInfo::Canonical).
    float n = info ? info->Canonical(info->ToNormalised(plain)) : 0.0f;
    // The plain value is kept exactly as given, not converted back from n, so GetParameter returns
    // it unrounded until the storage's value or description changes.
    plain_[index] = plain;
    // Compared with the storage, not with the last value seen here: a host may
    // have changed the storage since, and a restore must still write.
    const bool unchanged = n == s->GetValue(local);
    normalised_[index] = n;
    setCount_.fetch_add(1, std::memory_order_release);
    if (unchanged) return;
    if (guiSide_ && automationBlockCount.load() == 0)
        s->SetValueAutomated(local, n);
    else
        s->SetValue(local, n);
}

// The description counts as well as the value: a new range can give the same normalised value
// another plain one.
bool QvnMultiParameterController::Stale(size_t index) {
    size_t local = 0;
    MultiParameterStorage* s = Map(index, local);
    const ParameterInfo* info = s->Info(local);
    uint64_t count = info ? info->changeCount : 0;
    return count != descriptionCount_[index] || s->GetValue(local) != normalised_[index];
}

void QvnMultiParameterController::Refresh(size_t index) {
    size_t local = 0;
    MultiParameterStorage* s = Map(index, local);
    const ParameterInfo* info = s->Info(local);
    float n = s->GetValue(local);
    normalised_[index] = n;
    plain_[index] = info ? info->ToPlain(n) : 0.0f;
    descriptionCount_[index] = info ? info->changeCount : 0;
    // Called last, when the entry is up to date, so a listener that reads the parameter back does
    // not start another refresh unless the storage has changed again.
    if (listener) listener->ParameterChanged(index, plain_[index]);
}

float QvnMultiParameterController::GetParameter(size_t index) {
    if (index >= plain_.size()) return 0.0f;
    if (Stale(index)) Refresh(index);
    return plain_[index];
}

uint64_t QvnMultiParameterController::ValueGeneration() {
    // Read before any value: a change stored after this read moves the sum on
    // for the next caller. Each part only grows, so the sum changes whenever one does.
    uint64_t sum = setCount_.load(std::memory_order_acquire);
    for (const MultiParameterStorage* s : {storage_, second_}) {
        if (!s) continue;
        const uint64_t g = s->Generation();
        // One storage that cannot tell makes the whole answer 0.
        if (g == 0) return 0;
        sum += g;
    }
    return sum;
}

void QvnMultiParameterController::SyncParameters() {
    // Without a listener stale entries may wait, as GetParameter reloads them when they are read.
    if (!listener) return;
    for (size_t i = 0; i < plain_.size(); ++i)
        if (Stale(i)) Refresh(i);
}
