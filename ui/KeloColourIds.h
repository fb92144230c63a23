// KeloColourIds: the program's own colour identifiers. KeloLookAndFeel sets them
// for both colour schemes; components look them up with findColour(), so a
// component may override any of them for itself.
#pragma once

namespace KeloUI::KeloColourIds {

enum : int {
    solidBackground = 4,     ///< background of every SolidComponent
    layoutLine = 8,          ///< LayoutLine
    windowTopLine = 12,      ///< line along the top edge of a DefaultWindowContent
    separator = 16,          ///< separator of KeloComponentWithSeparator
    disabledButton = 80,     ///< fill of a disabled button
    disabledOutline = 84,    ///< outline of a disabled outline button, disabled tick box
    sliderTrackOn = 96,      ///< on/off slider track when on
    sliderTrackOff = 100,    ///< on/off slider track when off
    sliderKnob = 104,        ///< on/off slider knob
    disabledTextEditor = 108,///< background of a disabled text editor
    selectedRow = 120,       ///< selected row of a list
    selectedRowText = 124    ///< text of a selected row
};

}  // namespace KeloUI::KeloColourIds
