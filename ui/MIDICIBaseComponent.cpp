/*
 * Implements a section component with a bold title and command buttons right-aligned in a title
 * row, and subclass content laid out below. Buttons are owned in two vectors: title-row buttons
 * are placed by layout, and the others are placed by subclasses. Each button's component ID is its
 * command, and a click goes through runCommand. runCommand lets the subclass's handleCommand take
 * the command before the listeners are told. setDevice keeps a copy of the snapshot and calls
 * deviceChanged, and pushDetailPage hands pages to the root window controller.
 */
#include "ui/MIDICIBaseComponent.h"

#include "ui/RootWindowController.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

MIDICIBaseComponent::MIDICIBaseComponent(const juce::String& title, RootWindowController* stack)
    : titleLabel("sectionTitle", title), pageStack(stack)
{
    titleLabel.setInterceptsMouseClicks(false, false);
    titleLabel.setFont(KeloFonts::make(15.0f, juce::Font::bold));
    titleLabel.setBorderSize({});
    addAndMakeVisible(titleLabel);
}

MIDICIBaseComponent::~MIDICIBaseComponent() = default;

KeloButton* MIDICIBaseComponent::addTextButton(const juce::String& text, const juce::String& commandId)
{
    auto button = std::make_unique<KeloButton>(text);
    button->setComponentID(commandId);
    button->setSize(1, buttonHeight);  // the text width follows the font, which follows the height
    button->setSize(button->getTextWidth(16), buttonHeight);
    button->addListener(this);
    addAndMakeVisible(*button);
    KeloButton* result = button.get();
    // The vector owns the button; the returned pointer stays valid for the section's lifetime.
    titleButtons.push_back(std::move(button));
    // Relayout at once so the new button takes its place left of the earlier ones.
    relayout();
    return result;
}

KImageButton* MIDICIBaseComponent::addImageButton(const juce::String& resourceName, const juce::String& commandId,
                                                  const juce::String& tooltip)
{
    auto button = std::make_unique<KImageButton>(resourceName);
    button->setComponentID(commandId);
    button->setImageHeight(16);
    button->setInnerMargins(4, 10, 4, 10);
    button->sizeToImage();
    button->setTooltip(tooltip);
    button->addListener(this);
    addAndMakeVisible(*button);
    KImageButton* result = button.get();
    titleButtons.push_back(std::move(button));
    relayout();
    return result;
}

KImageButton* MIDICIBaseComponent::createArrowButton(const juce::String& commandId)
{
    auto button = std::make_unique<KImageButton>("details_icon_light.svg");
    button->setComponentID(commandId);
    button->setImageHeight(16);
    button->setInnerMargins(4, 10, 4, 10);
    button->sizeToImage();
    button->addListener(this);
    addAndMakeVisible(*button);
    KImageButton* result = button.get();
    // Kept in otherButtons so layout never moves it, while findButton still finds it and the
    // vector still owns it.
    otherButtons.push_back(std::move(button));
    return result;
}

juce::Button* MIDICIBaseComponent::findButton(const juce::String& commandId) const
{
    for (const auto* list : {&titleButtons, &otherButtons})
        for (const auto& button : *list)
            if (button->getComponentID() == commandId)
                return button.get();
    return nullptr;
}

void MIDICIBaseComponent::runCommand(const juce::String& commandId)
{
    if (handleCommand(commandId))
        return;
    // A listener may delete this section from its callback; the SafePointer ends the loop then.
    // Iterating downwards with the bounds check tolerates listeners that remove themselves.
    juce::Component::SafePointer<MIDICIBaseComponent> self(this);
    for (int i = listeners.size(); --i >= 0 && self != nullptr;)
        if (i < listeners.size())
            listeners[i]->sectionCommand(*this, commandId);
}

void MIDICIBaseComponent::buttonClicked(juce::Button* button)
{
    runCommand(button->getComponentID());
}

void MIDICIBaseComponent::setAvailable(bool available)
{
    // The condition i + 1 < size leaves the last title button untouched. With no buttons the
    // comparison is simply false, so the unsigned index never wraps.
    for (size_t i = 0; i + 1 < titleButtons.size(); ++i)
        titleButtons[i]->setEnabled(available);
}

void MIDICIBaseComponent::setDevice(const RemoteDeviceSnapshot* shown)
{
    hasDevice = shown != nullptr;
    // A null argument keeps the previous copy in device, but getDevice reports none through
    // hasDevice.
    if (shown)
        device = *shown;
    deviceChanged();
}

SubWindowContent* MIDICIBaseComponent::pushDetailPage(ScrollableSubWindowContentPanel* panel)
{
    if (!pageStack) {
        // The panel is consumed either way: without a page stack it is deleted and null is
        // returned.
        delete panel;
        return nullptr;
    }
    return pageStack->push(panel, RootWindowController::FromRight);
}

void MIDICIBaseComponent::addListener(Listener* listener)
{
    listeners.addIfNotAlreadyThere(listener);
}

void MIDICIBaseComponent::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void MIDICIBaseComponent::layout()
{
    // Buttons right-aligned from the right edge, 2 pixels apart, centred in the row.
    int x = getWidth();
    for (auto it = titleButtons.rbegin(); it != titleButtons.rend(); ++it) {
        juce::Button& button = **it;
        if (!button.isVisible())
            continue;
        x -= button.getWidth();
        // Centred vertically: a 20-pixel button in the 30-pixel row sits at y = 5.
        button.setTopLeftPosition(x, (titleRowHeight - button.getHeight()) / 2);
        x -= buttonGap;
    }
    const int textWidth = KeloFonts::stringWidth(titleLabel.getFont(), titleLabel.getText()) + 4;
    // The label is at most its text width plus 4 and never reaches the buttons. If the leftmost
    // button ends at x = 100 (minus the gap), the label gets at most 90.
    titleLabel.setBounds(10, 0, juce::jlimit(0, juce::jmax(0, x - 10), textWidth), titleRowHeight);
    // Content starts below the title row, indented by contentIndent, and takes its height from the
    // subclass.
    layoutContent({contentIndent, titleRowHeight, juce::jmax(0, getWidth() - contentIndent), getContentHeight()});
}

}  // namespace KeloUI
