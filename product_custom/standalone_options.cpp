// How this product's standalone window looks: no bar below the editor (the
// scripts open the setup panel themselves), and the setup panel offers the
// MIDI channel filter. Set when the program or the library loads, before the
// application starts; the plug-in library never reads them.
#include "juce_gui/standalone_interface.h"

namespace {
struct StandaloneOptions {
    StandaloneOptions() {
        qvn::StandaloneInterface& record = qvn::StandaloneInterface::Get();
        record.showBottomBar = false;
        record.showMidiChannel = true;
    }
} const g_standaloneOptions;
}  // namespace
