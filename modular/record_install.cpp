/*
 * Fills a record's callback slots from a descriptor and checks the sample rate and name a factory
 * is given before a record is built from them.
 */
#include "modular/record_install.h"
#include "platform/os.h"

#include "modular/catalog_construction.h"

namespace qvn {

// Each slot is tested separately, so a null one leaves the current pointer in place. NewRecord
// relies on this: it sets the state's destroy callback first, and only a descriptor that names its
// own replaces it.
void InstallRecord(t_module* m, const RecordCallbacks& c) noexcept {
    if (!m) return;
    if (c.process) m->process = c.process;
    if (c.idle_process) m->idle_process = c.idle_process;
    if (c.tick) m->tick = c.tick;
    if (c.set_parameter) m->set_parameter = c.set_parameter;
    if (c.destroy) m->destroy = c.destroy;
    if (c.save_state) m->save_state = c.save_state;
    if (c.load_state) m->load_state = c.load_state;
    if (c.save_part) m->save_part = c.save_part;
    if (c.load_part) m->load_part = c.load_part;
    if (c.get_parameter) m->get_parameter = c.get_parameter;
    if (c.attach) m->attach = c.attach;
    if (c.attach_midi) m->attach_midi = c.attach_midi;
    if (c.attach_outputs) m->attach_outputs = c.attach_outputs;
    if (c.accepts) m->accepts = c.accepts;
    if (c.set_sample_rate) m->set_sample_rate = c.set_sample_rate;
    if (c.reset) m->reset = c.reset;
    if (c.aux_query_1) m->aux_query_1 = c.aux_query_1;
    if (c.aux_query_2) m->aux_query_2 = c.aux_query_2;
    if (c.parameter_changed) m->parameter_changed = c.parameter_changed;
    if (c.notify) m->notify = c.notify;
}

bool RecordRateUsable(const char* who, float rate) {
    // Written as a positive range test so that NaN, which fails both comparisons, is refused along
    // with infinities.
    if (rate >= 1.0f && rate <= 1.0e7f) return true;
    qvn::os::SayProblem("ERROR %s: sample rate %g out of range\n", who, static_cast<double>(rate));
    return false;
}

bool ReadRateBlockName(const char* who, const char* text, float& rate, char (&name)[64]) {
    int block = 0;
    // The block size is parsed only to reach the name. %63s leaves one byte of the 64 for the
    // terminator, and the rate is judged only once the scan has succeeded.
    return construction_scan(who, text, 3, "%f %d %63s", &rate, &block, name) && RecordRateUsable(who, rate);
}

}  // namespace qvn
