/*
 * Keeps one linked list per pair of learn channel and control, and turns control values into
 * parameter values through each link's range and offset. Adding pushes a link onto its list; a
 * reader walks that list with first and next and asks each link for its value. Links do not record
 * their list, so edits by parameter scan them all.
 */
#include "modular/midi_learn.h"

#include <algorithm>
#include <new>

#include "modular/midi_event.h"
#include "modular/module.h"

namespace {

constexpr int kLearnLists = kLearnChannels * kMidiControls;

// The address identifies the module, not the stored module_id, so links must be removed before
// their module is freed.
bool Matches(const t_midi_learn_link* link, const t_module* module, uint32_t parameter_id) noexcept {
    return link->module == module && link->parameter_id == parameter_id;
}

}  // namespace

// Acquires no tracker, though removal releases one use per link, so the caller acquires one for
// each link added.
bool midi_learn_add(t_module_table* table, t_module* module, uint32_t parameter_id, int learn_channel, int control,
                    float minimum, float maximum, t_midi_learn_link** spare) noexcept {
    if (!table || !table->learn_lists || !module) return false;
    if (control < 0 || control >= kMidiControls || learn_channel < 1 || learn_channel > kLearnChannels) return false;
    t_midi_learn_link* link = nullptr;
    if (spare && *spare) {
        link = *spare;
        *spare = link->next;
    } else {
        // Also reached when the spare list is empty, which then allocates.
        link = new (std::nothrow) t_midi_learn_link;
        if (!link) return false;
    }
    t_midi_learn_link*& head = table->learn_lists[module_table_learn_index(learn_channel, control)];
    *link = t_midi_learn_link{module, module->module_id, parameter_id, maximum - minimum, minimum * 127.0f, head};
    head = link;
    return true;
}

t_midi_learn_link* midi_learn_first(const t_module_table* table, int learn_channel, int control) noexcept {
    if (!table || !table->learn_lists) return nullptr;
    if (control < 0 || control >= kMidiControls || learn_channel < 1 || learn_channel > kLearnChannels) return nullptr;
    return table->learn_lists[module_table_learn_index(learn_channel, control)];
}

t_midi_learn_link* midi_learn_next(const t_midi_learn_link* link) noexcept { return link ? link->next : nullptr; }

uint32_t midi_learn_parameter(const t_midi_learn_link* link) noexcept { return link ? link->parameter_id : 0; }

t_module* midi_learn_module(const t_midi_learn_link* link) noexcept { return link ? link->module : nullptr; }

// Results are on a 0..127 scale: ends 0.2 and 0.8 give range 0.6 and offset 25.4, so value 127
// yields 101.6. Nothing is clamped: range -1 with offset 127 yields -0.3 there.
float midi_learn_value(const t_midi_learn_link* link, int value) noexcept {
    if (!link) return 0.0f;
    float x = static_cast<float>(value) * link->range + link->offset;
    if (link->range < 0.0f) x -= 0.3f;
    return x;
}

int32_t midi_learn_remove(t_midi_input* input, t_module_table* table, t_module* module, uint32_t parameter_id,
                          t_midi_learn_link** spare) noexcept {
    if (!table || !table->learn_lists) return 0;
    int32_t removed = 0;
    for (int index = 0; index < kLearnLists; ++index) {
        // Holding the address of the incoming pointer unlinks the head and later links alike; it
        // stays put after a removal, so adjacent matches go too.
        t_midi_learn_link** at = &table->learn_lists[index];
        while (*at) {
            t_midi_learn_link* link = *at;
            if (!Matches(link, module, parameter_id)) {
                at = &link->next;
                continue;
            }
            *at = link->next;
            if (spare) {
                link->next = *spare;
                *spare = link;
            } else {
                delete link;
            }
            ++removed;
            // Lists of one learn channel are contiguous: index 135 / 130 gives tracker 1, for
            // learn channel 2.
            if (input) midi_input_release_channel(input, index / kMidiControls);
        }
    }
    return removed;
}

void midi_learn_set_min(t_module_table* table, t_module* module, uint32_t parameter_id, float x) noexcept {
    if (!table || !table->learn_lists) return;
    x = std::clamp(x, 0.0f, 1.0f);
    for (int index = 0; index < kLearnLists; ++index) {
        for (t_midi_learn_link* link = table->learn_lists[index]; link; link = link->next) {
            if (!Matches(link, module, parameter_id)) continue;
            // Reads the old offset, so it must come before the next line: ends 0.2 and 0.8 with x
            // = 0.5 give 0.2 - 0.5 + 0.6 = 0.3.
            link->range = link->offset / 127.0f - x + link->range;
            link->offset = 127.0f * x + 0.4f;
        }
    }
}

void midi_learn_set_max(t_module_table* table, t_module* module, uint32_t parameter_id, float x) noexcept {
    if (!table || !table->learn_lists) return;
    x = std::min(x * 1.01f, 1.0f);
    x = x < 0.0f ? 0.4f / 127.0f : x + 0.4f / 127.0f;
    for (int index = 0; index < kLearnLists; ++index) {
        for (t_midi_learn_link* link = table->learn_lists[index]; link; link = link->next) {
            // An upper end below the lower one makes the range negative, which midi_learn_value
            // treats as reversed.
            if (Matches(link, module, parameter_id)) link->range = x - link->offset / 127.0f;
        }
    }
}

bool midi_learn_has(const t_module_table* table, const t_module* module, uint32_t parameter_id) noexcept {
    if (!table || !table->learn_lists) return false;
    for (int index = 0; index < kLearnLists; ++index) {
        for (const t_midi_learn_link* link = table->learn_lists[index]; link; link = link->next) {
            if (Matches(link, module, parameter_id)) return true;
        }
    }
    return false;
}

// Adds count links to those already there; a failed allocation ends the loop and keeps the ones
// made.
void midi_learn_spare_fill(t_midi_learn_link** spare, int count) noexcept {
    if (!spare) return;
    for (int i = 0; i < count; ++i) {
        auto* link = new (std::nothrow) t_midi_learn_link{nullptr, 0, 0, 0.0f, 0.0f, *spare};
        if (!link) return;
        *spare = link;
    }
}

void midi_learn_spare_free(t_midi_learn_link** spare) noexcept {
    if (!spare) return;
    while (t_midi_learn_link* link = *spare) {
        *spare = link->next;
        delete link;
    }
}
