// OEMWindow: the program's main window; creates and owns the main view.
#pragma once

#include "ui/KWindow.h"

namespace KeloUI {

class OEMWindow : public KWindow {
public:
    explicit OEMWindow(const juce::String& title) : KWindow(title) {}
    KContentPanel* createContent() override;
    /** The program's logo (the light variant, as the desktop icon is). */
    juce::Image createWindowIcon() override;
};

}  // namespace KeloUI
