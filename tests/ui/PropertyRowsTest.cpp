// Property rows: number validation and commits, settings-bound rows, the on/off slider.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/KeloBooleanPropertyComponent.h"
#include "ui/KeloButtonPropertyComponent.h"
#include "ui/KeloTextEditorPropertyComponent.h"

using KeloUI::AppSettingsBooleanPropertyComponent;
using KeloUI::KeloButtonPropertyComponent;
using KeloUI::KeloNumberPropertyComponent;
using KeloUI::KeloTextEditorPropertyComponent;
using KeloUI::SubPanelPropertyComponent;
using KeloUI::ToggleButtonOnOffSlider;

namespace {

// Settings section for the keys these tests write and read; a test that needs a clean start
// removes or sets its key first.
const char* const section = "UiTestRows";

// Collects the row id of each row that reports a commit, in order, so a test can check both
// whether a row reported and which one.
struct CommitRecorder : KeloTextEditorPropertyComponent::Listener {
    juce::Array<int> rows;
    void textPropertyCommitted(KeloTextEditorPropertyComponent& row) override { rows.add(row.getRowId()); }
};

// Counts a row as orange only when the background colour was set explicitly and equals opaque
// orange 0xffffa500, so a row left on its default background is never counted.
bool isOrange(KeloTextEditorPropertyComponent& row)
{
    return row.getEditor().isColourSpecified(juce::TextEditor::backgroundColourId) &&
           row.getEditor().findColour(juce::TextEditor::backgroundColourId).getARGB() == 0xffffa500u;
}

}  // namespace

TEST(KeloNumberPropertyComponent, TextOutsideTheRangeOrNotANumberTurnsTheEditorOrange)
{
    KeloNumberPropertyComponent row("channels", 7);
    // The range is inclusive: "1" and "16" pass while "0" and "17" fail in the table below.
    row.setRange(1, 16);
    row.setSize(200, 30);
    // Spaces around a number are accepted (" 8 ") but spaces inside it are not ("1 6"); an empty
    // text, a negative number and a value far past the range are all invalid.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"0", false},  {"17", false}, {"abc", false}, {"", false},   {"1 6", false},
                 {"16", true},  {"1", true},   {" 8 ", true},   {"-3", false}, {"99999999999", false}};
    // Each case checks both isValid() and the colour, so the flag and what the user sees must
    // agree.
    for (const Case& c : cases) {
        row.setText(c.text);
        EXPECT_EQ(row.isValid(), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(isOrange(row), !c.valid) << '"' << c.text << '"';
    }
    // Typing through the editor validates after each edit, too.
    row.getEditor().setText("42", true);
    UiTest::pump(20);  // the editor reports edits through the message loop
    EXPECT_TRUE(isOrange(row));
    // "12" lies within 1..16, so the orange clears once the next pump has delivered the edit.
    row.getEditor().setText("12", true);
    UiTest::pump(20);
    EXPECT_FALSE(isOrange(row));
    // Snapshots show the colours: orange for invalid text, the normal background otherwise.
    row.setText("abc");
    // Pixel (100, 3) is read from a rendered snapshot of the 200x30 row rather than from the
    // colour table, so it shows that the colour is actually painted.
    EXPECT_EQ(UiTest::pixel(row, 100, 3).getARGB(), 0xffffa500u);
    row.setText("16");
    EXPECT_NE(UiTest::pixel(row, 100, 3).getARGB(), 0xffffa500u);
}

TEST(KeloNumberPropertyComponent, CommitStoresOnlyValidValuesAndTellsTheListener)
{
    // The store is a process-wide singleton, so the test seeds the key first and removes it at the
    // end.
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    store->setInt(section, "MaxSysExSize", 512);
    KeloNumberPropertyComponent row("size", 440);
    row.setRange(1, 10240);
    // The stored 512 wins over the fallback "128", as the getText check shows.
    row.bindToSettings(section, "MaxSysExSize", "128");
    CommitRecorder recorder;
    // The listener receives the row id 440 that was given to the constructor.
    row.setListener(&recorder);
    EXPECT_EQ(row.getText(), "512");

    // 20000 is above the maximum of 10240: commit returns false, leaves 512 stored, tells no
    // listener and marks the editor orange.
    row.setText("20000");
    EXPECT_FALSE(row.commit());
    EXPECT_EQ(store->getInt(section, "MaxSysExSize"), 512);
    EXPECT_TRUE(recorder.rows.isEmpty());
    EXPECT_TRUE(isOrange(row));

    // 1024 is in range, so it is written and the listener is told once, with row id 440.
    row.setText("1024");
    EXPECT_TRUE(row.commit());
    EXPECT_EQ(store->getInt(section, "MaxSysExSize"), 1024);
    EXPECT_EQ(recorder.rows, juce::Array<int>({440}));

    // Escape puts the stored value back.
    row.setText("77");
    // The key goes straight to the editor; the pump lets any queued reaction run before the text
    // is read back.
    row.getEditor().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    UiTest::pump(20);
    EXPECT_EQ(row.getText(), "1024");
    // Removes the key so that a later run or test sees nothing stored.
    store->removeKey(section, "MaxSysExSize");
}

TEST(KeloNumberPropertyComponent, AnUnboundRowShowsItsFallbackWhenNothingIsStored)
{
    KeloNumberPropertyComponent row("streams", 442);
    // With nothing stored under NeverStored, both the text and the value come from the fallback
    // "128".
    row.bindToSettings(section, "NeverStored", "128");
    EXPECT_EQ(row.getText(), "128");
    EXPECT_EQ(row.getValue(), 128);
}

TEST(AppSettingsBooleanPropertyComponent, WritesEveryChangeAndFollowsTheSetting)
{
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    // Cleared first so that the constructor's default of true is what the row shows.
    store->removeKey(section, "AutoInquireProfiles");
    AppSettingsBooleanPropertyComponent row("Auto-Inquire Profiles (after discovery)", section,
                                            "AutoInquireProfiles", true);
    row.setSize(300, 32);
    EXPECT_TRUE(row.getValue()) << "the default when nothing is stored";
    // The preferred height equals the 32 the row was sized to.
    EXPECT_EQ(row.getPreferredHeight(), 32);

    // Clicks the on/off slider; the pump lets the change reach both the row and the store.
    row.getSlider().triggerClick();
    UiTest::pump(30);
    EXPECT_FALSE(row.getValue());
    // The read uses a default of true, so false here can only come from a stored value.
    EXPECT_FALSE(store->getBool(section, "AutoInquireProfiles", true));

    // Changed elsewhere: the store notifies on its timer thread, the row follows on the message thread.
    store->setBool(section, "AutoInquireProfiles", true);
    // Polls up to 50 times 20 ms, about one second, and stops as soon as the row has followed.
    for (int i = 0; i < 50 && !row.getValue(); ++i)
        UiTest::pump(20);
    EXPECT_TRUE(row.getValue());
}

TEST(ToggleButtonOnOffSlider, PressingItWhileVisibleAnimatesTheKnobInThirteenSteps)
{
    juce::Component parent;
    // A visible parent makes the slider showing, which is the case in which a toggle animates.
    parent.setVisible(true);
    ToggleButtonOnOffSlider slider("on");
    slider.setClickingTogglesState(true);
    parent.addAndMakeVisible(slider);
    slider.setSize(80, 30);
    // At a height of 30 the track is 23 high.
    EXPECT_EQ(slider.getTrackHeight(), 23);

    // Right after the change the knob is still at 0.0; only the animation moves it.
    slider.setToggleState(true, juce::sendNotification);
    EXPECT_TRUE(slider.isAnimating());
    EXPECT_EQ(slider.getKnobPosition(), 0.0f);
    int steps = 0;
    // Steps by hand without the timer; the cap of 100 ends a loop that would otherwise never stop.
    while (slider.isAnimating() && steps < 100) {
        slider.stepAnimation();
        ++steps;
    }
    EXPECT_EQ(steps, ToggleButtonOnOffSlider::animationSteps);
    EXPECT_EQ(slider.getKnobPosition(), 1.0f);

    // The real timer gets there too (100 Hz).
    slider.setToggleState(false, juce::sendNotification);
    // Up to 40 pumps of 20 ms; at 100 Hz the 13 steps need about 130 ms.
    for (int i = 0; i < 40 && slider.isAnimating(); ++i)
        UiTest::pump(20);
    EXPECT_EQ(slider.getKnobPosition(), 0.0f);
}

TEST(ToggleButtonOnOffSlider, WhileHiddenTheKnobJumps)
{
    // With no parent the slider is not showing, so the state change puts the knob at its end at
    // once.
    ToggleButtonOnOffSlider slider;
    slider.setSize(60, 30);
    slider.setToggleState(true, juce::dontSendNotification);
    EXPECT_FALSE(slider.isAnimating());
    EXPECT_EQ(slider.getKnobPosition(), 1.0f);
    // The preferred width is twice the track height of 23, plus 2, which is 48.
    EXPECT_EQ(slider.getPreferredWidth(), 2 * 23 + 2);
}

TEST(KeloButtonPropertyComponent, ClickingTheRowTellsItsListenersAndDisabledRowsStayQuiet)
{
    struct Recorder : KeloButtonPropertyComponent::Listener {
        int clicks = 0;
        void propertyButtonClicked(KeloButtonPropertyComponent&) override { ++clicks; }
    } recorder;
    SubPanelPropertyComponent row("click here to select MIDI ports...", "midi_icon_light.svg", 24);
    row.setSize(300, 30);
    row.addListener(&recorder);
    // The arrow shows only once a target is set; an int serves as the target here because only its
    // presence matters to the test.
    EXPECT_FALSE(row.isArrowShown());
    int target = 0;
    row.setTarget(&target);
    EXPECT_TRUE(row.isArrowShown());
    row.triggerClick();
    EXPECT_EQ(recorder.clicks, 1);
    // A disabled row ignores triggerClick, so the count stays at 1.
    row.setEnabled(false);
    row.triggerClick();
    EXPECT_EQ(recorder.clicks, 1);
    // A row built with an empty name takes the name "KeloProp".
    EXPECT_EQ(KeloButtonPropertyComponent("").getName(), "KeloProp");
}
