// Renders the widget kit in light and dark mode and saves the pictures as test
// artefacts (ui-artefacts/widgets-light.png, widgets-dark.png) for a look by eye.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/KImageButton.h"
#include "ui/KImageComponent.h"
#include "ui/KLogWindow.h"
#include "ui/KeloBooleanPropertyComponent.h"
#include "ui/KeloButton.h"
#include "ui/KeloButtonPropertyComponent.h"
#include "ui/KeloEnumPropertyComponent.h"
#include "ui/KeloLabel.h"
#include "ui/KeloTextEditorPropertyComponent.h"
#include "ui/KeloToggleButton.h"
#include "ui/LayoutLine.h"
#include "ui/ResizeGrip.h"
#include "ui/TopBarPanel.h"
#include "ui/KeloFonts.h"

using KeloUI::ClickableSectionHeader;
using KeloUI::DefaultWindowContent;
using KeloUI::KImageButton;
using KeloUI::KImageComponent;
using KeloUI::KLogWindow;
using KeloUI::KeloBooleanPropertyComponent;
using KeloUI::KeloButton;
using KeloUI::KeloEnumPropertyComponent;
using KeloUI::KeloLabel;
using KeloUI::KeloNumberPropertyComponent;
using KeloUI::KeloOutlineToggleButton;
using KeloUI::KeloTextEditorPropertyComponent;
using KeloUI::KeloToggleButton;
using KeloUI::LayoutLine;
using KeloUI::ResizeGrip;
using KeloUI::SubPanelPropertyComponent;
using KeloUI::TopBarPanel;

namespace {

// A page holding one of each widget, set up so a single snapshot shows them all. The constructor
// fills in texts and states, and layout() places everything from the top downward at the current
// width. prepare() applies the remaining settings and calls relayout() so that layout() runs again
// with those settings in effect.
class Gallery : public DefaultWindowContent {
public:
    // The grip is bound to the log window's top edge. log is declared before grip, so it is
    // already constructed when grip's constructor receives its address.
    Gallery() : grip(&log, ResizeGrip::TopEdge)
    {
        // Slot 0 sits at the bar's left margin and slot 1 at its right, as the top-bar test
        // checks.
        bar.setButton(0, "Back");
        bar.setButton(1, "Done");
        bar.setSpinnerVisible(true);
        // The bottom line adds one pixel to getBarHeight(), and layout() takes the bar's height
        // from there.
        bar.setBottomLineVisible(true);
        title.setText("Kelo Tessarin 0.6.0", juce::dontSendNotification);
        title.setFont(KeloUI::KeloFonts::make(24.0f));
        title.setJustificationType(juce::Justification::centred);
        logo.setImageHeight(32);
        gear.setImageHeight(32);
        // sizeToImage() comes after setImageHeight(32) so that the button's width follows the
        // 32-pixel height; layout() uses gear.getWidth() to put the button against the right
        // margin.
        gear.sizeToImage();
        status.setText("Local MUID: 0x0A1B2C3D", juce::dontSendNotification);
        disabled.setEnabled(false);
        hexOn.setToggleState(true, juce::dontSendNotification);
        tick.setToggleState(true, juce::dontSendNotification);
        portLine.setTarget(this);
        boolRow.setValue(true);
        number.setRange(1, 16);
        // The text 17 lies above the range 1 to 16 set on the line before; the snapshot shows
        // however the component draws that.
        number.setText("17");
        text.setText("Kelo Works");
        choice.setIndex(1);
        log.appendLine("Kelo Tessarin start.");
        log.appendLine("TX: F0 7E 7F 0D 70 02 00 00 00 00 7F 7F 7F 7F F7");
        log.appendLine("RX: Reply to Discovery from 0x01234567");
        // Only components added here become children and get drawn; any member left out of this
        // list would be missing from the snapshot.
        for (juce::Component* c : std::initializer_list<juce::Component*>{
                 &bar, &logo, &title, &gear, &line, &status, &newMuid, &discover, &disabled, &outline, &hexOn,
                 &hexOff, &round, &tick, &portLine, &boolRow, &number, &text, &choice, &sectionRow, &grip, &log})
            addAndMakeVisible(c);
        // render() takes the snapshot at scale 2, so this 420-pixel width gives the 840-pixel
        // image width the test checks.
        setSize(420, 640);
    }

    void layout() override
    {
        const int w = getWidth();
        // y then moves downward, each row adding its height plus a gap.
        bar.setBounds(0, 2, w, bar.getBarHeight());
        int y = bar.getBottom() + 8;
        logo.setTopLeftPosition(10, y);
        gear.setTopLeftPosition(w - 10 - gear.getWidth(), y);
        // The title fills the space between the logo and the gear and keeps 5 pixels on each side:
        // from logo.getRight() + 5 to gear.getX() - 5.
        title.setBounds(logo.getRight() + 5, y, gear.getX() - logo.getRight() - 10, 32);
        y += 40;
        line.setBounds(10, y, w - 20, 1);
        y += 6;
        // The row is built from the right. With w = 420, discover is at x 330 and newMuid at 235,
        // and status gets width 220, so it ends 5 pixels before newMuid.
        discover.setBounds(w - 10 - 80, y + 5, 80, 20);
        newMuid.setBounds(discover.getX() - 5 - 90, y + 5, 90, 20);
        status.setBounds(10, y, newMuid.getX() - 15, 30);
        y += 36;
        int x = 10;
        // Four 80-pixel buttons on an 88-pixel pitch land at x 10, 98, 186 and 274, so x ends at
        // 362.
        for (juce::Component* c : std::initializer_list<juce::Component*>{&disabled, &outline, &hexOn, &hexOff}) {
            c->setBounds(x, y, 80, 24);
            x += 88;
        }
        // The round button is 30 pixels tall and starts 3 pixels higher, so its centre (y + 12)
        // lines up with the centre of the 24-pixel buttons.
        round.setBounds(x, y - 3, 30, 30);
        y += 34;
        tick.setBounds(10, y, 160, 24);
        y += 30;
        for (juce::Component* c :
             std::initializer_list<juce::Component*>{&portLine, &boolRow, &number, &text, &choice, &sectionRow}) {
            // Every entry in this list must be a PropertyComponent: the cast result is used
            // without a null check.
            auto* row = dynamic_cast<juce::PropertyComponent*>(c);
            c->setBounds(10, y, w - 20, row->getPreferredHeight());
            y += row->getPreferredHeight() + 2;
        }
        // The grip sits 4 pixels below the last row. The log starts 2 pixels below the grip and
        // reaches 10 pixels above the bottom, so its height is getHeight() - (y + 16) - 10.
        grip.setBounds(10, y + 4, w - 20, 10);
        log.setBounds(10, y + 16, w - 20, getHeight() - y - 26);
    }

    TopBarPanel bar{"Settings"};
    KImageComponent logo{"kelologo_light.png"};
    KeloLabel title;
    KImageButton gear{"gear_light.svg"};
    LayoutLine line;
    KeloLabel status;
    KeloButton newMuid{"new MUID"}, discover{"discover"}, disabled{"disabled"};
    KeloButton outline{"outline"};
    KeloOutlineToggleButton hexOn{"hex on"}, hexOff{"hex"};
    KeloButton round{"+"};
    KeloToggleButton tick{"tick box"};
    SubPanelPropertyComponent portLine{"Synth / Synth Out", "midi_icon_light.svg", 24};
    KeloBooleanPropertyComponent boolRow{"Auto-Inquire Profiles (after discovery)"};
    KeloNumberPropertyComponent number{"channels"};
    KeloTextEditorPropertyComponent text{"manufacturer"};
    KeloEnumPropertyComponent choice{"appearance", {"Light Mode", "Dark Mode"}};
    ClickableSectionHeader sectionRow{"Property Exchange"};
    KLogWindow log;
    ResizeGrip grip;

    void prepare()
    {
        outline.setOutlineMode(true);
        round.setCircular(true);
        boolRow.setDescription("sent 33 ms after a Discovery reply");
        relayout();
    }
};

// The scheme is switched before the gallery is built, so every widget is created under the chosen
// mode. sendLookAndFeelChange() then passes it down the whole tree before the snapshot is taken at
// scale 2.
juce::Image render(bool dark)
{
    UiTest::setDarkMode(dark);
    Gallery gallery;
    gallery.prepare();
    gallery.sendLookAndFeelChange();
    return gallery.createComponentSnapshot(gallery.getLocalBounds(), true, 2.0f);
}

void save(const juce::Image& image, const char* name)
{
    juce::File file = UiTest::artefactDirectory().getChildFile(name);
    // The old file is deleted first because juce::FileOutputStream appends to an existing file.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // ASSERT_TRUE returns only from save(), not from the test, so a failed first save still lets
    // the second one run.
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE(png.writeImageToStream(image, out));
}

}  // namespace

TEST(WidgetGallery, RendersInLightAndDarkModeAndSavesScreenshots)
{
    // Declared first so that it is destroyed last, which returns the shared look-and-feel to light
    // mode even when an assertion ends the test early.
    UiTest::LightModeAfterwards restore;
    const juce::Image light = render(false);
    const juce::Image dark = render(true);
    ASSERT_EQ(light.getWidth(), 840);
    // The background follows the scheme (a spot left of the status line's text).
    EXPECT_EQ(light.getPixelAt(2, 300).getARGB(), 0xffffffffu);
    // The same spot in the dark picture must hold the dark scheme's background value.
    EXPECT_EQ(dark.getPixelAt(2, 300).getARGB(), 0xff263238u);
    // The screenshots are written only after the width assertion has passed, so a wrong size
    // leaves no files behind.
    save(light, "widgets-light.png");
    save(dark, "widgets-dark.png");
}
