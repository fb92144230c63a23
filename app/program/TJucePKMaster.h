// TJucePKMaster: the engine master of the GUI program; its user-facing messages
// become asynchronous JUCE alert windows (callable from any thread).
#pragma once

#include "app/TPKMaster.h"

namespace Pk {

class TJucePKMaster : public TPKMaster {
public:
    void showMessage(const Kelo::KString& text) override;
    void showError(const Kelo::KString& text) override;
    /** Posts work to the JUCE message thread. */
    void runOnMessageThread(std::function<void()> work) override;

    /** A message box title: "Kelo Tessarin", or "Kelo Tessarin - " + title unless it names the program. */
    static Kelo::KString boxTitle(const Kelo::KString& title);
};

}  // namespace Pk
