// The layout of the main view: the top area (logo, title and settings button,
// status row, port line, separators) from the top, the log area (grip, "clear"
// and "hex", log) from the bottom, and the body in between. Message thread.
#include "ui/MIDICIContentInitiator.h"

namespace KeloUI {

MIDICIContentBase::Layout MIDICIContentBase::computeLayout(const LayoutInput& in)
{
    constexpr int margin = 10;
    constexpr int gap = 5;
    constexpr int lineHeight = LayoutLine::defaultHeight;
    const int w = in.width, h = in.height;
    const int innerWidth = juce::jmax(0, w - 2 * margin);
    Layout out;

    // Top row: logo at the left, settings button at the right edge, title between.
    const int rowHeight = juce::jmax(20, in.logoSize.getHeight(), in.settingsSize.getHeight());
    out.logo = {margin, (rowHeight - in.logoSize.getHeight()) / 2, in.logoSize.getWidth(), in.logoSize.getHeight()};
    out.settings = {w - in.settingsSize.getWidth(), (rowHeight - in.settingsSize.getHeight()) / 2,
                    in.settingsSize.getWidth(), in.settingsSize.getHeight()};
    out.title = {out.logo.getRight(), 0, juce::jmax(0, out.settings.getX() - out.logo.getRight()), rowHeight};
    int y = rowHeight;
    out.topLine = {margin, y, innerWidth, lineHeight};
    y += lineHeight + gap;

    // Status row: "discover" at the right margin, "new MUID" left of it, the label before them.
    constexpr int statusHeight = 30;
    const int buttonY = y + (statusHeight - in.buttonHeight) / 2;
    out.discover = {w - margin - in.discoverWidth, buttonY, in.discoverWidth, in.buttonHeight};
    out.newMUID = {out.discover.getX() - gap - in.newMUIDWidth, buttonY, in.newMUIDWidth, in.buttonHeight};
    out.status = {margin, y, juce::jmax(0, out.newMUID.getX() - gap - margin), statusHeight};
    y += statusHeight;

    out.portLine = {margin, y + gap, innerWidth, 30};
    y += gap + 30;
    out.middleLine = {margin, y + gap, innerWidth, lineHeight};
    y += gap + lineHeight + gap;
    out.topAreaHeight = y;

    // Log area from the bottom. The log never takes the room of the top area, but
    // the grip keeps the user's size for when the window grows again.
    const int b = in.buttonHeight;
    const int logHeight = juce::jlimit(0, juce::jmax(0, h - y - (b + 22)), in.logHeight);
    out.log = {margin, h - logHeight - margin, innerWidth, logHeight};
    const int rowTop = h - logHeight - b - 12;
    out.clear = {margin, rowTop, in.clearWidth, b};
    out.hex = {w - margin - in.hexWidth, rowTop, in.hexWidth, b};
    out.grip = {margin, rowTop - 10, innerWidth, 10};

    out.body = {margin, y + gap, juce::jmax(0, w - 12), juce::jmax(0, h - y - (b + logHeight + 22) - gap)};
    return out;
}

void MIDICIContentBase::layout()
{
    LayoutInput in;
    in.width = getWidth();
    in.height = getHeight();
    in.logoSize = logo.getShownSize();
    in.settingsSize = settingsButton.getPreferredSize();
    in.newMUIDWidth = newMUIDButton.getTextWidth(16);
    in.discoverWidth = discoverButton.getTextWidth(20);
    in.clearWidth = clearButton.getTextWidth(20);
    in.hexWidth = hexToggle.getTextWidth(20);
    in.buttonHeight = 20;
    in.logHeight = logGrip.getCurrentSize();
    const Layout out = computeLayout(in);

    logo.setBounds(out.logo);
    settingsButton.setBounds(out.settings);
    title.setBounds(out.title);
    topLine.setBounds(out.topLine);
    status.setBounds(out.status);
    newMUIDButton.setBounds(out.newMUID);
    discoverButton.setBounds(out.discover);
    portLine.setBounds(out.portLine);
    middleLine.setBounds(out.middleLine);
    body.setBounds(out.body);
    logGrip.setBounds(out.grip);
    clearButton.setBounds(out.clear);
    hexToggle.setBounds(out.hex);
    trafficLog.setBounds(out.log);
    if (deviceList)
        deviceList->setSize(body.getMaximumVisibleWidth(), juce::jmax(24, deviceList->getHeight()));
}

}  // namespace KeloUI
