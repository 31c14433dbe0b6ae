/*
 * Owns the arrays that map module ids to modules and hold the learn links, and routes parameter
 * messages by id. The set, get and dispatch calls tolerate a null table and check the id against
 * the array size before indexing. Modules themselves are only pointed to: freeing the table leaves
 * them alive.
 */
#include "modular/module_table.h"

#include <new>

#include "modular/module.h"

t_module_table* module_table_new() noexcept {
    auto* table = new (std::nothrow) t_module_table{nullptr, nullptr, 1};
    if (!table) return nullptr;
    table->slots = new (std::nothrow) t_module_table_slot[kModuleTableSize]();
    table->learn_lists = new (std::nothrow) t_midi_learn_link*[kLearnChannels * kMidiControls]();
    // Both pointers started as null and the head array is zero-filled, so module_table_free can
    // take a half-built table whichever allocation failed.
    if (!table->slots || !table->learn_lists) {
        module_table_free(table);
        return nullptr;
    }
    return table;
}

void module_table_free(t_module_table* table) noexcept {
    if (!table) return;
    if (table->learn_lists) {
        for (int i = 0; i < kLearnChannels * kMidiControls; ++i) {
            for (t_midi_learn_link* link = table->learn_lists[i]; link;) {
                // Read before the delete, since the link holds the only pointer to the rest of its
                // list.
                t_midi_learn_link* next = link->next;
                delete link;
                link = next;
            }
        }
    }
    delete[] table->learn_lists;
    delete[] table->slots;
    delete table;
}

void module_table_set(t_module_table* table, t_module* module, uint32_t id) noexcept {
    if (!table || id >= kModuleTableSize) return;
    table->slots[id].module = module;
}

t_module* module_table_get(const t_module_table* table, uint32_t id) noexcept {
    if (!table || id >= kModuleTableSize) return nullptr;
    return table->slots[id].module;
}

// Post-increment: a new table gives 1, then 2, so 0 can only mean a null table until the counter
// wraps.
int32_t module_table_next_id(t_module_table* table) noexcept { return table ? table->next_id++ : 0; }

void module_table_dispatch(t_module_table* table, param_message* message) noexcept {
    if (!table || !message || message->module_id >= kModuleTableSize) return;
    for (t_module_table_slot* slot = &table->slots[message->module_id]; slot; slot = slot->next) {
        if (slot->module) module_dispatch_message(slot->module, message);
    }
}
