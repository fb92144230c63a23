// The look-and-feel's light/dark switch, its colours and button painting.
#include <gtest/gtest.h>

#include <thread>

#include "UiTestSupport.h"
#include "ui/KeloButton.h"
#include "ui/KeloColourIds.h"
#include "ui/SolidComponent.h"

using KeloUI::KeloButton;
using KeloUI::KeloLookAndFeel;
using KeloUI::KeloOutlineToggleButton;
using KeloUI::SolidComponent;

namespace {

// Reads the stored "DarkMode" choice in the "Current" section as an index into the two modeNames,
// with 0 as the default.
int storedModeIndex()
{
    return Kelo::ApplicationSettings::getInstance()->getEnum("Current", "DarkMode", 0, KeloLookAndFeel::modeNames, 2);
}

}  // namespace

TEST(KeloLookAndFeel, DarkModeSwitchStoresTheSettingAndInstallsTheDarkColours)
{
    // Declared first, so it is destroyed after everything else the test creates.
    UiTest::LightModeAfterwards restore;
    KeloLookAndFeel& lnf = KeloLookAndFeel::getInstance();
    ASSERT_FALSE(lnf.isDarkMode());
    EXPECT_EQ(lnf.findColour(KeloUI::KeloColourIds::solidBackground).getARGB(), 0xffffffffu);
    EXPECT_EQ(lnf.findColour(KeloUI::KeloColourIds::layoutLine).getARGB(), 0xffc0c0c0u);

    // The setting is written at once, but the colours change only when the look-and-feel next
    // rechecks; recheckNow forces that recheck here.
    lnf.setDarkMode(true);
    EXPECT_EQ(storedModeIndex(), 1);
    EXPECT_EQ(Kelo::ApplicationSettings::getInstance()->getString("Current", "DarkMode"), Kelo::KString("dark"));
    EXPECT_FALSE(lnf.isDarkMode()) << "the scheme changes on the asynchronous update, not at once";
    lnf.recheckNow();
    EXPECT_TRUE(lnf.isDarkMode());
    EXPECT_EQ(lnf.findColour(KeloUI::KeloColourIds::solidBackground).getARGB(), 0xff263238u);
    EXPECT_EQ(lnf.findColour(KeloUI::KeloColourIds::layoutLine).getARGB(), 0xff606060u);
    EXPECT_EQ(lnf.findColour(KeloUI::KeloColourIds::disabledTextEditor).getARGB(), 0xff505050u);
    EXPECT_EQ(lnf.findColour(juce::TooltipWindow::outlineColourId).getARGB(), 0xffffffffu);
    EXPECT_EQ(lnf.findColour(KeloUI::KeloColourIds::disabledOutline), juce::Colour(0xff606060).withAlpha(0.5f));

    lnf.setDarkMode(false);
    lnf.recheckNow();
    EXPECT_FALSE(lnf.isDarkMode());
    EXPECT_EQ(lnf.findColour(KeloUI::KeloColourIds::disabledTextEditor).getARGB(), 0xfff0f0f0u);
    // Going back to light may either store index 0 or remove the key. The check accepts both and
    // fails only when a non-zero index is stored.
    EXPECT_FALSE(Kelo::ApplicationSettings::getInstance()->hasKey("Current", "DarkMode") &&
                 storedModeIndex() != 0);
}

// The setting is written without telling the look-and-feel. updateWindow must then read it again
// and repaint the panel, so the pixel sampled in the panel's middle turns to the dark background
// colour.
TEST(KeloLookAndFeel, RecheckFollowsASettingChangedElsewhereAndRepaintsComponents)
{
    UiTest::LightModeAfterwards restore;
    SolidComponent panel;
    panel.setSize(20, 20);
    EXPECT_EQ(UiTest::pixel(panel, 10, 10).getARGB(), 0xffffffffu);

    Kelo::ApplicationSettings::getInstance()->setEnum("Current", "DarkMode", 1, KeloLookAndFeel::modeNames, 2, 0);
    KeloLookAndFeel& lnf = KeloLookAndFeel::getInstance();
    lnf.updateWindow(panel);
    EXPECT_TRUE(lnf.isDarkMode());
    EXPECT_EQ(UiTest::pixel(panel, 10, 10).getARGB(), 0xff263238u);
}

TEST(KeloLookAndFeel, AHotplugNoticeOnAnotherThreadMakesItReadTheSettingAgain)
{
    UiTest::LightModeAfterwards restore;
    KeloLookAndFeel& lnf = KeloLookAndFeel::getInstance();
    // The look-and-feel is also a hotplug listener, and the test drives it through that interface
    // from another thread.
    Pk::HotplugWatcher::Listener& listener = lnf;
    EXPECT_EQ(listener.getKinds(), Pk::HotplugWatcher::kindMidi) << "no polling of kinds nobody watches";
    SolidComponent panel;
    panel.setSize(20, 20);

    // Stored elsewhere (another copy of the settings): nothing asks for a re-check yet.
    Kelo::ApplicationSettings::getInstance()->setEnum("Current", "DarkMode", 1, KeloLookAndFeel::modeNames, 2, 0);
    UiTest::pump(30);
    EXPECT_FALSE(lnf.isDarkMode());

    // The cases run in this order: an event with dark stored switches to dark, then a repeat with
    // light stored switches back, then another event with light stored must leave it light.
    struct Case {
        bool repeat;  // the second delivery of an event, or a polling tick
        int stored;
    } cases[] = {{false, 1}, {true, 0}, {false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeat ? "repeat" : "event");
        Kelo::ApplicationSettings::getInstance()->setEnum("Current", "DarkMode", c.stored, KeloLookAndFeel::modeNames,
                                                          2, 0);
        // The notice is delivered on a thread other than the message thread, so the switch can
        // only be observed after the message loop is pumped.
        std::thread timerThread([&] {
            if (c.repeat)
                listener.hotplugRepeat(Pk::HotplugWatcher::kindMidi);
            else
                listener.hotplugEvent(Pk::HotplugWatcher::kindMidi);
        });
        timerThread.join();
        EXPECT_TRUE(UiTest::pumpUntil([&] { return lnf.isDarkMode() == (c.stored == 1); }));
        // The pixel is sampled after the switch, so it also checks that the panel was repainted.
        EXPECT_EQ(UiTest::pixel(panel, 10, 10).getARGB(), c.stored == 1 ? 0xff263238u : 0xffffffffu);
    }
}

// The fill is the base colour with its saturation scaled by 0.9. The second flag shifts it
// slightly with contrasting(0.05), and the second and third flags together shift it with
// contrasting(0.2).
TEST(KeloButton, FillFollowsStateFocusAndEnablement)
{
    KeloLookAndFeel& lnf = KeloLookAndFeel::getInstance();
    KeloButton button("press");
    button.setSize(80, 30);
    const juce::Colour green(0xffa3cc4c);

    EXPECT_EQ(lnf.buttonFillColour(button, green, false, false, false), green.withMultipliedSaturation(0.9f));
    EXPECT_EQ(lnf.buttonFillColour(button, green, false, true, false),
              green.withMultipliedSaturation(0.9f).contrasting(0.05f));
    EXPECT_EQ(lnf.buttonFillColour(button, green, false, true, true),
              green.withMultipliedSaturation(0.9f).contrasting(0.2f));

    // The snapshot shows that colour in the middle of the button.
    EXPECT_EQ(UiTest::pixel(button, 5, 15), green.withMultipliedSaturation(0.9f));

    button.setEnabled(false);
    // While disabled, the fill is a fixed grey whatever colour is passed; with the first flag also
    // set, it is that grey at half alpha.
    EXPECT_EQ(lnf.buttonFillColour(button, green, false, false, false).getARGB(), 0xffc0c0c0u);
    EXPECT_EQ(lnf.buttonFillColour(button, green, true, false, false), juce::Colour(0xffc0c0c0).withAlpha(0.5f));
    // The painted button shows the same grey at the same point.
    EXPECT_EQ(UiTest::pixel(button, 5, 15).getARGB(), 0xffc0c0c0u);
}

// While off, only a 1-pixel outline is drawn, so a point inside it stays fully transparent. While
// on, the body is filled with fillBaseColour, with saturation scaled by 0.9 like the plain button
// fill.
TEST(KeloOutlineToggleButton, IsAnOutlineWhileOffAndFilledWhileOn)
{
    KeloOutlineToggleButton hex("hex");
    hex.setSize(60, 20);
    EXPECT_TRUE(hex.isDrawnAsOutline());
    EXPECT_TRUE(hex.hasOwnTextColour());
    EXPECT_EQ(hex.getOutlineThickness(), 1.0f);
    // Inside the outline the parent shows through.
    EXPECT_EQ(UiTest::pixel(hex, 6, 10).getAlpha(), 0);

    hex.setToggleState(true, juce::sendNotification);
    EXPECT_TRUE(hex.getToggleState());
    EXPECT_FALSE(hex.isDrawnAsOutline());
    EXPECT_EQ(hex.fillBaseColour().getARGB(), 0xff6d8f24u);
    EXPECT_EQ(UiTest::pixel(hex, 4, 10), juce::Colour(0xff6d8f24).withMultipliedSaturation(0.9f));
}
