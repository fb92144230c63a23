// TJucePKMaster: the engine master of the GUI program; its user-facing messages
// become the window shell's asynchronous message boxes (callable from any
// thread), and its deferred work runs on the JUCE message thread.
#pragma once

#include "app/TPKMaster.h"

namespace Pk {

class TJucePKMaster : public TPKMaster {
public:
    void showMessage(const Kelo::KString& text) override;
    void showError(const Kelo::KString& text) override;
    /** Posts work to the JUCE message thread. */
    void runOnMessageThread(std::function<void()> work) override;
};

}  // namespace Pk
