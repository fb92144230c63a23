// KContentBase: the base of the window's content. It knows its preferred size,
// lets the user drag the window by its background, and carries out relayout
// and repaint requests on the next asynchronous update (requests may come from
// any thread; the work is done on the message thread).
#pragma once

#include <atomic>

#include "ui/SolidComponent.h"

namespace KeloUI {

class KContentBase : public DefaultWindowContent, public juce::AsyncUpdater {
public:
    static constexpr int noDrag = -50000;

    KContentBase();
    ~KContentBase() override;

    int getPreferredWidth() const { return preferredWidth; }
    int getPreferredHeight() const { return preferredHeight; }
    void setPreferredSize(int width, int height);

    bool isStartMinimised() const { return startMinimised; }

    /** Any thread: lay out / repaint on the next asynchronous update. */
    void requestRelayout();
    // Nothing asks for a deferred repaint yet; kept beside requestRelayout() for callers on other threads.
    void requestRepaint();

    /** True while a window drag is in progress. */
    bool isDraggingWindow() const { return dragStartWindow.x != noDrag; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void handleAsyncUpdate() override;

protected:
    int preferredWidth = 400;
    int preferredHeight = 500;
    bool startMinimised = false;

private:
    std::atomic<bool> needsRelayout{false};
    std::atomic<bool> needsRepaint{false};
    juce::Point<int> dragStartWindow{noDrag, noDrag};

    void moveWindowBy(juce::Point<int> distance);
};

}  // namespace KeloUI
