/*
 * Shows a device section made of a one-line identity summary and an arrow that pushes the
 * "Discovery Info" page. deviceChanged rebuilds the summary text from the shown device and enables
 * the arrow only when there is one; layoutContent sizes the label to its text and puts the arrow
 * just after it.
 */
#include "ui/DiscoveryComponent.h"

#include "ui/EditDiscoveryPanel.h"
#include "ui/MIDICIViewTexts.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

DiscoveryComponent::DiscoveryComponent(RootWindowController* stack)
    : MIDICIBaseComponent("Discovery", stack), summary("summary", "(none)")
{
    summary.setFont(KeloFonts::make(KeloFonts::defaultHeight() - 2.0f));
    summary.setInterceptsMouseClicks(false, false);
    summary.setBorderSize({0, 0, 0, 0});
    addAndMakeVisible(summary);
    // The arrow is bound to showDiscoveryDetails, the only command handleCommand accepts.
    arrow = createArrowButton(MIDICICommands::showDiscoveryDetails);
    arrow->setTooltip("Discovery Info");
}

bool DiscoveryComponent::handleCommand(const juce::String& commandId)
{
    if (commandId != MIDICICommands::showDiscoveryDetails)
        return false;
    showDetails();
    return true;
}

EditDiscoveryPanel* DiscoveryComponent::showDetails()
{
    const RemoteDeviceSnapshot* shown = getDevice();
    // Needs both a device and a page stack; otherwise no page is made.
    if (!shown || !getPageStack())
        return nullptr;
    auto* panel = new EditDiscoveryPanel(*shown);
    pushDetailPage(panel);
    return panel;
}

void DiscoveryComponent::deviceChanged()
{
    const juce::String text = juce::String::fromUTF8(MIDICIViewTexts::discoverySummary(getDevice()).c_str());
    // Relayout only when the text changes, because the label width follows the text.
    if (summary.getText() != text) {
        summary.setText(text, juce::dontSendNotification);
        relayout();
    }
    arrow->setEnabled(getDevice() != nullptr);
}

void DiscoveryComponent::layoutContent(juce::Rectangle<int> area)
{
    const int arrowWidth = arrow->getWidth();
    const int textWidth = KeloFonts::stringWidth(summary.getFont(), summary.getText()) + 2;
    // Area 300 wide with a 20-pixel arrow: a 350-pixel text gets 280, a 100-pixel text gets 100.
    const int labelWidth = juce::jlimit(0, juce::jmax(0, area.getWidth() - arrowWidth), textWidth);
    summary.setBounds(area.getX(), area.getY(), labelWidth, summaryHeight);
    // The arrow is vertically centred in the 26-pixel row: a 16-pixel arrow sits 5 pixels down.
    arrow->setTopLeftPosition(area.getX() + labelWidth, area.getY() + (summaryHeight - arrow->getHeight()) / 2);
}

}  // namespace KeloUI
