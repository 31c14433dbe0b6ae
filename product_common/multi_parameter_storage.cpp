/*
 * Converts parameter values between the host's 0..1 scale and the scripts' plain scale, turns
 * plain values into text, and holds the values in the VST 2.4 form. SetParameterInfo derives the
 * curve constants that ToPlain and ToNormalised share, so the two stay inverse to each other.
 * Changes to values and descriptions end in MarkChanged, which pollers watch. Edits go to the host
 * at once, while display refreshes pass through refresh_.
 */
#include "product_common/multi_parameter_storage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/vst2/audio_effect.h"

float ParameterInfo::ToPlain(float normalised) const {
    double n = normalised;
    // Reversal comes first here and last in ToNormalised, so that one undoes the other.
    if (isReversed) n = 1.0 - n;
    const double lo = min, hi = max;
    double plain;
    if (indexed) {
        const double span = hi - lo;
        // Cuts 0..1 into span + 1 equal zones. For 0..3, 0.5 gives floor(4 * 0.5) = 2; 1.0 would
        // give 4, which fmin holds at 3.
        plain = lo + std::fmin(std::floor((span + 1.0) * n), span);
    } else if (curved == 0.0f) {
        plain = lo + static_cast<double>(range) * n;
    } else {
        plain = lo + static_cast<double>(range) * std::expm1(static_cast<double>(curve) * n) / curveScale;
    }
    // The ends are sorted first because min may be greater than max.
    return static_cast<float>(std::fmax(std::fmin(lo, hi), std::fmin(std::fmax(lo, hi), plain)));
}

float ParameterInfo::ToNormalised(float plain) const {
    const double v = plain, lo = min, hi = max;
    double n;
    if (indexed) {
        // Steps sit at even fractions of the span: step 2 of 0..3 becomes 0.667, which ToPlain
        // takes back to floor(2.67) = 2. An empty range has one step, at 0.
        n = (hi - lo) != 0.0 ? (v - lo) / (hi - lo) : 0.0;
    } else {
        const double x = range != 0.0f ? (v - lo) / range : 0.0;
        // 1 / curve rather than curveInverse: the float reciprocal is not exact
        // and would leave the two directions an ulp apart.
        n = curved == 0.0f ? x : std::log1p(x * curveScale) / curve;
    }
    if (isReversed) n = 1.0 - n;
    return static_cast<float>(std::fmax(0.0, std::fmin(1.0, n)));
}

float ParameterInfo::Canonical(float normalised) const {
    if (!std::isfinite(normalised)) return 0.0f;
    float n = std::fmax(0.0f, std::fmin(1.0f, normalised));
    // One pass lands on a fixed point; a second one settles the rare value
    // whose float plain rounds across a step of the normalised grid.
    for (int pass = 0; pass < 4; ++pass) {
        // For a stepped 0..3, 0.5 plays step 2 and becomes 0.667; the next pass returns the same
        // number and ends the loop.
        const float next = ToNormalised(ToPlain(n));
        if (next == n) break;
        n = next;
    }
    return n;
}

void MultiParameterStorage::SetParameterInfo(size_t index, const std::string& name, float min, float max, float mid,
                                             bool indexed, bool canAutomate, bool isReversed,
                                             const char* formatterName, float formatterFactor,
                                             const std::vector<std::string>& choices) {
    if (index >= infos_.size()) return;
    ParameterInfo& info = infos_[index];
    // Leaving here keeps both change counts still, so a script that repeats its description does
    // not make pollers read everything again.
    if (info.name == name && info.min == min && info.max == max && info.mid == mid && info.indexed == indexed &&
        info.canAutomate == canAutomate && info.isReversed == isReversed)
        return;
    info.min = min;
    info.max = max;
    info.mid = mid;
    info.range = max - min;
    // A mid point at or beyond an end, or an empty range, has no curve through
    // it: such a description maps linearly instead of producing NaN values.
    float h = info.range != 0.0f ? (mid - min) / info.range : 0.5f;
    // With h strictly between 0 and 1 the logarithm below is finite, and the margin around one
    // half keeps a away from 0, by which curveInverse divides.
    bool curved = std::fabs(0.5f - h) > 0.0001f && h > 0.0f && h < 1.0f;
    info.curved = curved ? 1.0f : 0.0f;
    if (curved) {
        // Chosen so that normalised 0.5 lands on mid. For 0..10 with mid 2.5, h is 0.25, a is ln 3
        // and curveScale is 9 - 1 = 8; halfway, ToPlain gets (3 - 1) / 8 = 0.25 of the range,
        // which is 2.5.
        float a = std::log(1.0f / h - 1.0f);
        info.curve = 2.0f * a;
        info.curveScale = std::exp(info.curve) - 1.0f;
        info.curveInverse = 0.5f / a;
    } else {
        info.curve = info.curveScale = info.curveInverse = 0.0f;
    }
    info.indexed = indexed;
    info.name = name;
    info.canAutomate = canAutomate;
    info.isReversed = isReversed;
    info.formatter = *qvn::Formatter::Get(formatterName);
    info.formatterFactor = formatterFactor;
    info.choices = choices;
    ++info.changeCount;
    // Last, after all fields are written, as a poller takes the new count as its sign to read
    // them.
    MarkChanged();
}

void MultiParameterStorage::FormatValue(size_t index, float v, char* buffer, size_t size) const {
    if (!buffer || size == 0) return;
    const ParameterInfo* info = Info(index);
    if (!info) {
        std::snprintf(buffer, size, "%s", "N/A");
        return;
    }
    if (info->indexed && !info->choices.empty()) {
        const double c = static_cast<double>(info->choices.size());
        const double span = static_cast<double>(info->max) - info->min;
        double number;
        // One choice per whole step: the value is rounded and counted from min, so 2 in 1..3 picks
        // the second of three. Otherwise the range is split evenly: 0.6 in 0..1 with four choices
        // gives floor(2.4) = 2, the third.
        if (span >= 0.0 && static_cast<double>(static_cast<unsigned>(span)) + 1.0 == c)
            number = std::floor(static_cast<double>(v) + 0.5 - info->min);
        else
            number = span != 0.0 ? std::floor(std::fmin(c - 1.0, std::fmax(0.0, (v - info->min) * c / span))) : 0.0;
        // A number outside the list falls through to the formatter.
        if (number >= 0.0 && number < c) {
            std::snprintf(buffer, size, "%s", info->choices[static_cast<size_t>(number)].c_str());
            return;
        }
    }
    info->formatter.format(static_cast<double>(v) * info->formatterFactor, info->min, info->max, info->mid, buffer,
                           size);
}

MultiParameterStorageVST::MultiParameterStorageVST(vst2::AudioEffectX* plugin) : plugin_(plugin) {
    // Set because SetValue and Resize both call MarkChanged, which makes Generation usable for
    // polling.
    tracked_ = true;
    char vendor[vst2::kVstMaxVendorStrLen + 1] = {0};
    if (plugin_ && plugin_->getHostVendorString(vendor) && std::strcmp(vendor, "MAGIX") == 0) MaxNameLength = 8;
}

void MultiParameterStorageVST::Resize(size_t count) {
    // Atomics can be neither copied nor moved, so the vector cannot grow in place: a new one is
    // filled value by value and swapped in. Entries beyond the old count start at 0. No other
    // thread may use the storage meanwhile.
    std::vector<std::atomic<float>> values(count);
    for (size_t i = 0; i < count; ++i) values[i].store(i < count_ ? values_[i].load() : 0.0f);
    values_.swap(values);
    std::vector<std::atomic<uint32_t>> learned(count);
    for (size_t i = 0; i < count; ++i) learned[i].store(i < count_ ? learned_[i].load() : 0u);
    learned_.swap(learned);
    count_ = count;
    MultiParameterStorage::Resize(count);
    MarkChanged();
}

float MultiParameterStorageVST::GetValue(size_t index) {
    return index < count_ ? values_[index].load(std::memory_order_relaxed) : 0.0f;
}

void MultiParameterStorageVST::SetValue(size_t index, float value) {
    if (index >= count_) return;
    values_[index].store(value, std::memory_order_relaxed);
    MarkChanged();
}

void MultiParameterStorageVST::NoteLearnedMove(size_t index) {
    if (index < count_) learned_[index].fetch_add(1, std::memory_order_release);
}

void MultiParameterStorageVST::LearnedMoves(uint32_t* counts, size_t n) const {
    for (size_t i = 0; i < n; ++i) counts[i] = i < count_ ? learned_[i].load(std::memory_order_acquire) : 0u;
}

void MultiParameterStorageVST::SetValueAutomated(size_t index, float value) {
    // Stored before the host is told, so a host that reads the parameter back during the call gets
    // the new value.
    SetValue(index, value);
    if (plugin_ && plugin_->getAudioMaster())
        plugin_->CallHost(vst2::audioMasterAutomate, static_cast<vst2::VstInt32>(index), 0, nullptr, value);
}

void MultiParameterStorageVST::BeginEdit(size_t index) {
    if (plugin_) plugin_->beginEdit(static_cast<vst2::VstInt32>(index));
}

void MultiParameterStorageVST::EndEdit(size_t index) {
    if (plugin_) plugin_->endEdit(static_cast<vst2::VstInt32>(index));
}

namespace {
// Passed to refresh_ as a callback by both methods below; refresh_ decides whether the host is
// called.
void SendRefresh(vst2::AudioEffectX* plugin) {
    if (plugin) plugin->CallHost(vst2::audioMasterUpdateDisplay);
}
}  // namespace

void MultiParameterStorageVST::SendWaitingRefresh() {
    refresh_.SendDue([this] { SendRefresh(plugin_); });
}

void MultiParameterStorageVST::SendOverdueRefresh() {
    refresh_.SendOverdue([this] { SendRefresh(plugin_); });
}
