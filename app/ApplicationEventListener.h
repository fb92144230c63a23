// ApplicationEventListener: how a platform shell talks to the running
// application (hide or show the main window and a few other events). Nothing on
// Linux calls it; the application object keeps the interface so that it has the
// same shape on every platform.
#pragma once

namespace Kelo {

class ApplicationEventListener {
public:
    virtual ~ApplicationEventListener() = default;
    virtual void hideMainWindow() {}
    virtual void showMainWindow() {}
    virtual void windowEvent(int event) {}
    virtual void openFile(const char* path) {}
    virtual void lowMemory() {}
    virtual void enterBackground() {}
    virtual void enterForeground() {}
};

}  // namespace Kelo
