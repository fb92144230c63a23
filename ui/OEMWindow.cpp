#include "ui/OEMWindow.h"

#include "ui/KContentPanel.h"

KContentPanel* OEMWindow::createContent()
{
    return new KContentPanel;
}
