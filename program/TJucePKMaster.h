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
    /** An information box (asynchronous, any thread). */
    void showInfo(const Kelo::KString& text) override;
    /**
     * A modal box with "yes" and "no" and, when checkboxText is not empty, a
     * check box. Message thread only; elsewhere it answers no like the plain master.
     */
    bool ask(const Kelo::KString& question, const Kelo::KString& checkboxText, bool& ticked, bool& answer) override;
    /** Posts work to the JUCE message thread. */
    void runOnMessageThread(std::function<void()> work) override;
};

}  // namespace Pk
