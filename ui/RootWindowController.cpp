/*
 * Keeps a stack of pages over a main view, using the desktop animator to slide each pushed page
 * from beside the page area into it, and to slide the top page back out. A page taken off the
 * stack moves from pages to popped. cleanUp() deletes it there once it has stopped moving.
 * cleanUp() runs asynchronously after every push or removal, and again each time the animator
 * broadcasts a change. Resizes of the main view and changes to the insets lay the settled pages
 * out again. Listeners hear of each push and each removal, the last one registered first.
 */
#include "ui/RootWindowController.h"

namespace KeloUI {

RootWindowController::RootWindowController(juce::Component& view) : mainView(view)
{
    // handleAsyncUpdate() dereferences owner, so owner must be set before any triggerAsyncUpdate()
    // call.
    cleanup.owner = this;
    mainView.addComponentListener(this);
    animator().addChangeListener(this);
}

RootWindowController::~RootWindowController()
{
    // Cancelling first keeps a queued cleanUp() from running against a controller that is being
    // torn down.
    cleanup.cancelPendingUpdate();
    animator().removeChangeListener(this);
    mainView.removeComponentListener(this);
    // Cancels each running slide before the pages are deleted, so the animator holds no pointer to
    // a deleted component.
    for (auto* list : {&popped, &pages})
        for (auto& page : *list)
            animator().cancelAnimation(page.get(), false);
    popped.clear();
    pages.clear();
}

juce::ComponentAnimator& RootWindowController::animator() const
{
    return juce::Desktop::getInstance().getAnimator();
}

juce::Rectangle<int> RootWindowController::getPageArea() const
{
    return insets.subtractedFrom(mainView.getLocalBounds());
}

juce::Rectangle<int> RootWindowController::getStartArea(int slide) const
{
    const auto area = getPageArea();
    // With no insets and a width of 320, FromRight starts at x 320, just off the right edge, and
    // FromLeft starts at x -320.
    if (slide == FromRight)
        return area.withX(area.getWidth());
    if (slide == FromLeft)
        return area.withX(-area.getWidth());
    return area;
}

void RootWindowController::setInsets(int top, int left, int bottom, int right)
{
    insets = juce::BorderSize<int>(top, left, bottom, right);
    layoutPages();
}

SubWindowContent* RootWindowController::top() const
{
    // The back of the vector is the top of the stack.
    return pages.empty() ? nullptr : pages.back().get();
}

bool RootWindowController::contains(const SubWindowContent* page) const
{
    for (const auto& p : pages)
        if (p.get() == page)
            return true;
    return false;
}

SubWindowContent* RootWindowController::findPageWithPanel(const juce::Component* panel) const
{
    for (const auto& p : pages) {
        // Only toolbar pages carry a panel, so other page types are skipped.
        auto* toolbarPage = dynamic_cast<ToolbarSubWindowContent*>(p.get());
        if (toolbarPage == nullptr)
            continue;
        if (toolbarPage->getPanel() == panel)
            return p.get();
        // A scrollable page's panel is not its toolbar panel, so it is compared separately.
        if (auto* scrollPage = dynamic_cast<ScrollableSubWindowContent*>(toolbarPage))
            if (scrollPage->getScrollablePanel() == panel)
                return p.get();
    }
    return nullptr;
}

SubWindowContent* RootWindowController::push(SubWindowContentPanel* panel, int slide)
{
    if (panel == nullptr)
        return nullptr;
    // A panel that is already wrapped returns its existing page and stays owned by that page.
    if (SubWindowContent* existing = findPageWithPanel(panel))
        return existing;
    return push(new ToolbarSubWindowContent(panel), slide);
}

SubWindowContent* RootWindowController::push(ScrollableSubWindowContentPanel* panel, int slide)
{
    if (panel == nullptr)
        return nullptr;
    if (SubWindowContent* existing = findPageWithPanel(panel))
        return existing;
    return push(new ScrollableSubWindowContent(panel), slide);
}

SubWindowContent* RootWindowController::push(SubWindowContent* page, int slide)
{
    if (page == nullptr)
        return nullptr;
    if (contains(page))
        return page;
    // Any slide value outside the enum is treated as NoSlide.
    if (slide < NoSlide || slide > FromLeft)
        slide = NoSlide;
    pages.emplace_back(page);
    page->setController(this);
    page->setSlide(slide);

    const auto area = getPageArea();
    // The page is placed at its start area before it is shown, so a sliding page appears beside
    // the area and not over it.
    page->setBounds(getStartArea(slide));
    mainView.addAndMakeVisible(page);
    page->toFront(false);
    if (slide == NoSlide)
        page->setBounds(area);
    else
        animator().animateComponent(page, area, 1.0f, slideMs, false, 1.0, 1.0);
    page->pageShown();

    // Iterating from the end means a listener that removes itself during its callback does not
    // shift the listeners still to be called.
    for (int i = listeners.size(); --i >= 0;)
        listeners[i]->pagePushed(page);
    // Once the new page settles, the deferred cleanUp() hides the pages under it.
    cleanup.triggerAsyncUpdate();
    return page;
}

void RootWindowController::pop()
{
    if (SubWindowContent* page = top())
        removeFromStack(page, true);
}

void RootWindowController::close(SubWindowContent* page)
{
    if (page == nullptr || !contains(page))
        return;
    removeFromStack(page, page == top());
}

void RootWindowController::removeFromStack(SubWindowContent* page, bool animated)
{
    // This is computed before the erase, because afterwards top() returns the page below.
    const bool wasTop = page == top();
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        if (it->get() != page)
            continue;
        // The page moves to popped and is not destroyed yet, because it may still be sliding out;
        // the pointer stays valid for the rest of this method.
        popped.push_back(std::move(*it));
        pages.erase(it);
        break;
    }
    page->pageClosed();

    // The page slides back to the start area it came from. A page pushed with NoSlide, or closed
    // from below the top, is hidden at once and any slide it had is cancelled.
    if (animated && page->getSlide() != NoSlide) {
        animator().animateComponent(page, getStartArea(page->getSlide()), 1.0f, slideMs, false, 1.0, 1.0);
    } else {
        animator().cancelAnimation(page, false);
        page->setVisible(false);
    }

    // Removing a lower page leaves the top page untouched.
    if (wasTop) {
        if (SubWindowContent* below = top()) {
            // cleanUp() may have hidden this page while it was covered, so it is put back over the
            // page area and shown.
            below->setBounds(getPageArea());
            below->setVisible(true);
            below->pageShown();
        } else if (mainView.isShowing()) {
            // With the stack empty, focus returns to the main view, but only while that view is on
            // screen.
            mainView.grabKeyboardFocus();
        }
    }

    for (int i = listeners.size(); --i >= 0;)
        listeners[i]->pagePopped(page);
    // The page is deleted once its slide ends. A page that did not animate goes on the next pass
    // of the message loop.
    cleanup.triggerAsyncUpdate();
}

void RootWindowController::cleanUp()
{
    // Pages still sliding stay in popped; a later change from the animator runs this method again.
    for (auto it = popped.begin(); it != popped.end();) {
        SubWindowContent* page = it->get();
        if (animator().isAnimating(page)) {
            ++it;
            continue;
        }
        page->setVisible(false);
        // The page is detached from the main view before erasing it deletes it through its
        // unique_ptr.
        mainView.removeChildComponent(page);
        it = popped.erase(it);
    }
    // A page that has settled over the others hides them; they come back when it is popped.
    SubWindowContent* topPage = top();
    // Nothing is hidden while the top page is still sliding, because the pages under it show
    // through during the slide.
    if (topPage != nullptr && !animator().isAnimating(topPage))
        for (auto& page : pages)
            if (page.get() != topPage)
                page->setVisible(false);
}

void RootWindowController::layoutPages()
{
    const auto area = getPageArea();
    // Pages in the middle of a slide keep their animation target instead of being moved.
    for (auto& page : pages)
        if (!animator().isAnimating(page.get()))
            page->setBounds(area);
}

void RootWindowController::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    // A move alone leaves the page area unchanged, because that area is in the main view's own
    // coordinates.
    if (wasResized)
        layoutPages();
}

void RootWindowController::addListener(Listener* listener)
{
    // A duplicate is ignored, and removing a listener drops every copy of it.
    listeners.addIfNotAlreadyThere(listener);
}

void RootWindowController::removeListener(Listener* listener)
{
    listeners.removeAllInstancesOf(listener);
}

}  // namespace KeloUI
