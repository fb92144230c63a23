// The window shell's pieces: top bar layout, page stack, message boxes,
// window geometry, resize grip.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "foundation/io/KIniFile.h"
#include "ui/KMessageBox.h"
#include "ui/ResizeGrip.h"
#include "ui/RootWindowController.h"
#include "ui/TopBarPanel.h"
#include "ui/WindowGeometry.h"

using KeloUI::KMessageBox;
using KeloUI::KeloButton;
using KeloUI::ResizeGrip;
using KeloUI::RootWindowController;
using KeloUI::ScrollableSubWindowContent;
using KeloUI::ScrollableSubWindowContentPanel;
using KeloUI::SubWindowContent;
using KeloUI::SubWindowContentPanel;
using KeloUI::ToolbarSubWindowContent;
using KeloUI::TopBarPanel;
using KeloUI::WindowGeometry;

// Worked layout for a 400-pixel bar: the 50-pixel height leaves 10 pixels above and below the
// 30-pixel buttons. Slot 0 starts at x 10, slot 1 ends at 390, and slot 2 sits 2 pixels left of
// slot 1.
TEST(TopBarPanel, ButtonsSitAtTheMarginsWithTheTitleBetween)
{
    TopBarPanel bar("Select MIDI Device");
    bar.setButton(0, "Cancel");
    bar.setButton(1, "Done");
    bar.setButton(2, "Reload");
    bar.setSize(400, bar.getBarHeight());
    EXPECT_EQ(bar.getBarHeight(), 50);

    KeloButton& left = *bar.getButton(0);
    KeloButton& right = *bar.getButton(1);
    KeloButton& second = *bar.getButton(2);
    EXPECT_EQ(left.getPosition(), juce::Point<int>(10, 10));
    EXPECT_EQ(left.getHeight(), 30);
    EXPECT_EQ(right.getRight(), 390);
    EXPECT_EQ(right.getY(), 10);
    EXPECT_EQ(second.getRight(), right.getX() - 2);
    const auto title = bar.getTitleLabel().getBounds();
    EXPECT_GE(title.getX(), left.getRight());
    EXPECT_LE(title.getRight(), second.getX());
    // 200 is half of the 400-pixel width.
    EXPECT_EQ(title.getCentreX(), 200) << "centred while the sides leave room";

    // An empty text hides the slot; the bottom line adds its height.
    bar.setButton(2, "");
    EXPECT_FALSE(second.isVisible());
    bar.setBottomLineVisible(true);
    // 51 is the 50-pixel bar plus the 1-pixel bottom line.
    EXPECT_EQ(bar.getBarHeight(), 51);
    // The bar is resized to its new height before the spinner is shown, so the checks below see
    // the spinner laid out within the final bounds.
    bar.setSize(400, bar.getBarHeight());
    bar.setSpinnerVisible(true);
    juce::Component* spinner = bar.getSpinner();
    ASSERT_NE(spinner, nullptr);
    EXPECT_LT(spinner->getRight(), right.getX());
    EXPECT_EQ(spinner->getBounds().getCentreY(), 25);
    EXPECT_LE(bar.getTitleLabel().getRight(), spinner->getX());
}

// Clicks are triggered on slot 1 and then slot 0. juce::Button::triggerClick() delivers the click
// asynchronously, so the loop is pumped before the recorded order is compared.
TEST(TopBarPanel, ClicksReachTheListenersWithTheirSlot)
{
    struct Recorder : TopBarPanel::Listener {
        juce::Array<int> slots;
        void buttonClicked(int slot) override { slots.add(slot); }
    } recorder;
    TopBarPanel bar("t");
    bar.setButton(0, "Back");
    bar.setButton(1, "Done");
    bar.addListener(&recorder);
    bar.getButton(1)->triggerClick();
    bar.getButton(0)->triggerClick();
    UiTest::pump(50);
    EXPECT_EQ(recorder.slots, juce::Array<int>({1, 0}));
}

namespace {

// The fixture is both the test and the stack's listener, so every push and pop is appended to
// events by name. The stack is destroyed in TearDown while mainView, which holds its pages, still
// exists.
struct StackFixture : ::testing::Test, RootWindowController::Listener {
    juce::Component mainView;
    std::unique_ptr<RootWindowController> stack;
    juce::StringArray events;

    void SetUp() override
    {
        mainView.setVisible(true);
        mainView.setSize(400, 500);
        stack = std::make_unique<RootWindowController>(mainView);
        stack->addListener(this);
    }
    void TearDown() override { stack.reset(); }
    void pagePushed(SubWindowContent* page) override { events.add("push " + page->getName()); }
    void pagePopped(SubWindowContent* page) override { events.add("pop " + page->getName()); }

    // Waits for the slide time plus 200 ms of margin, long enough for slides to finish and for
    // popped pages to be deleted.
    void settle() { UiTest::pump(RootWindowController::slideMs + 200); }
};

}  // namespace

TEST_F(StackFixture, PushedPagesSlideIntoThePageAreaAndPopSlidesBackOut)
{
    // With no insets, the page area equals mainView's local bounds.
    stack->setInsets(0, 0, 0, 0);
    auto* first = new SubWindowContentPanel("ports", "Select MIDI Device");
    // push() takes the panel and returns the page it is shown in; later tests cast that page to
    // ToolbarSubWindowContent, so the page need not be the panel itself.
    SubWindowContent* firstPage = stack->push(first, RootWindowController::FromRight);
    ASSERT_NE(firstPage, nullptr);
    // FromRight starts the page one view-width (400) to the right; FromLeft starts it at -400.
    EXPECT_EQ(firstPage->getX(), 400) << "starts beside the page area";
    settle();
    EXPECT_EQ(firstPage->getBounds(), mainView.getLocalBounds());
    EXPECT_EQ(stack->top(), firstPage);

    SubWindowContent* second = stack->push(new SubWindowContentPanel("settings", "Settings"),
                                           RootWindowController::FromLeft);
    EXPECT_EQ(second->getX(), -400);
    settle();
    EXPECT_EQ(second->getBounds(), mainView.getLocalBounds());
    EXPECT_FALSE(firstPage->isVisible()) << "a covered page is hidden";
    EXPECT_EQ(stack->top()->getName(), "settings");

    // pop() shows the lower page at once. The popped page stays pending deletion until its
    // slide-out ends.
    stack->pop();
    EXPECT_EQ(stack->top(), firstPage);
    EXPECT_TRUE(firstPage->isVisible());
    EXPECT_EQ(stack->pendingDeletionCount(), 1);
    settle();
    EXPECT_EQ(stack->pendingDeletionCount(), 0) << "popped pages are deleted once hidden";
    // The single remaining child is firstPage.
    EXPECT_EQ(mainView.getNumChildComponents(), 1);
    EXPECT_EQ(events, juce::StringArray({"push ports", "push settings", "pop settings"}));
}

TEST_F(StackFixture, APageAlreadyOnTheStackIsNotPushedAgain)
{
    auto* panel = new SubWindowContentPanel("settings", "Settings");
    SubWindowContent* page = stack->push(panel, RootWindowController::FromRight);
    // Pushing the same panel, or the page returned for it, returns the existing page whatever the
    // slide mode, and the stack keeps one entry.
    EXPECT_EQ(stack->push(panel, RootWindowController::FromRight), page);
    EXPECT_EQ(stack->push(page, RootWindowController::NoSlide), page);
    EXPECT_EQ(stack->size(), 1);
}

TEST_F(StackFixture, PopWithTwoPagesTakesOnlyTheTopAndWithNoneDoesNothing)
{
    stack->push(new SubWindowContentPanel("a"), RootWindowController::NoSlide);
    stack->push(new SubWindowContentPanel("b"), RootWindowController::NoSlide);
    stack->pop();
    EXPECT_EQ(stack->size(), 1);
    EXPECT_EQ(stack->top()->getName(), "a");
    stack->pop();
    EXPECT_EQ(stack->top(), nullptr);
    // A pop on an empty stack does nothing.
    stack->pop();
    EXPECT_EQ(stack->size(), 0);
    settle();
    EXPECT_EQ(mainView.getNumChildComponents(), 0);
}

TEST_F(StackFixture, BackButtonClosesItsPageAndLowerPagesCloseAtOnce)
{
    // A 10-pixel top inset makes the page area (0, 10, 400, 490).
    stack->setInsets(10, 0, 0, 0);
    SubWindowContent* lower = stack->push(new SubWindowContentPanel("lower"), RootWindowController::NoSlide);
    auto* page = dynamic_cast<ToolbarSubWindowContent*>(
        stack->push(new SubWindowContentPanel("upper", "Upper"), RootWindowController::FromRight));
    ASSERT_NE(page, nullptr);
    settle();
    EXPECT_EQ(page->getBounds(), juce::Rectangle<int>(0, 10, 400, 490));
    EXPECT_EQ(page->getTopBar().getY(), ToolbarSubWindowContent::topBarY);
    EXPECT_EQ(page->getPanel()->getY(), page->getTopBar().getBottom());
    EXPECT_EQ(page->getTopBar().getButton(0)->getButtonText(), "Back");

    // close() removes a page below the top at once and leaves the top page in place.
    stack->close(lower);
    EXPECT_EQ(stack->size(), 1);
    EXPECT_EQ(stack->top(), page);

    // The Back click arrives asynchronously, hence the pump before the size check.
    page->getTopBar().getButton(0)->triggerClick();
    UiTest::pump(50);
    EXPECT_EQ(stack->size(), 0);
    settle();
    EXPECT_EQ(mainView.getNumChildComponents(), 0);
}

// A 300-pixel maximum in a 400-pixel view centres the panel at x = (400 - 300) / 2 = 50. The
// maximum is only an upper bound, so a 250-pixel view shrinks the panel to 250.
TEST_F(StackFixture, ToolbarPageKeepsItsPanelAtTheMaximumWidthCentred)
{
    auto* panel = new SubWindowContentPanel("settings", "Settings");
    panel->setMaximumWidth(300);
    auto* page = dynamic_cast<ToolbarSubWindowContent*>(stack->push(panel, RootWindowController::NoSlide));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(panel->getWidth(), 300);
    EXPECT_EQ(panel->getX(), 50);
    mainView.setSize(250, 500);
    EXPECT_EQ(page->getWidth(), 250) << "pages follow the main view's size";
    EXPECT_EQ(panel->getWidth(), 250);
}

// The panel's width follows the scroll box's visible width, while the height set on the panel,
// 2000, is kept.
TEST_F(StackFixture, ScrollablePageKeepsItsPanelAsWideAsTheView)
{
    auto* panel = new ScrollableSubWindowContentPanel("list", "List");
    panel->setSize(10, 2000);
    auto* page = dynamic_cast<ScrollableSubWindowContent*>(stack->push(panel, RootWindowController::NoSlide));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(panel->getWidth(), page->getScrollbox().getMaximumVisibleWidth());
    EXPECT_EQ(panel->getHeight(), 2000);
}

// An empty title gives just the program name. A title that equals or contains the program name is
// kept as it is. Any other title gets the program name and " - " in front. The lowercase case
// shows that the match is case-sensitive.
TEST(KMessageBox, TitlesAreMadeFromTheProgramName)
{
    struct Case {
        const char* title;
        const char* expected;
    } cases[] = {{"", "Kelo Tessarin"},
                 {"Error", "Kelo Tessarin - Error"},
                 {"Kelo Tessarin", "Kelo Tessarin"},
                 {"About Kelo Tessarin", "About Kelo Tessarin"},
                 {"kelo tessarin", "Kelo Tessarin - kelo tessarin"}};
    for (const Case& c : cases)
        EXPECT_EQ(KMessageBox::boxTitle(c.title), juce::String(c.expected)) << c.title;

    // Each describe helper passes its title through boxTitle().
    EXPECT_EQ(KMessageBox::describeError("x", "Error").title, "Kelo Tessarin - Error");
    EXPECT_EQ(KMessageBox::describeInformation("x", "Information").title, "Kelo Tessarin - Information");
    EXPECT_EQ(KMessageBox::describeConfirm("x", 0, "Confirm").title, "Kelo Tessarin - Confirm");
    EXPECT_EQ(KMessageBox::describeConfirm("x", 0, "").title, "Kelo Tessarin");
}

// buttons and codes are parallel lists, and cancel always comes last with code 0. The extras
// always go between no and cancel in a fixed order (4, 5, 6), whichever subset of flags is set, as
// the cancel-all-only case shows.
TEST(KMessageBox, ButtonsComeInOrderWithTheirCodes)
{
    struct Case {
        const char* what;
        KMessageBox::Description box;
        juce::MessageBoxIconType icon;
        juce::StringArray buttons;
        juce::Array<int> codes;
    } cases[] = {
        {"error", KMessageBox::describeError("failed", "Error"), juce::MessageBoxIconType::WarningIcon, {"ok"}, {3}},
        {"information", KMessageBox::describeInformation("done", "Information"),
         juce::MessageBoxIconType::InfoIcon, {"ok"}, {3}},
        {"confirmation", KMessageBox::describeConfirm("Overwrite?", 0, "Confirm"),
         juce::MessageBoxIconType::QuestionIcon, {"yes", "no", "cancel"}, {1, 2, 0}},
        {"confirmation with all extras",
         KMessageBox::describeConfirm("Overwrite?",
                                      KMessageBox::WithYesToAll | KMessageBox::WithNoToAll | KMessageBox::WithCancelAll,
                                      "Confirm"),
         juce::MessageBoxIconType::QuestionIcon,
         {"yes", "no", "yes to all", "no to all", "cancel all", "cancel"},
         {1, 2, 4, 5, 6, 0}},
        {"confirmation with cancel all only", KMessageBox::describeConfirm("?", KMessageBox::WithCancelAll, ""),
         juce::MessageBoxIconType::QuestionIcon, {"yes", "no", "cancel all", "cancel"}, {1, 2, 6, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.box.icon, c.icon) << c.what;
        EXPECT_EQ(c.box.buttons, c.buttons) << c.what;
        EXPECT_EQ(c.box.codes, c.codes) << c.what;
    }
}

// Worked numbers with a 400x500 preference and a 1024x740 work area. Centring gives ((1024-400)/2,
// (740-500)/2) = (312, 120). An unset left centres the stored 300x300 size at (362, 220) and
// ignores the stored top. A window 150 of 300 pixels off the right edge is pulled flush to 724,
// while 75 pixels off is kept. Flush bottom gives 568 = 768 - 200, which is the desktop's height,
// not the work area's 740. A negative size falls back to the preferred size at the stored
// position.
TEST(WindowGeometry, PlacementCentresClampsOrKeepsTheStoredPosition)
{
    const juce::Rectangle<int> preferred(400, 500);
    const juce::Rectangle<int> desktop(0, 0, 1024, 768);
    const juce::Rectangle<int> work(0, 0, 1024, 740);
    struct Case {
        const char* what;
        WindowGeometry stored;
        juce::Rectangle<int> work;
        juce::Rectangle<int> expected;
    } cases[] = {
        {"first start: centred at the preferred size", {}, work, {312, 120, 400, 500}},
        {"left missing: centred", {WindowGeometry::unset, 40, 300, 300}, work, {362, 220, 300, 300}},
        {"no work area: at (50, 50)", {}, {}, {50, 50, 400, 500}},
        {"inside: kept", {100, 80, 300, 200}, work, {100, 80, 300, 200}},
        {"half off the right edge: flush right", {874, 80, 300, 200}, work, {724, 80, 300, 200}},
        {"a quarter off the right edge: kept", {799, 80, 300, 200}, work, {799, 80, 300, 200}},
        {"far left: flush left", {-200, 80, 300, 200}, work, {0, 80, 300, 200}},
        {"far up: flush top", {10, -150, 300, 200}, work, {10, 0, 300, 200}},
        {"far down: flush bottom", {10, 700, 300, 200}, work, {10, 568, 300, 200}},
        {"negative size: 0", {10, 10, -5, -7}, work, {10, 10, 400, 500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.stored.place(preferred, desktop, c.work), c.expected) << c.what;
}

// A resizable write stores all four keys under "Current". A fixed read keeps the position but
// leaves width 0, and a fixed write stores no MainWidth.
TEST(WindowGeometry, SizesAreReadAndWrittenOnlyForResizableWindows)
{
    Kelo::KIniFile ini;
    WindowGeometry::write(ini, {10, 20, 300, 400}, true);
    EXPECT_EQ(ini.getInt("Current", "MainLeft"), 10);
    EXPECT_EQ(ini.getInt("Current", "MainTop"), 20);
    EXPECT_EQ(ini.getInt("Current", "MainWidth"), 300);
    EXPECT_EQ(ini.getInt("Current", "MainHeight"), 400);
    const WindowGeometry resizable = WindowGeometry::read(ini, true);
    EXPECT_EQ(resizable.width, 300);
    const WindowGeometry fixed = WindowGeometry::read(ini, false);
    EXPECT_EQ(fixed.width, 0);
    EXPECT_EQ(fixed.left, 10);

    Kelo::KIniFile fixedIni;
    WindowGeometry::write(fixedIni, {1, 2, 3, 4}, false);
    EXPECT_FALSE(fixedIni.hasKey("Current", "MainWidth"));
}

namespace {

// Builds a left-button event in c's own coordinates, with down as the press position and now as
// the current one, so the grip's mouse handlers can be called directly without a window on screen.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<int> down, juce::Point<int> now)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), now.toFloat(),
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time::getCurrentTime(), down.toFloat(), juce::Time::getCurrentTime(), 1,
                            true);
}

}  // namespace

// Worked drag: the stored 20 is raised to the minimum. The log then keeps its bottom at 450 and
// becomes 50 tall, which makes the minimum 50 here. Dragging 40 pixels up (from y 5 to -35) gives
// 90 with the top at 360. Releasing 50 pixels up gives 100, which is only then written to the
// store. The last drag goes 495 pixels down from 100 and is clamped back to the minimum.
TEST(ResizeGrip, DraggingTheTopEdgeGrowsTheTargetAndStoresTheSizeWhenTheDragEnds)
{
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    store->setInt("UiTestGrip", "LogWindowHeight", 20);
    juce::Component log;
    log.setBounds(10, 300, 200, 150);
    ResizeGrip grip(&log, ResizeGrip::TopEdge);
    grip.setSize(200, 10);
    grip.attach("UiTestGrip", "LogWindowHeight");
    EXPECT_EQ(grip.getCurrentSize(), ResizeGrip::minimumSize) << "a stored size below the minimum is raised";
    EXPECT_EQ(log.getBounds(), juce::Rectangle<int>(10, 400, 200, 50));

    grip.mouseDown(mouseAt(grip, {5, 5}, {5, 5}));
    grip.mouseDrag(mouseAt(grip, {5, 5}, {5, -35}));
    EXPECT_EQ(grip.getCurrentSize(), 90);
    EXPECT_EQ(log.getBounds(), juce::Rectangle<int>(10, 360, 200, 90)) << "the top edge moves, the bottom stays";
    EXPECT_EQ(store->getInt("UiTestGrip", "LogWindowHeight"), 20) << "stored only when the drag ends";
    grip.mouseUp(mouseAt(grip, {5, 5}, {5, -45}));
    EXPECT_EQ(grip.getCurrentSize(), 100);
    EXPECT_EQ(store->getInt("UiTestGrip", "LogWindowHeight"), 100);

    grip.mouseDown(mouseAt(grip, {5, 5}, {5, 5}));
    grip.mouseUp(mouseAt(grip, {5, 5}, {5, 500}));
    EXPECT_EQ(grip.getCurrentSize(), ResizeGrip::minimumSize);
}

// Moving 30 pixels right widens the panel from 200 to 230 and leaves its position and height
// unchanged.
TEST(ResizeGrip, RightEdgeChangesTheWidth)
{
    juce::Component panel;
    panel.setBounds(0, 0, 200, 100);
    ResizeGrip grip(&panel, ResizeGrip::RightEdge);
    grip.mouseDown(mouseAt(grip, {0, 0}, {0, 0}));
    grip.mouseUp(mouseAt(grip, {0, 0}, {30, 0}));
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 230, 100));
}
