/*
 * Builds a bar with a centred title and three slot buttons that stay hidden until setButton()
 * gives them text. Each change of content calls relayout(). layout() places slot 0 at the left,
 * slots 1 and 2 from the right, and the spinner inside them, then centres the title in what is
 * left. Clicks are queued by slot and handed to listeners on a later asynchronous update.
 */
#include "ui/TopBarPanel.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

TopBarPanel::TopBarPanel(const juce::String& title)
{
    titleLabel.setText(title, juce::dontSendNotification);
    titleLabel.setJustificationType(juce::Justification::centred);
    titleLabel.setFont(KeloFonts::make(18.0f, juce::Font::bold));
    titleLabel.setInterceptsMouseClicks(false, false);
    titleLabel.setMinimumHorizontalScale(0.7f);
    addAndMakeVisible(titleLabel);
    for (int slot = 0; slot < slotCount; ++slot) {
        buttons[slot] = std::make_unique<KeloButton>();
        buttons[slot]->addListener(this);
        // Added hidden: a slot shows only once setButton() gives it a non-empty text.
        addChildComponent(*buttons[slot]);
    }
    setSize(300, getBarHeight());
}

TopBarPanel::~TopBarPanel()
{
    // Drops any queued clicks, so no delivery is attempted for a bar that is being destroyed.
    cancelPendingUpdate();
    for (auto& button : buttons)
        button->removeListener(this);
}

void TopBarPanel::setTitle(const juce::String& title)
{
    titleLabel.setText(title, juce::dontSendNotification);
}

void TopBarPanel::setButton(int slot, const juce::String& text)
{
    if (slot < 0 || slot >= slotCount)
        return;
    buttons[slot]->setButtonText(text);
    buttons[slot]->setVisible(text.isNotEmpty());
    relayout();
}

KeloButton* TopBarPanel::getButton(int slot)
{
    return slot >= 0 && slot < slotCount ? buttons[slot].get() : nullptr;
}

void TopBarPanel::setSpinnerVisible(bool visible)
{
    // The spinner is created on first show only; hiding it before that just relays out.
    if (visible && spinner == nullptr) {
        spinner = std::make_unique<Spinner>();
        addChildComponent(*spinner);
    }
    if (spinner != nullptr)
        spinner->setVisible(visible);
    relayout();
}

void TopBarPanel::setBottomLineVisible(bool visible)
{
    if (visible && bottomLine == nullptr) {
        bottomLine = std::make_unique<LayoutLine>();
        addChildComponent(*bottomLine);
    }
    if (bottomLine != nullptr)
        bottomLine->setVisible(visible);
    relayout();
}

int TopBarPanel::getBarHeight() const
{
    // 30 + 2 × 10 = 50 pixels, plus the line's own height while it is shown.
    return buttonHeight + 2 * verticalMargin + (isBottomLineVisible() ? bottomLine->getHeight() : 0);
}

void TopBarPanel::addListener(Listener* listener)
{
    listeners.addIfNotAlreadyThere(listener);
}

void TopBarPanel::removeListener(Listener* listener)
{
    listeners.removeAllInstancesOf(listener);
}

void TopBarPanel::layout()
{
    const int width = getWidth();
    const int y = verticalMargin;
    // Each button is at least 2 × 30 = 60 pixels wide.
    auto buttonWidth = [](KeloButton& button) { return juce::jmax(buttonHeight * 2, button.getTextWidth(24)); };

    int left = horizontalMargin;
    if (buttons[0]->isVisible()) {
        buttons[0]->setBounds(horizontalMargin, y, buttonWidth(*buttons[0]), buttonHeight);
        left = buttons[0]->getRight() + horizontalMargin;
    }

    int right = width - horizontalMargin;
    bool anyRight = false;
    for (int slot : {1, 2}) {
        KeloButton& button = *buttons[slot];
        if (!button.isVisible())
            continue;
        const int w = buttonWidth(button);
        // Slot 1 sits flush at the right margin and slot 2 sits buttonGap to its left. At width
        // 300 with both 60 wide, slot 1 goes at x = 230 and slot 2 at x = 168.
        const int x = anyRight ? right - buttonGap - w : right - w;
        button.setBounds(x, y, w, buttonHeight);
        right = x;
        anyRight = true;
    }
    if (anyRight)
        right -= horizontalMargin;

    if (isSpinnerVisible()) {
        const auto size = spinner->getFrameSize();
        const int w = juce::jmax(1, juce::roundToInt(size.getWidth()));
        const int h = juce::jmax(1, juce::roundToInt(size.getHeight()));
        // The spinner is centred vertically in the button row, and its rounded size is never below
        // 1.
        spinner->setBounds(right - w, verticalMargin + (buttonHeight - h) / 2, w, h);
        right = spinner->getX() - horizontalMargin;
    }

    // The title is centred in the bar when the sides leave room for that.
    const int inset = juce::jmax(left, width - right);
    if (width - 2 * inset >= 60)
        titleLabel.setBounds(inset, y, width - 2 * inset, buttonHeight);
    else
        titleLabel.setBounds(left, y, juce::jmax(0, right - left), buttonHeight);

    if (isBottomLineVisible())
        bottomLine->setBounds(0, getHeight() - bottomLine->getHeight(), width, bottomLine->getHeight());
}

void TopBarPanel::buttonClicked(juce::Button* button)
{
    for (int slot = 0; slot < slotCount; ++slot)
        if (buttons[slot].get() == button)
            pendingClicks.add(slot);
    // Several clicks before the update are coalesced into one callback that delivers each of them
    // in order.
    triggerAsyncUpdate();
}

void TopBarPanel::handleAsyncUpdate()
{
    // The queue is taken out before delivery, so clicks made by a listener wait for the next
    // update.
    const juce::Array<int> clicks = std::move(pendingClicks);
    pendingClicks.clear();
    juce::Component::SafePointer<TopBarPanel> self(this);
    for (int slot : clicks) {
        for (int i = listeners.size(); --i >= 0;) {
            // A listener may delete the bar; the SafePointer ends delivery at once when that
            // happens.
            if (self == nullptr)
                return;
            // Guards against listeners removed during an earlier callback, which shrinks the array
            // under the index.
            if (i < listeners.size())
                listeners[i]->buttonClicked(slot);
        }
    }
}

}  // namespace KeloUI
