// RootWindowController: the stack of pages over the main view. A pushed page
// is added to the main view at its start position (beside the page area when
// it slides in from the right or left) and slides into the page area in
// 200 ms; popping slides the top page back out the way it came and shows the
// page below, or returns the keyboard focus to the main view when the stack is
// empty. The controller owns its pages; popped pages are deleted once they are
// hidden. Message thread only.
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/SubWindowContent.h"

namespace KeloUI {

class RootWindowController : public juce::ChangeListener, public juce::ComponentListener {
public:
    enum Slide { NoSlide = 0, FromRight = 1, FromLeft = 2 };
    static constexpr int slideMs = 200;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void pagePushed(SubWindowContent* page) {}
        virtual void pagePopped(SubWindowContent* page) {}
    };

    /** mainView must outlive the controller. */
    explicit RootWindowController(juce::Component& mainView);
    ~RootWindowController() override;

    /** Wraps panel (taken over) in a toolbar page and pushes it; a panel already on the stack is not pushed again. */
    SubWindowContent* push(SubWindowContentPanel* panel, int slide);
    /** Wraps panel (taken over) in a scrollable page and pushes it. */
    SubWindowContent* push(ScrollableSubWindowContentPanel* panel, int slide);
    /** Pushes page (taken over); a page already on the stack is not pushed again. */
    SubWindowContent* push(SubWindowContent* page, int slide);
    /** Slides the top page out; nothing when the stack is empty. */
    void pop();
    /** Takes page off the stack: the top page with the animation, a lower one at once. */
    void close(SubWindowContent* page);
    /** The top page, or null. */
    SubWindowContent* top() const;
    int size() const { return static_cast<int>(pages.size()); }
    bool contains(const SubWindowContent* page) const;
    /** Popped pages not yet deleted. */
    int pendingDeletionCount() const { return static_cast<int>(popped.size()); }

    void setInsets(int top, int left, int bottom, int right);
    /** The main view's bounds minus the insets, in the main view's coordinates. */
    juce::Rectangle<int> getPageArea() const;
    /** Where a page pushed with slide starts (and ends when it is popped). */
    juce::Rectangle<int> getStartArea(int slide) const;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

private:
    struct DeferredCleanup : juce::AsyncUpdater {
        RootWindowController* owner = nullptr;
        void handleAsyncUpdate() override { owner->cleanUp(); }
    };

    juce::Component& mainView;
    std::vector<std::unique_ptr<SubWindowContent>> pages;
    std::vector<std::unique_ptr<SubWindowContent>> popped;
    juce::BorderSize<int> insets;
    juce::Array<Listener*> listeners;
    DeferredCleanup cleanup;

    juce::ComponentAnimator& animator() const;
    SubWindowContent* findPageWithPanel(const juce::Component* panel) const;
    void removeFromStack(SubWindowContent* page, bool animated);
    /** Deletes popped pages that finished sliding and hides pages covered by a settled top page. */
    void cleanUp();
    void layoutPages();
    void changeListenerCallback(juce::ChangeBroadcaster*) override { cleanUp(); }
    void componentMovedOrResized(juce::Component&, bool, bool wasResized) override;
};

}  // namespace KeloUI
