/*
 * Keeps one look-and-feel, installed as JUCE's default, whose colours come from a light or dark
 * scheme plus the program's colour table. A mode change is stored in the settings and posted as an
 * async update. On the message thread, followStoredMode compares the stored mode with the
 * installed background and reinstalls the scheme only when they differ, after which every desktop
 * window is told. The painting overrides use KeloButton's options when the button is one.
 */
#include "ui/KeloLookAndFeel.h"

#include "app/ApplicationSettings.h"
#include "ui/KeloButton.h"
#include "ui/KeloColourIds.h"

namespace KeloUI {

namespace {

// The single instance; the destructor clears it, so exists() turns false after deletion.
KeloLookAndFeel* instance = nullptr;

constexpr juce::uint32 darkWindowBackground = 0xff263238;
constexpr juce::uint32 green = 0xffa3cc4c;

}  // namespace

// Index 0 is light and 1 is dark, matching the values passed to getEnum and setEnum.
const char* const KeloLookAndFeel::modeNames[2] = {"light", "dark"};

const juce::LookAndFeel_V4::ColourScheme& KeloLookAndFeel::lightScheme()
{
    static const ColourScheme scheme(0xffffffff, 0xffffffff, 0xffffffff, 0xffc0c0c0, 0xff000000, green, 0xff000000,
                                     green, 0xff000000);
    return scheme;
}

const juce::LookAndFeel_V4::ColourScheme& KeloLookAndFeel::darkScheme()
{
    // Its window background is the value isDarkMode looks for, so the light scheme must keep a
    // different one.
    static const ColourScheme scheme(darkWindowBackground, darkWindowBackground, darkWindowBackground, 0xff606060,
                                     0xffffffff, green, 0xffffffff, green, 0xffffffff);
    return scheme;
}

KeloLookAndFeel::KeloLookAndFeel() : juce::LookAndFeel_V4(lightScheme())
{
    // Fills the program's colours and installedBackground for the light scheme. The stored mode is
    // not read here, so a stored dark mode arrives only with the first re-check or updateWindow.
    applyScheme(false);
}

KeloLookAndFeel::~KeloLookAndFeel()
{
    // Otherwise a pending update could call handleAsyncUpdate on a deleted object.
    cancelPendingUpdate();
    // JUCE keeps a plain pointer to the default look-and-feel, so it is reset before this object
    // goes away.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    if (instance == this)
        instance = nullptr;
}

KeloLookAndFeel& KeloLookAndFeel::getInstance()
{
    if (!instance) {
        instance = new KeloLookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel(instance);
    }
    return *instance;
}

bool KeloLookAndFeel::exists()
{
    return instance != nullptr;
}

void KeloLookAndFeel::deleteInstance()
{
    if (!instance)
        return;
    // Unregistered from Kelo::AutoDelete before the delete; the destructor clears instance, so a
    // second call returns at once.
    Kelo::AutoDelete::unregister(instance);
    delete instance;
}

bool KeloLookAndFeel::isDarkMode() const
{
    // Read off the installed scheme, not a flag: true only after applyScheme(true).
    return installedBackground == darkWindowBackground;
}

bool KeloLookAndFeel::isDarkModeStored()
{
    // The default 0 means light when nothing is stored.
    return Kelo::ApplicationSettings::getInstance()->getEnum(settingsSection, darkModeKey, 0, modeNames, 2) == 1;
}

void KeloLookAndFeel::setDarkMode(bool dark)
{
    // Writes only on a real change, but always posts the re-check, which also brings a differing
    // installed scheme back in line with the store.
    if (dark != isDarkModeStored())
        Kelo::ApplicationSettings::getInstance()->setEnum(settingsSection, darkModeKey, dark ? 1 : 0, modeNames, 2, 0);
    triggerAsyncUpdate();
}

bool KeloLookAndFeel::followStoredMode()
{
    bool dark = isDarkModeStored();
    // Repeated re-checks, one per hot-plug notice, reinstall nothing while the scheme already
    // matches.
    if (dark == isDarkMode())
        return false;
    applyScheme(dark);
    return true;
}

void KeloLookAndFeel::handleAsyncUpdate()
{
    if (!followStoredMode())
        return;
    // Every window repaints, and image widgets pick the other variant of their images.
    juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (juce::Component* c = desktop.getComponent(i))
            c->sendLookAndFeelChange();
}

void KeloLookAndFeel::updateWindow(juce::Component& window)
{
    // Unlike the async path, the window is told even when the mode did not change, so a newly
    // built window takes the current colours.
    followStoredMode();
    window.sendLookAndFeelChange();
}

void KeloLookAndFeel::applyScheme(bool dark)
{
    setColourScheme(dark ? darkScheme() : lightScheme());
    // The same grey as the outline colour of the matching scheme; the background read below is
    // kept in installedBackground for isDarkMode.
    const juce::Colour grey(dark ? 0xff606060 : 0xffc0c0c0);
    const juce::Colour background = getCurrentColourScheme().getUIColour(ColourScheme::windowBackground);
    installedBackground = background.getARGB();

    setColour(KeloColourIds::solidBackground, background);
    setColour(KeloColourIds::layoutLine, grey);
    setColour(KeloColourIds::windowTopLine, grey);
    setColour(KeloColourIds::separator, grey);
    setColour(KeloColourIds::disabledButton, grey);
    // Half-alpha grey, used for disabled outline buttons and disabled tick boxes.
    setColour(KeloColourIds::disabledOutline, grey.withAlpha(0.5f));
    setColour(KeloColourIds::sliderTrackOn, juce::Colour(green));
    // These and the button colours below are the same in both modes.
    setColour(KeloColourIds::sliderTrackOff, juce::Colour(0xffc0c0c0));
    setColour(KeloColourIds::sliderKnob, juce::Colour(0xffffffff));
    setColour(KeloColourIds::disabledTextEditor, juce::Colour(dark ? 0xff505050 : 0xfff0f0f0));
    setColour(KeloColourIds::selectedRow, juce::Colour(green));
    setColour(KeloColourIds::selectedRowText, juce::Colour(0xffffffff));

    setColour(juce::TextButton::buttonColourId, juce::Colour(green));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff6d8f24));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xffffffff));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));
    setColour(juce::ToggleButton::tickColourId, juce::Colour(green));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff808080));
    setColour(juce::TooltipWindow::outlineColourId, juce::Colour(dark ? 0xffffffff : 0xff000000));
}

juce::Colour KeloLookAndFeel::buttonFillColour(juce::Button& button, juce::Colour base, bool outlineMode,
                                                bool highlighted, bool down) const
{
    // Focused buttons get more saturation (×1.3) than others (×0.9); a disabled one drops its base
    // colour for a disabled table colour.
    juce::Colour fill = base.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f);
    if (!button.isEnabled())
        fill = button.findColour(outlineMode ? KeloColourIds::disabledOutline : KeloColourIds::disabledButton);
    // Pressed wins over hovered: contrast 0.2 when down, 0.05 when only highlighted.
    if (down)
        fill = fill.contrasting(0.2f);
    else if (highlighted)
        fill = fill.contrasting(0.05f);
    return fill;
}

void KeloLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                           const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted,
                                           bool shouldDrawButtonAsDown)
{
    auto* kelo = dynamic_cast<KeloButton*>(&button);
    const bool outline = kelo && kelo->isDrawnAsOutline();
    const bool circular = kelo && kelo->isCircular();
    juce::Colour base = backgroundColour;
    if (kelo)
        base = kelo->fillBaseColour();
    const juce::Colour fill =
        buttonFillColour(button, base, outline, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    const auto bounds = button.getLocalBounds().toFloat().reduced(circular ? 1.5f : 0.5f);
    juce::Path shape;
    if (circular) {
        shape.addEllipse(bounds);
    } else {
        const float corner = 8.0f;
        const bool flatLeft = button.isConnectedOnLeft(), flatRight = button.isConnectedOnRight();
        const bool flatTop = button.isConnectedOnTop(), flatBottom = button.isConnectedOnBottom();
        // A corner stays rounded only when neither side it touches joins another button; a button
        // connected on the left gets square top-left and bottom-left corners.
        shape.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), corner, corner,
                                  !(flatLeft || flatTop), !(flatRight || flatTop), !(flatLeft || flatBottom),
                                  !(flatRight || flatBottom));
    }

    g.setColour(fill);
    if (outline) {
        // Outline mode strokes with the button's own thickness and never fills.
        g.strokePath(shape, juce::PathStrokeType(kelo->getOutlineThickness()));
        return;
    }
    g.fillPath(shape);
    // A transparent fill would leave the button invisible, so a 1-pixel outline in the combo box
    // outline colour is drawn instead.
    if (fill.isTransparent()) {
        g.setColour(button.findColour(juce::ComboBox::outlineColourId));
        g.strokePath(shape, juce::PathStrokeType(1.0f));
    }
}

void KeloLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool shouldDrawButtonAsDown)
{
    auto* kelo = dynamic_cast<KeloButton*>(&button);
    const juce::Font font = kelo ? kelo->getButtonFont() : getTextButtonFont(button, button.getHeight());
    g.setFont(font);

    juce::Colour colour;
    if (kelo && kelo->hasOwnTextColour())
        colour = kelo->ownTextColour();
    else
        colour = button.findColour(shouldDrawButtonAsDown || button.getToggleState() ? juce::TextButton::textColourOnId
                                                                                      : juce::TextButton::textColourOffId);
    // Disabled text is drawn at half alpha.
    g.setColour(colour.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));

    // For a 100×30 button with a 15-point font: yIndent is min(4, 9) = 4, cornerSize is 15 and
    // fontLimit is 9. Each side indent is min(9, 2 + 7) = 9, so the text fits 82×22 in at most two
    // lines.
    const int yIndent = juce::jmin(4, button.proportionOfHeight(0.3f));
    const int cornerSize = juce::jmin(button.getHeight(), button.getWidth()) / 2;
    const int fontLimit = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin(fontLimit, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin(fontLimit, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                         juce::Justification::centred, 2);
}

void KeloLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                  bool ticked, bool isEnabled, bool, bool)
{
    const juce::Rectangle<float> box(x, y, w, h);
    g.setColour(isEnabled ? component.findColour(juce::ToggleButton::textColourId)
                          : component.findColour(KeloColourIds::disabledOutline));
    g.drawRoundedRectangle(box.reduced(2.0f), 3.0f, 1.0f);
    if (ticked) {
        g.setColour(component.findColour(isEnabled ? juce::ToggleButton::tickColourId
                                                   : juce::ToggleButton::tickDisabledColourId));
        g.fillRoundedRectangle(box.reduced(2.0f).reduced(2.5f), 2.0f);
    }
}

void KeloLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Disabled editors get a flat disabledTextEditor fill over the whole area instead of the
    // standard background.
    if (editor.isEnabled()) {
        juce::LookAndFeel_V4::fillTextEditorBackground(g, width, height, editor);
        return;
    }
    g.setColour(editor.findColour(KeloColourIds::disabledTextEditor));
    g.fillRect(0, 0, width, height);
}

void KeloLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Editors inside an alert window get no outline.
    if (editor.findParentComponentOfClass<juce::AlertWindow>() != nullptr)
        return;
    juce::LookAndFeel_V4::drawTextEditorOutline(g, width, height, editor);
}

}  // namespace KeloUI
