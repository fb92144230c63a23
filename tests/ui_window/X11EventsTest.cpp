// The window against a real X server (run on a private Xvfb, without a window
// manager): events that Xlib read into its queue while the message thread
// waited for the reply to a request reach the window, although the
// connection's socket never becomes readable for them.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>  // after JUCE: its macros (Bool, Status) would reach JUCE's headers

namespace {

class ClosingWindow : public juce::DocumentWindow {
public:
    ClosingWindow() : juce::DocumentWindow("close test", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar(true);
        setSize(80, 60);
        setVisible(true);
    }
    void closeButtonPressed() override { ++closeRequests; }
    int closeRequests = 0;
};

/** Runs the message loop for up to limitMs of real time, until done() holds. */
bool runLoopUntil(const std::function<bool()>& done, int limitMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (!done()) {
        if (juce::Time::getMillisecondCounter() - start > static_cast<juce::uint32>(limitMs))
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

/** Asks the window to close from another client, as a window manager's close button does. */
void sendCloseRequest(::Window window)
{
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    ASSERT_NE(XSendEvent(other, window, False, NoEventMask, &event), 0);
    XSync(other, False);  // the server has queued it for the program's connection
    XCloseDisplay(other);
}

TEST(X11Events, ACloseRequestReadWhileWaitingForAReplyReachesTheWindow)
{
    ClosingWindow window;
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    // Mapping, exposure and painting settle first: afterwards the display is quiet.
    runLoopUntil([] { return false; }, 500);
    ASSERT_EQ(window.closeRequests, 0);

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        sendCloseRequest(reinterpret_cast<::Window>(peer->getNativeHandle()));
        // A request with a reply on the program's connection (a repaint and the
        // pointer polling make such requests): Xlib reads the close request
        // into its queue on the way, so the socket stays empty.
        peer->isFocused();
        EXPECT_TRUE(runLoopUntil([&] { return window.closeRequests == round; }, 5000))
            << "the close request stayed in Xlib's queue";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
