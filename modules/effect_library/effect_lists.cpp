/*
 * Runs chains of effect modules from inside two controller modules. Attaching a module takes it
 * out of normal processing, and the controller's Process calls it instead. EffectController runs
 * its list as it stands, between copying the send out and the return back. MultiEffectController
 * works in stages: Declare reserves the slots, Attach fills them, Notify takes the addresses of
 * the modules' input pointers, and Process decodes the order, rewires and runs. Until five modules
 * are ready it passes the input straight through.
 */
#include "modules/effect_library/effect_lists.h"

#include <cmath>
#include <cstring>

using namespace qvn::effect_library;

namespace {

void Copy(float* out, const float* in, uint32_t frames) noexcept {
    if (out && in) std::memcpy(out, in, frames * sizeof(float));
}

void RunModule(t_module* m, uint32_t frames) noexcept {
    if (m && m->process) m->process(m, static_cast<int32_t>(frames));
}

}  // namespace

// ---- proxy ------------------------------------------------------------------

bool EffectController::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_MULTI_POINTER) return false;
    auto* list = args.Next<std::vector<t_module*>>();  // ownership passes to us
    if (!list) return true;
    modules_.swap(*list);
    for (t_module* m : modules_)
        if (m) module_set_processable(m, false);
    delete list;  // now holding the previous list
    return true;
}

void EffectController::Process(uint32_t frames) {
    Copy(GetOutput(3), GetInput(1), frames);
    Copy(GetOutput(4), GetInput(2), frames);
    for (t_module* m : modules_) RunModule(m, frames);
    Copy(GetOutput(1), GetInput(3), frames);
    Copy(GetOutput(2), GetInput(4), frames);
}

// ---- reorderer ---------------------------------------------------------------

void MultiEffectController::Declare(std::istream&) {
    topology_.Init(0, -1.7e38f, 1.7e38f, kDefaultCode, "topology");
    code_ = kDefaultCode;
    last_topology_ = -1.0f;
    RegisterParameter(&topology_, 0);
    // Attach takes the capacity as its limit, so this has to run before the first module is
    // attached.
    entries_.reserve(kSlots);
}

bool MultiEffectController::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_POINTER) return false;
    t_module* m = args.Next<t_module>();
    if (!m) return true;
    module_set_processable(m, false);
    // Room for five was reserved; a sixth and later are kept out rather than
    // growing the list on the audio thread.
    if (entries_.size() < entries_.capacity()) entries_.push_back(Entry{m, nullptr, nullptr});
    return true;
}

int MultiEffectController::Notify(const char* text) {
    if (!text || std::strncmp(text, "synth_created", 13) != 0) return 0;
    for (Entry& e : entries_) {
        const bool two_inputs = e.module->n_inputs >= 2 && e.module->buffer_table;
        // The address of the table's pointer is kept, not the pointer itself, so that Rewire can
        // redirect what the module reads.
        e.input1 = two_inputs ? &e.module->buffer_table[0].buffer : nullptr;
        e.input2 = two_inputs ? &e.module->buffer_table[1].buffer : nullptr;
    }
    return 0;
}

void MultiEffectController::Reset() {
    StandardModule::Reset();
    last_topology_ = -1.0f;
}

// Reads five 3-bit digits from the low end up; bit 15 is not looked at. 22737 is 54321 in octal
// and yields the order 0 1 2 3 4, while 5349, octal 12345, yields 4 3 2 1 0. On false, order may
// be partly overwritten, so the caller must fill it again.
bool MultiEffectController::Decode(uint32_t code, int (&order)[kSlots]) noexcept {
    bool seen[kSlots + 1] = {};
    for (int k = 0; k < kSlots; ++k) {
        const int digit = static_cast<int>((code >> (3 * k)) & 7u);
        if (digit < 1 || digit > kSlots || seen[digit]) return false;
        seen[digit] = true;
        order[k] = digit - 1;
    }
    return true;
}

// Five modules with their input slots taken: anything less (too few attached,
// one attached after the graph was completed, one without two inputs) would
// leave the chain with a slot nobody can wire.
bool MultiEffectController::Ready() const noexcept {
    if (entries_.size() != kSlots) return false;
    for (const Entry& e : entries_)
        if (!e.input1 || !e.input2) return false;
    return true;
}

void MultiEffectController::Rewire() noexcept {
    *entries_[order_[0]].input1 = GetInput(1);
    *entries_[order_[0]].input2 = GetInput(2);
    // Each later module reads its predecessor's return buffer directly, with no copy. If list
    // position 2 ran before it, that return is on inputs 3 + 2 * 2 = 7 and 8.
    for (int k = 1; k < kSlots; ++k) {
        const int from = order_[k - 1];
        *entries_[order_[k]].input1 = GetInput(3 + 2 * from);
        *entries_[order_[k]].input2 = GetInput(4 + 2 * from);
    }
}

void MultiEffectController::Process(uint32_t frames) {
    if (!Ready()) {
        Copy(GetOutput(1), GetInput(1), frames);
        Copy(GetOutput(2), GetInput(2), frames);
        return;
    }
    const float value = topology_.value;
    // NaN compares unequal to everything, so without the first test it would count as a change in
    // each block.
    if (!std::isnan(value) && value != last_topology_) {
        last_topology_ = value;
        // The low 16 bits of the truncated value, in two's complement, without
        // converting a value beyond any integer type.
        double low = std::fmod(std::trunc(static_cast<double>(value)), 65536.0);
        // fmod keeps the sign, so -2 becomes 65534 here; 88273 has already come down to 22737.
        if (low < 0.0) low += 65536.0;
        code_ = static_cast<uint16_t>(low);
        if (!Decode(code_, order_)) {
            code_ = kDefaultCode;
            Decode(code_, order_);
        }
        Rewire();
    }
    // The modules must run in chain order, since each reads what the one before it wrote in this
    // same block.
    for (int k = 0; k < kSlots; ++k) RunModule(entries_[order_[k]].module, frames);
    const int last = order_[kSlots - 1];
    Copy(GetOutput(1), GetInput(3 + 2 * last), frames);
    Copy(GetOutput(2), GetInput(4 + 2 * last), frames);
}

t_module* create_multi_module_proxy(const char* construction) {
    return create_standard_module<EffectController>(construction);
}

t_module* create_module_reorderer(const char* construction) {
    return create_standard_module<MultiEffectController>(construction);
}
