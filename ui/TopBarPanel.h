// TopBarPanel: the bar at the top of a page: a title, up to three buttons
// (slot 0 at the left, slot 1 at the right, slot 2 to the left of slot 1), an
// optional busy spinner and an optional line along the bottom. Clicks reach the
// listeners on the next asynchronous update, so a listener may close (and
// delete) the page that holds the bar. Message thread only.
#pragma once

#include <memory>

#include "ui/AnimationComponent.h"
#include "ui/KeloButton.h"
#include "ui/KeloLabel.h"
#include "ui/LayoutLine.h"
#include "ui/SolidComponent.h"

namespace KeloUI {

class TopBarPanel : public SolidComponent, private juce::Button::Listener, private juce::AsyncUpdater {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        /** Slot 0 (left), 1 (right) or 2 (second from the right). */
        virtual void buttonClicked(int slot) {}
    };

    static constexpr int buttonHeight = 30;
    static constexpr int horizontalMargin = 10;
    static constexpr int verticalMargin = 10;
    static constexpr int buttonGap = 2;
    static constexpr int slotCount = 3;

    explicit TopBarPanel(const juce::String& title = {});
    ~TopBarPanel() override;

    void setTitle(const juce::String& title);
    juce::String getTitle() const { return titleLabel.getText(); }
    /** Sets the text of a slot's button; an empty text hides the slot. */
    void setButton(int slot, const juce::String& text);
    /** The slot's button (null for a slot outside 0 … 2); hidden while its text is empty. */
    KeloButton* getButton(int slot);
    void setSpinnerVisible(bool visible);
    bool isSpinnerVisible() const { return spinner != nullptr && spinner->isVisible(); }
    void setBottomLineVisible(bool visible);
    bool isBottomLineVisible() const { return bottomLine != nullptr && bottomLine->isVisible(); }
    /** 30 + 2 × 10, plus the bottom line when shown. */
    int getBarHeight() const;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    KeloLabel& getTitleLabel() { return titleLabel; }
    juce::Component* getSpinner() { return spinner.get(); }

    void layout() override;

private:
    KeloLabel titleLabel;
    std::unique_ptr<KeloButton> buttons[slotCount];
    std::unique_ptr<Spinner> spinner;
    std::unique_ptr<LayoutLine> bottomLine;
    juce::Array<Listener*> listeners;
    juce::Array<int> pendingClicks;

    void buttonClicked(juce::Button* button) override;
    void handleAsyncUpdate() override;
};

}  // namespace KeloUI
