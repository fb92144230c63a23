#include "ui/OEMWindow.h"

#include "ui/MIDICIContentInitiator.h"

KContentPanel* OEMWindow::createContent()
{
    return new MIDICIContentInitiator;
}
