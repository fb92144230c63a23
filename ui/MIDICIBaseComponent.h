// MIDICIBaseComponent: one section of a remote device's entry (Discovery,
// Profiles, Property Exchange): a 30-pixel title row with the title at the left
// and the section's buttons right-aligned, and the section's own content below
// it, indented 10 pixels. Buttons carry their command as component ID; a click
// is offered to the section itself first (handleCommand) and then to its
// listeners. The section shows one device, named by MUID: it keeps what it
// shows as a copy and never a pointer to the device's record.
// Message thread only.
#pragma once

#include <memory>
#include <vector>

#include "ui/KImageButton.h"
#include "ui/KeloButton.h"
#include "ui/KeloLabel.h"
#include "ui/RemoteDeviceSnapshot.h"
#include "ui/SolidComponent.h"

namespace KeloUI {

class RootWindowController;
class ScrollableSubWindowContentPanel;
class SubWindowContent;

class MIDICIBaseComponent : public SolidComponent, private juce::Button::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        /** A button's command that the section did not handle itself. */
        virtual void sectionCommand(MIDICIBaseComponent& section, const juce::String& commandId) {}
    };

    static constexpr int titleRowHeight = 30;
    static constexpr int contentIndent = 10;
    static constexpr int buttonHeight = 20;
    static constexpr int buttonGap = 2;

    MIDICIBaseComponent(const juce::String& title, RootWindowController* pageStack);
    ~MIDICIBaseComponent() override;

    /** A text button (20 high) in the title row, after the ones added before. */
    KeloButton* addTextButton(const juce::String& text, const juce::String& commandId);
    /** An image button (16 pixels, margins 4 and 10) in the title row. */
    KImageButton* addImageButton(const juce::String& resourceName, const juce::String& commandId,
                                 const juce::String& tooltip);
    /** The details arrow; it is not part of the title row (the subclass places it). */
    KImageButton* createArrowButton(const juce::String& commandId);
    /** The button with that command, or null. */
    juce::Button* findButton(const juce::String& commandId) const;
    /** Offers the command as a click of its button would. */
    void runCommand(const juce::String& commandId);

    /** Enables the title-row buttons but the last one from the section's available state. */
    void setAvailable(bool available);

    /** The shown device; none once it is gone. */
    void setDevice(const RemoteDeviceSnapshot* device);
    const RemoteDeviceSnapshot* getDevice() const { return hasDevice ? &device : nullptr; }

    KeloLabel& getTitleLabel() { return titleLabel; }
    RootWindowController* getPageStack() const { return pageStack; }
    /** Pushes a detail page sliding in from the right. */
    SubWindowContent* pushDetailPage(ScrollableSubWindowContentPanel* panel);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Title row plus content. */
    int getPreferredHeight() const { return titleRowHeight + getContentHeight(); }
    void layout() override;

protected:
    /** True when the section carried out the command itself. */
    virtual bool handleCommand(const juce::String& commandId) { return false; }
    virtual int getContentHeight() const { return 0; }
    /** Places the content inside area (below the title row, indented). */
    virtual void layoutContent(juce::Rectangle<int> area) {}
    /** The shown device changed. */
    virtual void deviceChanged() {}

private:
    KeloLabel titleLabel;
    std::vector<std::unique_ptr<juce::Button>> titleButtons;
    std::vector<std::unique_ptr<juce::Button>> otherButtons;
    juce::Array<Listener*> listeners;
    RootWindowController* pageStack;
    RemoteDeviceSnapshot device;
    bool hasDevice = false;

    void buttonClicked(juce::Button* button) override;
};

}  // namespace KeloUI
