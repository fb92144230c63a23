#include "ui/WindowGeometry.h"

#include "foundation/io/KIniFile.h"

namespace KeloUI {

WindowGeometry WindowGeometry::read(const Kelo::KIniFile& ini, bool resizable)
{
    WindowGeometry g;
    g.left = ini.getInt(section, "MainLeft", unset);
    g.top = ini.getInt(section, "MainTop", unset);
    if (resizable) {
        g.width = ini.getInt(section, "MainWidth", 0);
        g.height = ini.getInt(section, "MainHeight", 0);
    }
    return g;
}

void WindowGeometry::write(Kelo::KIniFile& ini, juce::Rectangle<int> bounds, bool resizable)
{
    ini.setInt(section, "MainLeft", bounds.getX());
    ini.setInt(section, "MainTop", bounds.getY());
    if (resizable) {
        ini.setInt(section, "MainWidth", bounds.getWidth());
        ini.setInt(section, "MainHeight", bounds.getHeight());
    }
}

namespace {

// Keeps a window of the given size within [low, high) along one axis: it may
// stick out by up to a third of its size; beyond that it is moved flush.
int pullBack(int position, int size, int low, int high)
{
    const int allowed = size / 3;
    if (low - position > allowed)
        return low;
    if (position + size - high > allowed)
        return high - size;
    return position;
}

}  // namespace

juce::Rectangle<int> WindowGeometry::place(juce::Rectangle<int> preferredSize, juce::Rectangle<int> desktop,
                                           juce::Rectangle<int> workArea) const
{
    const int w = juce::jmax(0, width > 0 ? width : preferredSize.getWidth());
    const int h = juce::jmax(0, height > 0 ? height : preferredSize.getHeight());
    if (left == unset || top == unset) {
        if (workArea.isEmpty())
            return {50, 50, w, h};
        return juce::Rectangle<int>(w, h).withCentre(workArea.getCentre());
    }
    return {pullBack(left, w, desktop.getX(), desktop.getRight()),
            pullBack(top, h, desktop.getY(), desktop.getBottom()), w, h};
}

}  // namespace KeloUI
