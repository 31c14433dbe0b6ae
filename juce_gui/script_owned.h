#pragma once
// A component the scripts own (a popup value, a text field, a view, a tree),
// held by a Lua object and destroyed when the collector takes it. The
// scripts' state may outlive every editor (the plug-in's state outlives its
// editor), so such a component keeps JUCE's interface machinery running
// until it is gone: destroyed after JUCE had ended, it would start half of
// JUCE again, and the next editor of the process would get no events.
#include <memory>
#include <utility>

#include "juce_gui/gui_root.h"

namespace qvn {

template <typename T, typename... Args>
std::shared_ptr<T> MakeScriptOwned(Args&&... args) {
    // The deleter, and the user it holds, go after the component.
    auto user = std::make_shared<QvnGUISystemUser>(QvnGUISystemUser::WhileRunning{});
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [user](T* component) { delete component; });
}

}  // namespace qvn
