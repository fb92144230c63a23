/*
 * Pages for the root window controller and the panels they carry. ToolbarSubWindowContent stacks a
 * top bar over a body component, which it may own, centres that body within an optional maximum
 * width, and forwards top-bar clicks to its panel. ScrollableSubWindowContent uses a viewport
 * holding its panel as the body. Panels reach their page through setPage(), and closePage() asks
 * the controller to take the page off the stack.
 */
#include "ui/SubWindowContent.h"

#include "ui/RootWindowController.h"

namespace KeloUI {

SubWindowContent::SubWindowContent(const juce::String& name) : DefaultWindowContent(name)
{
    setWantsKeyboardFocus(false);
}

SubWindowContent::~SubWindowContent() = default;

void SubWindowContent::closePage()
{
    // A page that was never pushed has no controller, so closing it does nothing.
    if (controller != nullptr)
        controller->close(this);
}

SubWindowContentPanel::SubWindowContentPanel(const juce::String& name, const juce::String& panelTitle)
    : SolidComponent(name), title(panelTitle)
{
}

TopBarPanel* SubWindowContentPanel::getTopBar() const
{
    // The result stays null until a page has adopted this panel.
    return page != nullptr ? &page->getTopBar() : nullptr;
}

void SubWindowContentPanel::configureTopBar(TopBarPanel& bar)
{
    // By default, slot 0 is "Back" and closes the page, as topBarButtonClicked() below shows.
    bar.setButton(0, "Back");
}

void SubWindowContentPanel::topBarButtonClicked(int slot)
{
    if (slot == 0 && page != nullptr)
        page->closePage();
}

ScrollableSubWindowContentPanel::ScrollableSubWindowContentPanel(const juce::String& name,
                                                                 const juce::String& panelTitle)
    : SolidComponent(name), title(panelTitle)
{
}

void ScrollableSubWindowContentPanel::configureTopBar(TopBarPanel& bar)
{
    bar.setButton(0, "Back");
}

void ScrollableSubWindowContentPanel::topBarButtonClicked(int slot)
{
    if (slot == 0 && page != nullptr)
        page->closePage();
}

ToolbarSubWindowContent::ToolbarSubWindowContent(const juce::String& name, const juce::String& title)
    : SubWindowContent(name), topBar(title)
{
    topBar.addListener(this);
    addAndMakeVisible(topBar);
}

ToolbarSubWindowContent::ToolbarSubWindowContent(SubWindowContentPanel* ownedPanel)
    : ToolbarSubWindowContent(ownedPanel->getName(), ownedPanel->getTitle())
{
    // The panel is owned through the panel pointer, so setBody() is passed false to avoid a second
    // owner.
    panel.reset(ownedPanel);
    panel->setPage(this);
    // The maximum width is read only once here; a later change must go through
    // setMaximumPanelWidth().
    maximumPanelWidth = panel->getMaximumWidth();
    panel->configureTopBar(topBar);
    setBody(panel.get(), false);
}

ToolbarSubWindowContent::~ToolbarSubWindowContent()
{
    topBar.removeListener(this);
    // The page stops listening before its members, which may include the body, are destroyed.
    if (body != nullptr)
        body->removeComponentListener(this);
}

void ToolbarSubWindowContent::setBody(juce::Component* component, bool owned)
{
    // The old body is detached. If this page owned it and it differs from the new component, the
    // reset below deletes it.
    if (body != nullptr) {
        body->removeComponentListener(this);
        removeChildComponent(body);
    }
    // Passing the same component again keeps its current ownership. For example, setBody(x, true)
    // followed by setBody(x, false) leaves x owned.
    if (ownedBody.get() != component)
        ownedBody.reset(owned ? component : nullptr);
    body = component;
    if (body != nullptr) {
        addAndMakeVisible(body);
        body->addComponentListener(this);
    }
    relayout();
}

void ToolbarSubWindowContent::setMaximumPanelWidth(int width)
{
    maximumPanelWidth = width;
    relayout();
}

void ToolbarSubWindowContent::layout()
{
    const int width = getWidth();
    topBar.setBounds(0, topBarY, width, topBar.getBarHeight());
    if (body == nullptr)
        return;
    const int top = topBar.getBottom();
    const int height = juce::jmax(0, getHeight() - top);
    // With a width of 1000 and a maximum of 600, the body sits at x 200 with width 600. A maximum
    // of 0 or less lets it fill the width.
    if (maximumPanelWidth > 0 && width > maximumPanelWidth)
        body->setBounds((width - maximumPanelWidth) / 2, top, maximumPanelWidth, height);
    else
        body->setBounds(0, top, width, height);
}

void ToolbarSubWindowContent::buttonClicked(int slot)
{
    // Without a panel, only slot 0 does anything, and it closes the page.
    if (panel != nullptr)
        panel->topBarButtonClicked(slot);
    else if (slot == 0)
        closePage();
}

// A body that changed its own bounds is put back where the page wants it (the
// layout's own changes arrive while it runs and are ignored by relayout()).
void ToolbarSubWindowContent::componentMovedOrResized(juce::Component&, bool, bool)
{
    relayout();
}

ScrollableSubWindowContent::ScrollableSubWindowContent(ScrollableSubWindowContentPanel* ownedPanel)
    : ToolbarSubWindowContent(ownedPanel->getName(), ownedPanel->getTitle()), scrollPanel(ownedPanel)
{
    scrollPanel->setPage(this);
    scrollPanel->configureTopBar(getTopBar());
    // The scroll panel pointer owns the panel; the viewport is told not to delete it.
    scrollbox.setViewedComponent(scrollPanel.get(), false);
    setBody(&scrollbox, false);
}

ScrollableSubWindowContent::~ScrollableSubWindowContent()
{
    // The page and the viewport let go of the body and the panel before those members are
    // destroyed.
    setBody(nullptr, false);
    scrollbox.setViewedComponent(nullptr, false);
}

void ScrollableSubWindowContent::buttonClicked(int slot)
{
    // Every slot goes to the scroll panel, which this constructor always sets.
    scrollPanel->topBarButtonClicked(slot);
}

}  // namespace KeloUI
