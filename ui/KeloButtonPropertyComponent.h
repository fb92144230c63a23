// Clickable property rows. KeloButtonPropertyComponent: the whole row is a
// button (pointing-hand cursor while enabled) and tells its listener on click.
// KeloImageButtonPropertyComponent adds an icon before the name (half opacity
// while disabled). SubPanelPropertyComponent opens a sub-panel: it shows the
// arrow "details_icon_light.svg" at the right while a target is set.
// ClickableSectionHeader is a section title that can be clicked.
// Message thread only.
#pragma once

#include "ui/DrawableComponent.h"
#include "ui/KeloPropertyComponentBase.h"

namespace KeloUI {

class KeloButtonPropertyComponent : public KeloPropertyComponentBase {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void propertyButtonClicked(KeloButtonPropertyComponent& row) {}
    };

    static constexpr int defaultRowHeight = 30;

    explicit KeloButtonPropertyComponent(const juce::String& name, int rowHeight = defaultRowHeight);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    /** Acts as if the row had been clicked. */
    void triggerClick();

    int getNameAreaWidth() const override { return getWidth(); }
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent&) override { repaint(); }
    void mouseExit(const juce::MouseEvent&) override { repaint(); }
    void enablementChanged() override;
    void paint(juce::Graphics& g) override;

protected:
    /** Area for the name (after an icon, before an arrow). */
    virtual juce::Rectangle<int> nameArea() const { return getLocalBounds(); }

private:
    juce::Array<Listener*> listeners;
};

class KeloImageButtonPropertyComponent : public KeloButtonPropertyComponent {
public:
    KeloImageButtonPropertyComponent(const juce::String& name, const juce::String& iconName, int iconSize,
                                     int rowHeight = defaultRowHeight);

    void resized() override;
    void enablementChanged() override;

protected:
    juce::Rectangle<int> nameArea() const override;
    int iconSize;

private:
    DrawableComponent icon;
};

class SubPanelPropertyComponent : public KeloImageButtonPropertyComponent {
public:
    static constexpr const char* arrowName = "details_icon_light.svg";
    static constexpr int arrowSize = 16;

    SubPanelPropertyComponent(const juce::String& name, const juce::String& iconName, int iconSize,
                              int rowHeight = defaultRowHeight);

    /** What the row opens; the arrow shows only while there is one. */
    void setTarget(void* newTarget);
    void* getTarget() const { return target; }
    bool isArrowShown() const { return arrow.isVisible(); }
    void resized() override;

protected:
    juce::Rectangle<int> nameArea() const override;

private:
    DrawableComponent arrow;
    void* target = nullptr;
};

/**
 * A section title that can be clicked. With setCollapsible it also shows an
 * open/closed triangle before the title (the title then starts at
 * 0.75 × row height + 3); the owner toggles the state when it is told of a
 * click. Headers start open.
 */
class ClickableSectionHeader : public KeloButtonPropertyComponent {
public:
    explicit ClickableSectionHeader(const juce::String& title, int rowHeight = 28);
    void setCollapsible(bool collapsible);
    bool isOpen() const { return open; }
    void setOpen(bool isOpen);
    /** Where the title starts: after the triangle when collapsible. */
    int getTitleIndent() const;
    void paint(juce::Graphics& g) override;

private:
    bool collapsible = false;
    bool open = true;
};

}  // namespace KeloUI
