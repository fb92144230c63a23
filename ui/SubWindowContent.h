// Pages of the page stack (RootWindowController) and their bodies.
//
// SubWindowContent is a page: a full-window component that slides in over the
// main view. ToolbarSubWindowContent is a page made of a TopBarPanel and one
// body (usually a SubWindowContentPanel, which it owns); the body may be kept
// at a maximum width, centred. ScrollableSubWindowContent puts a
// ScrollableSubWindowContentPanel into a KeloVerticalScrollbox below the bar.
// Message thread only.
#pragma once

#include <memory>

#include "ui/KeloVerticalScrollbox.h"
#include "ui/SolidComponent.h"
#include "ui/TopBarPanel.h"

namespace KeloUI {

class RootWindowController;
class ToolbarSubWindowContent;

class SubWindowContent : public DefaultWindowContent {
public:
    explicit SubWindowContent(const juce::String& name = {});
    ~SubWindowContent() override;

    /** Takes the page off its stack (animated when it is the top page). */
    void closePage();
    RootWindowController* getController() const { return controller; }

    /** Set by the page stack. */
    void setController(RootWindowController* newController) { controller = newController; }
    int getSlide() const { return slide; }
    void setSlide(int howPushed) { slide = howPushed; }

    /** Called when the page becomes the top page again or first appears. */
    virtual void pageShown() {}
    /** Called once when the page was taken off the stack (before it slides out). */
    virtual void pageClosed() {}

private:
    RootWindowController* controller = nullptr;
    int slide = 0;
};

/** The body of a toolbar page: title and top-bar buttons, and what the buttons do. */
class SubWindowContentPanel : public SolidComponent {
public:
    explicit SubWindowContentPanel(const juce::String& name = {}, const juce::String& title = {});

    const juce::String& getTitle() const { return title; }
    /** 0: the panel fills the page's width. */
    int getMaximumWidth() const { return maximumWidth; }
    void setMaximumWidth(int width) { maximumWidth = width; }

    ToolbarSubWindowContent* getPage() const { return page; }
    TopBarPanel* getTopBar() const;
    void setPage(ToolbarSubWindowContent* owner) { page = owner; }

    /** Puts the panel's buttons into the top bar (default: "Back" in slot 0). */
    virtual void configureTopBar(TopBarPanel& bar);
    /** A top-bar button was clicked (default: slot 0 closes the page). */
    virtual void topBarButtonClicked(int slot);

private:
    juce::String title;
    int maximumWidth = 0;
    ToolbarSubWindowContent* page = nullptr;
};

/** The body of a scrollable page: it sets its own height; the page keeps it as wide as the view. */
class ScrollableSubWindowContentPanel : public SolidComponent {
public:
    explicit ScrollableSubWindowContentPanel(const juce::String& name = {}, const juce::String& title = {});

    const juce::String& getTitle() const { return title; }
    virtual void configureTopBar(TopBarPanel& bar);
    virtual void topBarButtonClicked(int slot);

    ToolbarSubWindowContent* getPage() const { return page; }
    void setPage(ToolbarSubWindowContent* owner) { page = owner; }

private:
    juce::String title;
    ToolbarSubWindowContent* page = nullptr;
};

class ToolbarSubWindowContent : public SubWindowContent,
                                public TopBarPanel::Listener,
                                public juce::ComponentListener {
public:
    static constexpr int topBarY = 2;

    /** A page without a body yet (subclasses call setBody()). */
    ToolbarSubWindowContent(const juce::String& name, const juce::String& title);
    /** A page around panel, which it owns; named and titled after the panel. */
    explicit ToolbarSubWindowContent(SubWindowContentPanel* panel);
    ~ToolbarSubWindowContent() override;

    TopBarPanel& getTopBar() { return topBar; }
    SubWindowContentPanel* getPanel() const { return panel.get(); }
    /** The body below the bar; owned when owned is true. */
    void setBody(juce::Component* component, bool owned);
    /** The body keeps at most this width, centred (0: no limit). */
    void setMaximumPanelWidth(int width);
    int getMaximumPanelWidth() const { return maximumPanelWidth; }

    void layout() override;
    /** Top-bar clicks: to the panel when there is one, else slot 0 closes the page. */
    void buttonClicked(int slot) override;

protected:
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;

private:
    TopBarPanel topBar;
    std::unique_ptr<SubWindowContentPanel> panel;
    std::unique_ptr<juce::Component> ownedBody;
    // A subclass's own member may be the body; it is gone before this destructor runs.
    juce::Component::SafePointer<juce::Component> body;
    int maximumPanelWidth = 0;
};

class ScrollableSubWindowContent : public ToolbarSubWindowContent {
public:
    /** A page around panel (owned), which scrolls vertically below the bar. */
    explicit ScrollableSubWindowContent(ScrollableSubWindowContentPanel* panel);
    ~ScrollableSubWindowContent() override;

    ScrollableSubWindowContentPanel* getScrollablePanel() const { return scrollPanel.get(); }
    KeloVerticalScrollbox& getScrollbox() { return scrollbox; }
    void buttonClicked(int slot) override;

private:
    std::unique_ptr<ScrollableSubWindowContentPanel> scrollPanel;
    KeloVerticalScrollbox scrollbox;
};

}  // namespace KeloUI
