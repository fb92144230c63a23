/*
 * Creates the main window's content as a MIDICIContentInitiator and loads its icon from an
 * embedded PNG, returning an empty image if that resource is missing.
 */
#include "ui/OEMWindow.h"

#include "ui/KeloResources.h"
#include "ui/MIDICIContentInitiator.h"

namespace KeloUI {

KContentPanel* OEMWindow::createContent()
{
    return new MIDICIContentInitiator;
}

juce::Image OEMWindow::createWindowIcon()
{
    std::size_t size = 0;
    const unsigned char* data = KeloResources::find("kelologo_light@3x.png", size);
    return data ? juce::ImageFileFormat::loadFrom(data, size) : juce::Image();
}

}  // namespace KeloUI
