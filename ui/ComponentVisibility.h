// isVisibleInHierarchy: true when the component and all its parents are
// visible. Animations use it rather than isShowing(), which also needs a
// window on the desktop, so that they behave the same in an off-screen
// component tree (snapshots, tests) as on screen.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

inline bool isVisibleInHierarchy(const juce::Component& component)
{
    for (const juce::Component* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return true;
}

}  // namespace KeloUI
