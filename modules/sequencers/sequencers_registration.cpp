/*
 * Pairs the text name of each sequencer type with the function that creates it, in one constant
 * table, and returns that whole table to the caller, so adding a type here means adding a row.
 */
#include "modular/module_type_row.h"
#include "modules/sequencers/sequencer.h"

namespace {

constexpr ModuleTypeRow kRows[] = {
    CatalogRow("sequencer_dg_s", create_sequencer_dg_s, "create_sequencer_dg_s"),
    CatalogRow("sequencer_dg", create_sequencer_dg, "create_sequencer_dg"),
    CatalogRow("sequencer_sg_s", create_sequencer_sg_s, "create_sequencer_sg_s"),
    CatalogRow("sequencer_sg", create_sequencer_sg, "create_sequencer_sg"),
    CatalogRow("sequencer_cv_s", create_sequencer_cv_s, "create_sequencer_cv_s"),
    CatalogRow("sequencer_cv", create_sequencer_cv, "create_sequencer_cv"),
    CatalogRow("sequencer", create_sequencer, "create_sequencer"),
};

}  // namespace

ModuleTypeRows sequencers_module_types() noexcept { return kRows; }
