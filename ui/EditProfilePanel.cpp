/*
 * Implements the Edit Profile page. The constructor fills the name, ID and channel editors from
 * the profile's current state in the own device's list. Every text or toggle change runs
 * validate(), which tints invalid editors and enables the top bar's Done button. apply() parses
 * the same texts again with the same parsers before it replaces the profile, so what is marked
 * valid is what gets written. The device pointer is checked through RemoteRecords::existing before
 * each change, and every way out of the page goes through closeSelf().
 */
#include "ui/EditProfilePanel.h"

#include "midici/MIDI2Device.h"
#include "ui/EditDiscoveryPanel.h"
#include "ui/KMessageBox.h"
#include "ui/KeloLookAndFeel.h"
#include "ui/RemoteDeviceSnapshot.h"
#include "ui/TopBarPanel.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

namespace {

// Accepts a decimal number, or a hexadecimal one prefixed by "0x" in any case, after trimming
// spaces, with at most eight digits. For example " 0x7F " gives 127 and "16" gives 16, while "",
// "0x" and "1a" fail and leave value untouched.
bool parseNumber(juce::String token, int& value)
{
    token = token.trim();
    if (token.isEmpty())
        return false;
    const bool hex = token.startsWithIgnoreCase("0x");
    const juce::String digits = hex ? token.substring(2) : token;
    if (digits.isEmpty() || digits.length() > 8)
        return false;
    if (!digits.containsOnly(hex ? "0123456789abcdefABCDEF" : "0123456789"))
        return false;
    value = hex ? digits.getHexValue32() : digits.getIntValue();
    return true;
}

// Tints an editor only when it is both enabled and invalid, using the colour for the current light
// or dark mode. A disabled editor is never tinted, so the channel editor loses its tint as soon as
// the port toggle is chosen.
void markValidity(KeloTextEditor& editor, bool valid)
{
    const bool dark = KeloLookAndFeel::exists() && KeloLookAndFeel::getInstance().isDarkMode();
    if (editor.isEnabled() && !valid)
        editor.setColour(juce::TextEditor::backgroundColourId,
                         dark ? EditDiscoveryPanel::invalidDark : EditDiscoveryPanel::invalidLight);
    else
        editor.removeColour(juce::TextEditor::backgroundColourId);
    editor.repaint();
}

}  // namespace

EditProfilePanel::EditProfilePanel(Pk::MIDI2Device& localDevice, const Pk::MIDICIProfileId& id)
    : ScrollableSubWindowContentPanel("editProfile", "Edit Profile"),
      device(&localDevice),
      editedId(id),
      nameLabel("label", "Profile Name"),
      idLabel("label", "Profile Id"),
      idInfo("info", idInfoText),
      channelsLabel("label", "Profile Channels"),
      channelsInfo("info", channelsInfoText),
      nameEditor("editor gap"),
      idEditor("editor"),
      channelsEditor("editor indent"),
      portToggle("Entire Port/Group (0x7F)"),
      channelToggle("Specific Channel"),
      deleteButton("Delete")
{
    // The component IDs name each widget's role with words such as gap and indent. layout() below
    // places every widget explicitly and does not read these IDs.
    nameLabel.setComponentID("label");
    idLabel.setComponentID("label");
    channelsLabel.setComponentID("label");
    nameEditor.setComponentID("editor gap");
    idEditor.setComponentID("editor");
    channelsEditor.setComponentID("editor indent");
    channelsInfo.setComponentID("info gap indent");
    deleteButton.setComponentID("buttonheight");
    for (KeloLabel* info : {&idInfo, &channelsInfo}) {
        info->setFont(KeloFonts::make(KeloFonts::defaultHeight() - 4.0f));
        info->setInterceptsMouseClicks(false, false);
    }
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &nameLabel, &nameEditor, &idLabel, &idEditor, &idInfo, &channelsLabel, &portToggle, &channelToggle,
             &channelsEditor, &channelsInfo, &deleteButton})
        addAndMakeVisible(*c);
    // Both toggles share radio group 1, so turning one on turns the other off. The click handler
    // then only needs to revalidate.
    portToggle.setRadioGroupId(1);
    channelToggle.setRadioGroupId(1);
    portToggle.setClickingTogglesState(true);
    channelToggle.setClickingTogglesState(true);

    // Initial values from the profile as it is now.
    Pk::MIDICIProfileList::StatePtr state = localDevice.identity().profiles().get(id);
    // A profile that is not in the list, which means a new one, starts as available on the whole
    // port with no channel enabled.
    const uint32_t available = state ? state->availableMask() : Pk::MIDICIChannels::PortBit;
    oldEnabled = state ? state->enabledMask() : 0;
    nameEditor.setText(state ? juce::String::fromUTF8(state->name().c_str()) : juce::String(), false);
    char hex[16] = {};
    juce::String idText;
    // The ID is shown as two-digit uppercase hex bytes separated by spaces, for example "00 2A 1C
    // 01 7F". parseProfileId reads this form back.
    for (int i = 0; i < Pk::MIDICIProfileId::Size; ++i) {
        std::snprintf(hex, sizeof(hex), "%02X", id.bytes[i]);
        idText << (i ? " " : "") << hex;
    }
    idEditor.setText(id.isEmpty() ? juce::String() : idText, false);  // a new profile starts blank
    deleteButton.setVisible(state != nullptr);
    // The port is chosen when none of the low 16 bits of the available mask is set. Otherwise the
    // channel toggle is on and the editor gets the channel list from channelsText.
    const bool port = (available & 0xFFFFu) == 0;
    portToggle.setToggleState(port, juce::dontSendNotification);
    channelToggle.setToggleState(!port, juce::dontSendNotification);
    if (!port)
        channelsEditor.setText(channelsText(available), false);

    nameEditor.addListener(this);
    idEditor.addListener(this);
    channelsEditor.addListener(this);
    portToggle.addListener(this);
    channelToggle.addListener(this);
    deleteButton.addListener(this);
    // This colours the editors from the initial values. The Done button is enabled later, by
    // configureTopBar, once the page has a bar.
    validate();
    setSize(400, 320);
}

EditProfilePanel::~EditProfilePanel() = default;

// Tokens are split on spaces, tabs and commas, so "00,2A 1C\t01 7F" is accepted. Each token is one
// or two hex digits after an optional 0x, with a value of at most 0x7F. The empty ID is refused
// because the constructor treats it as a new profile. id is written only on success.
bool EditProfilePanel::parseProfileId(const juce::String& text, Pk::MIDICIProfileId& id)
{
    juce::StringArray tokens;
    tokens.addTokens(text, " \t,", "");
    tokens.removeEmptyStrings();
    if (tokens.size() != Pk::MIDICIProfileId::Size)
        return false;
    Pk::MIDICIProfileId parsed;
    for (int i = 0; i < tokens.size(); ++i) {
        juce::String token = tokens[i];
        if (token.startsWithIgnoreCase("0x"))
            token = token.substring(2);
        if (token.isEmpty() || token.length() > 2 || !token.containsOnly("0123456789abcdefABCDEF"))
            return false;
        const int value = token.getHexValue32();
        if (value > 0x7F)
            return false;  // profile bytes travel as 7-bit data
        parsed.bytes[i] = static_cast<uint8_t>(value);
    }
    if (parsed.isEmpty())
        return false;
    id = parsed;
    return true;
}

// Tokens are split on commas only, so "1 2" is a single token and fails. For example "1, 10" gives
// channels 0 and 9. A token equal to MIDICIChannels::Port is kept as it is. Empty text yields no
// channels and therefore fails.
bool EditProfilePanel::parseChannels(const juce::String& text, std::vector<uint8_t>& channels)
{
    juce::StringArray tokens;
    tokens.addTokens(text, ",", "");
    channels.clear();
    for (const juce::String& token : tokens) {
        int value = 0;
        if (!parseNumber(token, value))
            return false;
        if (value >= 1 && value <= 16)
            channels.push_back(static_cast<uint8_t>(value - 1));
        else if (value == Pk::MIDICIChannels::Port)
            channels.push_back(Pk::MIDICIChannels::Port);
        else
            return false;
    }
    return !channels.empty();
}

// This is the inverse of parseChannels: channel 0…15 shows as 1…16, and any higher channel shows
// as uppercase hex with a 0x prefix.
juce::String EditProfilePanel::channelsText(uint32_t mask)
{
    juce::StringArray parts;
    Pk::MIDICIChannels::forEach(mask, [&parts](uint8_t channel) {
        parts.add(channel < 16 ? juce::String(channel + 1) : "0x" + juce::String::toHexString(channel).toUpperCase());
    });
    return parts.joinIntoString(", ");
}

bool EditProfilePanel::isNameValid() const
{
    return nameEditor.getText().trim().isNotEmpty();
}

bool EditProfilePanel::isIdValid() const
{
    Pk::MIDICIProfileId id;
    return parseProfileId(idEditor.getText(), id);
}

bool EditProfilePanel::isChannelsValid() const
{
    // While the port is chosen the channel text is ignored, so leftover invalid text does not
    // block Done.
    if (!channelToggle.getToggleState())
        return true;
    std::vector<uint8_t> channels;
    return parseChannels(channelsEditor.getText(), channels);
}

void EditProfilePanel::validate()
{
    // The channel editor is enabled or disabled before marking, so markValidity sees its current
    // state.
    channelsEditor.setEnabled(channelToggle.getToggleState());
    markValidity(nameEditor, isNameValid());
    markValidity(idEditor, isIdValid());
    markValidity(channelsEditor, isChannelsValid());
    // Done is slot 1 of the page's top bar. Before the panel sits on a page there is no bar, and
    // only the editors are marked.
    if (ToolbarSubWindowContent* page = getPage())
        if (KeloButton* done = page->getTopBar().getButton(1))
            done->setEnabled(isAllValid());
}

bool EditProfilePanel::apply()
{
    // The device is checked again here because it may have been removed since the page opened. The
    // ID is parsed again because isAllValid only reports success, not the parsed value.
    Pk::MIDI2Device* local = RemoteRecords::existing(device);
    Pk::MIDICIProfileId id;
    std::vector<uint8_t> channels;
    if (!local || !isAllValid() || !parseProfileId(idEditor.getText(), id))
        return false;
    // parseChannels cannot fail at this point, because isAllValid already passed with the channel
    // toggle on.
    if (channelToggle.getToggleState())
        parseChannels(channelsEditor.getText(), channels);
    else
        channels.push_back(Pk::MIDICIChannels::Port);
    Pk::MIDICIProfileList& list = local->identity().profiles();
    // The old entry is removed before adding, so a changed ID replaces the profile instead of
    // duplicating it. Each channel's enabled state comes from oldEnabled: a channel that stays
    // keeps its state, and a new one starts disabled.
    list.remove(editedId);
    Pk::MIDICIProfileList::StatePtr state;
    for (uint8_t channel : channels)
        state = list.addOrUpdate(id, channel, (oldEnabled & Pk::MIDICIChannels::bit(channel)) != 0);
    // The name goes onto the state returned by the last addOrUpdate. channels always holds at
    // least one entry here.
    if (state)
        state->setName(Kelo::KString(nameEditor.getText().trim().toRawUTF8()));
    closeSelf();
    return true;
}

void EditProfilePanel::deleteProfile()
{
    if (Pk::MIDI2Device* local = RemoteRecords::existing(device))
        local->identity().profiles().remove(editedId);
    closeSelf();
}

void EditProfilePanel::buttonClicked(juce::Button* button)
{
    if (button == &deleteButton) {
        // The confirmation is asynchronous. The SafePointer drops the answer if the page was
        // destroyed in the meantime.
        juce::Component::SafePointer<EditProfilePanel> self(this);
        KMessageBox::confirm(deleteQuestion, [self](int result) {
            if (self != nullptr && result == KMessageBox::Yes)
                self->deleteProfile();
        });
        return;
    }
    // Any other button is one of the two toggles. Revalidating updates the channel editor's
    // enabled state and the Done button.
    validate();
}

void EditProfilePanel::configureTopBar(TopBarPanel& bar)
{
    bar.setButton(0, "Cancel");
    bar.setButton(1, "Done");
    if (KeloButton* done = bar.getButton(1))
        done->setEnabled(isAllValid());
}

void EditProfilePanel::topBarButtonClicked(int slot)
{
    // An invalid apply() returns false and leaves the page open.
    if (slot == 1)
        apply();
    else if (slot == 0)
        closeSelf();
}

void EditProfilePanel::closeSelf()
{
    if (ToolbarSubWindowContent* page = getPage())
        page->closePage();
}

void EditProfilePanel::layout()
{
    const int pageWidth = getWidth();
    // Content is at most 400 wide and is centred once the page is wider than 415. For example,
    // width 600 gives left 100, and width 300 gives content width 285 at left 10.
    const int contentWidth = juce::jmax(0, juce::jmin(pageWidth - 15, 400));
    const int left = pageWidth > 415 ? (pageWidth - contentWidth) / 2 : 10;
    int y = 0;
    auto place = [&](juce::Component& c, bool indent, bool gap, int height) {
        const int x = left + (indent ? 20 : 0);
        c.setBounds(x, y, juce::jmax(0, contentWidth - (indent ? 20 : 0)), height);
        y += height + (gap ? 10 : 0);
    };
    place(nameLabel, false, false, 24);
    place(nameEditor, false, true, 24);
    place(idLabel, false, false, 24);
    place(idEditor, false, false, 24);
    place(idInfo, false, false, 24);
    place(channelsLabel, false, false, 24);
    place(portToggle, false, false, 24);
    place(channelToggle, false, false, 24);
    place(channelsEditor, true, false, 24);
    place(channelsInfo, true, true, 24);
    place(deleteButton, false, false, 30);
    // The panel's height follows its content plus a 10-pixel bottom margin. Comparing first keeps
    // setSize from running on every layout pass.
    if (getHeight() != y + 10)
        setSize(getWidth(), y + 10);
}

}  // namespace KeloUI
