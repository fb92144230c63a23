/*
 * Implements the page that shows or edits one Property Exchange resource of a device, plus a
 * read-only page for that resource's ResourceList entry. The page names its device by MUID in a
 * snapshot and rereads the record through RemoteRecords whenever data changes. For a remote device
 * without a cached value, it starts a Get through the local device's property exchange handler.
 * Handler and factory callbacks only queue Notices under noticesLock or set atomic flags and then
 * trigger an async update. handleAsyncUpdate applies them on the message thread and drops notices
 * that belong to other or earlier requests. Editable resources of own devices are parsed as JSON
 * and written back through apply().
 */
#include "ui/EditResourcePanel.h"

#include <cstring>
#include <string>

#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "ui/EditDiscoveryPanel.h"
#include "ui/KMessageBox.h"
#include "ui/KeloLookAndFeel.h"
#include "ui/RootWindowController.h"
#include "ui/TopBarPanel.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

using Data = Pk::MIDICIPropertyExchangeData;
using Handler = Pk::MIDICIPropertyExchangeHandler;

namespace {

juce::String toJuce(const Kelo::KString& text)
{
    return juce::String::fromUTF8(text.c_str());
}

/** A JSON value as shown in an editor: indented by 2, one line per member. */
juce::String jsonText(const Kelo::KVar& value)
{
    // Line endings are reduced to "\n", so the editor and splitIntoPages see single newlines.
    return toJuce(value.toText()).replace("\r\n", "\n");
}

Kelo::KString toK(const juce::String& text)
{
    return Kelo::KString(text.toRawUTF8());
}

juce::Font dataFont()
{
    return KeloFonts::make(juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain);
}

void setupToggle(KeloOutlineToggleButton& toggle)
{
    toggle.setEnabled(false);  // they only show the flags
    toggle.setSize(1, 20);
    // The width is derived from the button text. showFlags calls this again after changing
    // canSet's text.
    toggle.setSize(toggle.getTextWidth(14), 20);
}

}  // namespace

EditResourcePanel::EditResourcePanel(const RemoteDeviceSnapshot& shown, Pk::MIDI2Device* localDevice,
                                     const juce::String& name)
    : SubWindowContentPanel("editResource", shown.own ? "Edit Resource" : "Display Resource"),
      device(shown),
      local(localDevice),
      resource(name),
      editable(shown.own && name != Pk::MIDICIResource::ResourceList),
      nameEditor("resourceName"),
      listLabel("listLabel", "ResourceList"),
      listArrow("details_icon_light.svg"),
      canGet("canGet"),
      canSet("canSet:none"),
      canSubscribe("canSubscribe"),
      dataEditor("resourceData"),
      deleteButton("Delete"),
      sizeLabel("dataSize", juce::String()),
      pageLabel("dataPage", juce::String()),
      previousPage("<"),
      nextPage(">")
{
    nameEditor.setText(name, false);
    nameEditor.setReadOnly(true);
    nameEditor.setTextToShowWhenEmpty("Resource Name", juce::Colours::grey);
    addAndMakeVisible(nameEditor);

    // The link to the ResourceList entry appears only on read-only pages, and never on the
    // ResourceList page itself.
    const bool showListLink = !editable && name != Pk::MIDICIResource::ResourceList;
    listLabel.setInterceptsMouseClicks(false, false);
    addChildComponent(listLabel);
    listArrow.setImageHeight(16);
    listArrow.setInnerMargins(4, 10, 4, 10);
    listArrow.sizeToImage();
    listArrow.setTooltip("ResourceList Entry");
    listArrow.addListener(this);
    addChildComponent(listArrow);
    listLabel.setVisible(showListLink);
    listArrow.setVisible(showListLink);

    for (KeloOutlineToggleButton* toggle : {&canGet, &canSet, &canSubscribe}) {
        setupToggle(*toggle);
        addAndMakeVisible(*toggle);
    }
    dataEditor.setMultiLine(true, false);
    dataEditor.setReturnKeyStartsNewLine(true);
    dataEditor.setScrollbarsShown(true);
    dataEditor.setFont(dataFont());
    dataEditor.setReadOnly(!editable);
    dataEditor.addListener(this);
    addChildComponent(dataEditor);
    deleteButton.addListener(this);
    addChildComponent(deleteButton);
    // DeviceInfo can be edited but not deleted, so Delete appears only on editable pages of other
    // resources.
    deleteButton.setVisible(editable && name != Pk::MIDICIResource::DeviceInfo);
    sizeLabel.setInterceptsMouseClicks(false, false);
    pageLabel.setInterceptsMouseClicks(false, false);
    pageLabel.setJustificationType(juce::Justification::centred);
    previousPage.setTooltip("Previous page");
    nextPage.setTooltip("Next page");
    for (juce::Component* c : {static_cast<juce::Component*>(&sizeLabel), static_cast<juce::Component*>(&pageLabel),
                               static_cast<juce::Component*>(&previousPage), static_cast<juce::Component*>(&nextPage)})
        addChildComponent(*c);
    previousPage.addListener(this);
    nextPage.addListener(this);

    // Without a factory, the page receives no list-change or removal notices and keeps what it
    // reads now.
    if (Pk::MIDI2Factory::exists()) {
        Pk::MIDI2Factory::getInstance()->addDataListener(this);
        Pk::MIDI2Factory::getInstance()->addListener(this);
    }

    Kelo::KVar value;
    // Once recordGone is set, the page neither rereads the record nor starts a Get.
    recordGone = !readRecord(value);
    showFlags();
    if (editable) {
        // A nullish value that is neither an object nor an array starts the editor empty, which
        // validate marks invalid. Any other value is shown as indented JSON.
        dataEditor.setText(value.isNullish() && !value.isObject() && !value.isArray() ? juce::String()
                                                                                        : jsonText(value),
                           false);
        dataEditor.setVisible(true);
        validate();
    } else {
        showContent();
        // A remote resource with no value read yet (undefined) is fetched at once. Pages of own
        // devices never start a Get.
        if (value.kind() == Kelo::KVar::KindUndefined && !device.own)
            startGet();
    }
    setSize(400, 400);
}

// The factory listeners are removed first. cancelRequest then ends any running Get, unregister
// stops handler notices (waiting for one already under way), and cancelPendingUpdate drops any
// async update queued in the meantime.
EditResourcePanel::~EditResourcePanel()
{
    if (Pk::MIDI2Factory::exists()) {
        Pk::MIDI2Factory::getInstance()->removeDataListener(this);
        Pk::MIDI2Factory::getInstance()->removeListener(this);
    }
    cancelRequest();
    unregister();
    cancelPendingUpdate();
}

bool EditResourcePanel::allowsGet() const
{
    // true is passed as the default for canGet, so a Get is allowed unless the entry's flag says
    // otherwise.
    return Data::entryFlag(entry, "canGet", true);
}

bool EditResourcePanel::readRecord(Kelo::KVar& value)
{
    // Reads both the ResourceList entry and the cached value inside withRecord. The returned
    // result is what callers treat as whether the record still exists.
    return RemoteRecords::withRecord(device.muid, device.own, [&](Pk::MIDI2DeviceInfo& record) {
        Data& data = record.properties();
        entry = data.resourceListEntry(toK(resource));
        value = data.resource(toK(resource));
    });
}

void EditResourcePanel::showFlags()
{
    canGet.setToggleState(allowsGet(), juce::dontSendNotification);
    // canSet has three display states. Full and partial both turn the toggle on, each with its own
    // text; anything else shows none. setupToggle then resizes the toggle to its new text.
    switch (Data::entryCanSet(entry)) {
    case Data::CanSetFull:
        canSet.setButtonText("canSet:full");
        canSet.setToggleState(true, juce::dontSendNotification);
        break;
    case Data::CanSetPartial:
        canSet.setButtonText("canSet:partial");
        canSet.setToggleState(true, juce::dontSendNotification);
        break;
    default:
        canSet.setButtonText("canSet:none");
        canSet.setToggleState(false, juce::dontSendNotification);
        break;
    }
    setupToggle(canSet);
    canSubscribe.setToggleState(Data::entryFlag(entry, "canSubscribe", false), juce::dontSendNotification);
    relayout();
}

void EditResourcePanel::showContent()
{
    if (editable)
        return;
    // A status text (request progress or an error) takes precedence over the cached value. pages
    // is cleared so that the next showValue sees a change and repaginates instead of keeping a
    // stale page.
    if (statusText.isNotEmpty()) {
        showDataInfo(false);
        pages.clear();
        dataEditor.setText(statusText, false);
        dataEditor.setVisible(true);
    } else if (!recordGone) {  // a page whose record went keeps what it shows
        Kelo::KVar value;
        if (!readRecord(value))
            recordGone = true;
        else if (value.kind() == Kelo::KVar::KindUndefined) {
            showDataInfo(false);
            pages.clear();
            dataEditor.setVisible(false);
        } else {
            // Any JSON value is shown as it is (an object, an array, a text, a number).
            showValue(value);
        }
    }
    updateBar();
    relayout();
}

void EditResourcePanel::showValue(const Kelo::KVar& value)
{
    const Kelo::KString readable = value.toText();
    // The byte count is the length of the compact text, while the pages split the readable,
    // indented text.
    const int size = value.toText(Kelo::KVar::Compact).length();
    std::vector<juce::String> split = splitIntoPages(readable.c_str(), wrapColumn, pageLines);
    // When the value's pages are unchanged and the data is already shown, the current page stays,
    // so a refresh does not jump back to page 1.
    const bool same = split == pages && dataEditor.isVisible() && sizeLabel.isVisible();
    sizeLabel.setText(juce::String(size) + (size == 1 ? " byte" : " bytes"), juce::dontSendNotification);
    showDataInfo(true);
    dataEditor.setVisible(true);
    if (same)
        return;  // the page being read stays
    pages = std::move(split);
    showPage(0);
}

void EditResourcePanel::showPage(int index)
{
    if (pages.empty())
        return;
    // The index is clamped, so the previous and next buttons cannot go out of range at either end.
    pageIndex = juce::jlimit(0, static_cast<int>(pages.size()) - 1, index);
    dataEditor.setText(pages[static_cast<size_t>(pageIndex)], false);
    dataEditor.moveCaretToTop(false);
    const bool paged = pages.size() > 1;
    pageLabel.setText("Page " + juce::String(pageIndex + 1) + " of " + juce::String(static_cast<int>(pages.size())),
                      juce::dontSendNotification);
    previousPage.setEnabled(pageIndex > 0);
    nextPage.setEnabled(pageIndex + 1 < static_cast<int>(pages.size()));
    // Page controls appear only when there is more than one page, and only while the size row is
    // shown.
    for (juce::Component* c : {static_cast<juce::Component*>(&pageLabel), static_cast<juce::Component*>(&previousPage),
                               static_cast<juce::Component*>(&nextPage)})
        c->setVisible(paged && sizeLabel.isVisible());
    relayout();
}

void EditResourcePanel::showDataInfo(bool shown)
{
    sizeLabel.setVisible(shown);
    const bool paged = shown && pages.size() > 1;
    pageLabel.setVisible(paged);
    previousPage.setVisible(paged);
    nextPage.setVisible(paged);
}

// Breaks text into lines at "\n" and cuts lines longer than column bytes into pieces. A new page
// starts every linesPerPage pieces. For example, with column 4 and 2 lines per page, "abcdefghij"
// gives pieces abcd, efgh and ij, and pages "abcd\nefgh" and "ij". Empty input gives one empty
// page.
std::vector<juce::String> EditResourcePanel::splitIntoPages(const char* text, int column, int linesPerPage)
{
    const size_t width = static_cast<size_t>(juce::jmax(4, column));  // room for one character of four bytes
    std::vector<juce::String> result;
    std::string page;
    int lines = 0;
    auto addLine = [&](const char* start, size_t length) {
        // A page is pushed only when the next line arrives, so a full last page is never followed
        // by an empty one.
        if (lines == linesPerPage) {
            result.push_back(juce::String::fromUTF8(page.data(), static_cast<int>(page.size())));
            page.clear();
            lines = 0;
        }
        if (lines > 0)
            page += '\n';
        page.append(start, length);
        ++lines;
    };
    const char* line = text ? text : "";
    for (;;) {
        const char* end = std::strchr(line, '\n');
        size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        // next also skips the "\n" itself, while length then drops a "\r" before it, so "\r\n"
        // lines split cleanly.
        const size_t next = length + (end ? 1 : 0);
        if (length > 0 && line[length - 1] == '\r')
            --length;
        const char* piece = line;
        // The loop body runs at least once, so an empty line still counts as one line of the page.
        do {
            size_t take = length;
            // The cut moves back over UTF-8 continuation bytes (10xxxxxx), so a multi-byte
            // character stays whole. If every byte back to the start is a continuation byte, the
            // full width is taken.
            if (take > width) {
                take = width;
                while (take > 0 && (static_cast<unsigned char>(piece[take]) & 0xC0) == 0x80)
                    --take;  // not inside a character
                if (take == 0)
                    take = width;
            }
            addLine(piece, take);
            piece += take;
            length -= take;
        } while (length > 0);
        if (!end)
            break;
        line += next;
    }
    result.push_back(juce::String::fromUTF8(page.data(), static_cast<int>(page.size())));
    return result;
}

void EditResourcePanel::updateBar()
{
    TopBarPanel* bar = getTopBar();
    if (!bar)
        return;
    // The spinner shows while a request runs. Refresh (slot 2) is enabled while the record exists
    // and either a Get is allowed or a status text is shown.
    bar->setSpinnerVisible(!request.isNull());
    if (!editable)
        if (KeloButton* refresh = bar->getButton(2))
            refresh->setEnabled(!recordGone && (allowsGet() || statusText.isNotEmpty()));
}

bool EditResourcePanel::startGet()
{
    // Returns false when the page is editable, a request is already running, the record is gone,
    // canGet is off, or the local device no longer exists.
    if (editable || !request.isNull() || recordGone || !allowsGet())
        return false;
    Pk::MIDI2Device* localDevice = RemoteRecords::existing(local);
    if (!localDevice)
        return false;
    Handler& handler = localDevice->propertyExchangeHandler();
    // Registration is kept across requests. It is renewed only when the device's handler differs
    // from the one the page registered with.
    if (registeredWith != &handler) {
        unregister();
        handler.addRequestListener(this);
        registeredWith = &handler;
    }
    {
        // requestFrom takes the next serial under the lock that post() uses. Every notice posted
        // before this point therefore carries a smaller serial and is skipped by
        // handleAsyncUpdate.
        std::lock_guard<std::mutex> guard(noticesLock);
        requestFrom = nextSerial;
    }
    Handler::RequestHandle started;
    // The Get targets the remote record found by MUID. When no such record exists, the page marks
    // it gone and started stays null.
    if (!RemoteRecords::with(device.muid, [&](Pk::MIDI2DeviceInfo& record) {
            started = handler.startGetProperty(&record, toK(resource));
        })) {
        recordGone = true;
    }
    // A null handle means nothing started. showContent then shows the current state without a
    // status text.
    if (started.isNull()) {
        showContent();
        return false;
    }
    request = started;
    statusText = "Get " + resource + "...";
    showContent();
    return true;
}

void EditResourcePanel::cancelRequest()
{
    // Notices already queued may say that the request has ended.
    handleUpdateNowIfNeeded();
    // With no request running there is nothing to cancel, and any error text stays shown.
    if (request.isNull())
        return;
    // The request may end on another thread right now; by handle, the cancel
    // then does nothing, even when its slot already holds a newer request.
    const Handler::RequestHandle running = request;
    // request is cleared before the cancel call, so notices handled later find no matching
    // request.
    request = {};
    if (Pk::MIDI2Device* localDevice = RemoteRecords::existing(local))
        localDevice->propertyExchangeHandler().cancelRequest(running);
    // Clearing statusText lets showContent return to the cached value.
    statusText.clear();
    showContent();
}

void EditResourcePanel::unregister()
{
    if (!registeredWith)
        return;
    // Waits for a notice under way on another thread; none comes afterwards.
    if (RemoteRecords::existing(local) && &local->propertyExchangeHandler() == registeredWith)
        registeredWith->removeRequestListener(this);
    // registeredWith is cleared even when the device is gone, so a later startGet registers again.
    registeredWith = nullptr;
}

EditResourcePanel::Notice EditResourcePanel::notice(Notice::Kind kind, Slot* slot)
{
    Notice n;
    n.kind = kind;
    n.slot = slot;
    return n;
}

void EditResourcePanel::post(Notice n)
{
    {
        std::lock_guard<std::mutex> guard(noticesLock);
        // Serials increase under the same lock that startGet uses for requestFrom, which puts
        // notices and request starts in one order.
        n.serial = nextSerial++;
        notices.push_back(std::move(n));
    }
    // Several notices can be queued before the message thread runs; handleAsyncUpdate takes them
    // all in one pass.
    triggerAsyncUpdate();
}

void EditResourcePanel::headerReceived(Handler*, const Kelo::KString& name, const Kelo::KVar& header, Slot* slot)
{
    // The handler callbacks touch no widget. They copy what the page needs into a Notice and post
    // it for the message thread.
    Notice n = notice(Notice::Header, slot);
    n.resource = name;
    n.header = header;
    post(std::move(n));
}

void EditResourcePanel::chunkReceived(Handler*, const Kelo::KString& name, int number, int count, Slot* slot)
{
    Notice n = notice(Notice::Chunk, slot);
    n.resource = name;
    n.a = number;
    n.b = count;
    post(std::move(n));
}

void EditResourcePanel::getReplyReceived(Handler*, const Kelo::KString& name, const Kelo::KVar&, Slot* slot)
{
    Notice n = notice(Notice::Done, slot);
    n.resource = name;
    post(std::move(n));
}

void EditResourcePanel::getReplyError(Handler*, const Kelo::KString& name, int status, const Kelo::KString& message,
                                      const Kelo::KVar&, Slot* slot)
{
    Notice n = notice(Notice::ReplyError, slot);
    n.resource = name;
    n.a = status;
    n.message = message;
    post(std::move(n));
}

void EditResourcePanel::requestError(Handler*, int role, int status, const Kelo::KString& message, Slot* slot)
{
    Notice n = notice(Notice::Error, slot);
    n.a = status;
    n.b = role;
    n.message = message;
    post(std::move(n));
}

void EditResourcePanel::requestFailed(Handler*, int role, int reason, Slot* slot)
{
    Notice n = notice(Notice::Failed, slot);
    // For a failure, a holds the reason and b the role. timedOutText takes them in the opposite
    // order.
    n.a = reason;
    n.b = role;
    post(std::move(n));
}

void EditResourcePanel::resourceListChanged(Data& data)
{
    // Only changes to this device's data, matched by both MUID and own flag, set the flag.
    // handleAsyncUpdate reads and clears the flag with exchange.
    if (data.ownerMUID() == device.muid && data.isOwn() == device.own) {
        dataChanged = true;
        triggerAsyncUpdate();
    }
}

void EditResourcePanel::remoteDeviceRemoved(Pk::MIDI2DeviceInfo* remote)
{
    // Pages of own devices ignore remote removals, even with an equal MUID.
    if (!device.own && remote->muid() == device.muid) {
        removalSeen = true;
        triggerAsyncUpdate();
    }
}

juce::String EditResourcePanel::errorStatusText(int status, const juce::String& message)
{
    // For example, status 404 with the message "Not Found" gives "ERROR: 404 Not Found", and
    // without a message it gives "ERROR: status 404 received.".
    if (message.isEmpty())
        return "ERROR: status " + juce::String(status) + " received.";
    return "ERROR: " + juce::String(status) + " " + message;
}

juce::String EditResourcePanel::terminatedText(int status, const juce::String& message)
{
    // A Notify from the remote device ends a request with 144 or 408; every
    // other end was decided here.
    const bool remote = status == Handler::StatusTerminate || status == Handler::StatusTimeout;
    // Any status other than the two remote ones is reported as ended by "us".
    juce::String text = "ERROR: request terminated by " + juce::String(remote ? "remote side" : "us") +
                        " with status " + juce::String(status);
    if (message.isNotEmpty())
        text << ": " << message;
    return text;
}

juce::String EditResourcePanel::timedOutText(int role, int reason)
{
    const char* reasons[] = {nullptr, "Timeout sending inquiry", "Timeout sending reply",
                             "Timeout waiting for full reply", "Timeout waiting for reply"};
    juce::String text = "ERROR: request timed out ";
    text << (role == Handler::RoleInitiator ? "here" : "on remote side");
    // reason 1…4 indexes the table. For example, reason 3 with the initiator role gives "ERROR:
    // request timed out here: Timeout waiting for full reply."; other reasons add no detail.
    if (reason >= 1 && reason <= 4)
        text << ": " << reasons[reason];
    return text + ".";
}

void EditResourcePanel::handleAsyncUpdate()
{
    std::vector<Notice> work;
    {
        std::lock_guard<std::mutex> guard(noticesLock);
        // The whole queue is taken under the lock and handled without it, so callbacks posting
        // meanwhile never wait on widget work.
        work.swap(notices);
    }
    bool refresh = dataChanged.exchange(false);
    if (removalSeen.exchange(false)) {
        // The handler ends the record's requests itself; the page keeps what it shows.
        recordGone = true;
        refresh = true;
    }
    // Each notice is matched by slot and serial. Once Done, ReplyError, Error or Failed clears
    // request, every later notice in the same batch is skipped.
    for (const Notice& n : work) {
        if (request.isNull() || n.slot != request.slot || n.serial < requestFrom)
            continue;  // another request's, or from before this one started
        switch (n.kind) {
        case Notice::Header:
            // Header and chunk notices append progress lines to the status text, which showContent
            // puts into the data editor.
            statusText << "\nHeader:\n" << jsonText(n.header);
            break;
        case Notice::Chunk:
            statusText << "\nreceived chunk " << n.a;
            if (n.b > 0)
                statusText << " of " << n.b;
            break;
        case Notice::Done:
            // A completed Get clears the status and forces a reread, so the fetched value replaces
            // the progress text.
            statusText.clear();
            request = {};
            refresh = true;
            break;
        case Notice::ReplyError:
            statusText = errorStatusText(n.a, toJuce(n.message));
            request = {};
            break;
        case Notice::Error:
            statusText = terminatedText(n.a, toJuce(n.message));
            request = {};
            break;
        case Notice::Failed:
            statusText = timedOutText(n.b, n.a);
            request = {};
            break;
        }
    }
    // Only read-only pages reread the record, so an editable page keeps the user's text.
    if (refresh && !editable && !recordGone) {
        Kelo::KVar value;
        if (!readRecord(value))
            recordGone = true;  // the page keeps its last content
        showFlags();
    }
    // showContent runs only when something happened, so an empty wake-up redraws nothing.
    if (!work.empty() || refresh)
        showContent();
}

bool EditResourcePanel::apply(juce::String* shownError)
{
    auto refuse = [shownError](const char* text) {
        if (shownError)
            *shownError = text;
        KMessageBox::showError(text);
        return false;
    };
    // Checks run in order: editable, non-empty text, JSON parse, then the array rule. Empty text
    // returns false without a message, because validate has already marked it. The other refusals
    // show an error and copy it into shownError when one is given.
    if (!editable)
        return false;
    validate();
    const juce::String text = dataEditor.getText().trim();
    if (text.isEmpty())
        return false;
    Kelo::KVar value;
    if (value.parse(toK(text)).failed()) {
        return refuse("Error parsing the JSON resource data.");
    }
    const bool listResource = Data::isListResource(toK(resource));
    // List resources need a JSON array, and other resources must not hold one.
    if (value.isArray() && !listResource) {
        return refuse("JSON arrays are only allowed in List Resources.");
    }
    if (listResource && !value.isArray()) {
        return refuse("List Resources require a JSON array.");
    }
    // The local device is looked up by MUID again. If it is gone, nothing is written and the page
    // stays open.
    Pk::MIDI2Device* localDevice = RemoteRecords::localDevice(device.muid);
    if (!localDevice)
        return false;
    localDevice->identity().properties().setResource(toK(resource), value);
    closeSelf();
    return true;
}

void EditResourcePanel::deleteResource()
{
    // The page closes even when the device no longer exists.
    if (Pk::MIDI2Device* localDevice = RemoteRecords::localDevice(device.muid))
        localDevice->identity().properties().removeResource(toK(resource));
    closeSelf();
}

void EditResourcePanel::validate()
{
    if (!editable)
        return;
    const bool dark = KeloLookAndFeel::exists() && KeloLookAndFeel::getInstance().isDarkMode();
    const juce::Colour invalid = dark ? EditDiscoveryPanel::invalidDark : EditDiscoveryPanel::invalidLight;
    // Only non-blank text is required here. Full JSON and array checks wait for apply, which
    // reports them in a message box.
    const bool nameOk = nameEditor.getText().trim().isNotEmpty();
    const bool dataOk = dataEditor.getText().trim().isNotEmpty();
    for (auto [editor, ok] : {std::pair<KeloTextEditor*, bool>{&nameEditor, nameOk}, {&dataEditor, dataOk}}) {
        if (ok)
            editor->removeColour(juce::TextEditor::backgroundColourId);
        else
            editor->setColour(juce::TextEditor::backgroundColourId, invalid);
        editor->repaint();
    }
    // Done is slot 1; it exists only on editable pages.
    if (TopBarPanel* bar = getTopBar())
        if (KeloButton* done = bar->getButton(1))
            done->setEnabled(nameOk && dataOk);
}

void EditResourcePanel::buttonClicked(juce::Button* button)
{
    if (button == &listArrow) {
        // The entry page opens with the entry last read from the record and slides in from the
        // right.
        if (getPage() && getPage()->getController())
            getPage()->getController()->push(new EditResourceListPanel(entry), RootWindowController::FromRight);
    } else if (button == &previousPage) {
        showPage(pageIndex - 1);
    } else if (button == &nextPage) {
        showPage(pageIndex + 1);
    } else if (button == &deleteButton) {
        // As on the profile page, the answer is dropped if the page was destroyed while asking.
        juce::Component::SafePointer<EditResourcePanel> self(this);
        KMessageBox::confirm(deleteQuestion, [self](int result) {
            if (self != nullptr && result == KMessageBox::Yes)
                self->deleteResource();
        });
    }
}

void EditResourcePanel::configureTopBar(TopBarPanel& bar)
{
    if (editable) {
        bar.setButton(0, "Cancel");
        bar.setButton(1, "Done");
        validate();
    } else {
        // Read-only pages put Refresh in slot 2 and leave slot 1 empty, which is why validate and
        // updateBar address the slots by number.
        bar.setButton(0, "Back");
        bar.setButton(2, "Refresh");
    }
    updateBar();
}

void EditResourcePanel::topBarButtonClicked(int slot)
{
    if (slot == 0) {
        // Back or Cancel ends any running Get before closing the page.
        cancelRequest();
        closeSelf();
    } else if (slot == 1 && editable) {
        apply();
    } else if (slot == 2 && !editable) {
        // Refresh is ignored while a Get is running.
        if (request.isNull())
            startGet();
    }
}

void EditResourcePanel::closeSelf()
{
    if (ToolbarSubWindowContent* page = getPage())
        page->closePage();
}

void EditResourcePanel::layout()
{
    const int width = getWidth();
    // The rows sit at fixed positions: the name at y 10 (at most 200 wide), the flag toggles at y
    // 39, and the data from y 64 down to the Delete button, all with 10-pixel margins.
    nameEditor.setBounds(10, 10, juce::jmax(0, juce::jmin(width - 20, 200)), 24);
    if (listArrow.isVisible()) {
        const int arrowX = width - 10 - listArrow.getWidth();
        listArrow.setTopLeftPosition(arrowX, 10 + (24 - listArrow.getHeight()) / 2);
        const int labelWidth = KeloFonts::stringWidth(listLabel.getFont(), listLabel.getText()) + 6;
        listLabel.setBounds(arrowX - labelWidth, 10, labelWidth, 24);
    }
    int x = 10;
    bool fits = true;
    for (KeloOutlineToggleButton* toggle : {&canGet, &canSet, &canSubscribe}) {
        // Once a toggle does not fit, it and every toggle after it are hidden, so the row never
        // wraps.
        fits = fits && x + toggle->getWidth() <= width - 10;
        toggle->setVisible(fits);
        toggle->setTopLeftPosition(x, 39);
        x += toggle->getWidth() + 5;
    }
    int bottom = getHeight() - 10;
    if (deleteButton.isVisible()) {
        const int buttonWidth = juce::jmin(200, width - 20);
        // Delete is centred, at most 200 wide, above the bottom margin. The data area ends 10
        // pixels above it.
        deleteButton.setBounds(width > 220 ? (width - buttonWidth) / 2 : 10, bottom - 30, buttonWidth, 30);
        bottom -= 40;
    }
    int top = 64;
    if (sizeLabel.isVisible()) {
        // The size at the left, the page controls at the right of one row above the data.
        const int labelWidth = KeloFonts::stringWidth(sizeLabel.getFont(), sizeLabel.getText()) + 10;
        sizeLabel.setBounds(10, top, juce::jmin(labelWidth, juce::jmax(0, width - 20)), 24);
        if (nextPage.isVisible()) {
            const int pageWidth = KeloFonts::stringWidth(pageLabel.getFont(), pageLabel.getText()) + 12;
            nextPage.setBounds(width - 10 - 30, top + 2, 30, 20);
            pageLabel.setBounds(nextPage.getX() - pageWidth, top, pageWidth, 24);
            previousPage.setBounds(pageLabel.getX() - 30, top + 2, 30, 20);
        }
        // The size row takes 28 pixels, 24 plus a gap, above the data.
        top += 28;
    }
    dataEditor.setBounds(10, top, juce::jmax(0, width - 20), juce::jmax(0, bottom - top));
}

// ---------------------------------------------------------------- EditResourceListPanel

EditResourceListPanel::EditResourceListPanel(const Kelo::KVar& listEntry)
    : SubWindowContentPanel("resourceListEntry", "ResourceList Entry"),
      entry(listEntry),
      nameEditor("resourceName"),
      entryEditor("entryData")
{
    // The entry is shown read-only: its name in the top editor and, only when the entry is a JSON
    // object, its full text below.
    nameEditor.setReadOnly(true);
    nameEditor.setTextToShowWhenEmpty("Resource Name", juce::Colours::grey);
    nameEditor.setText(toJuce(Data::entryName(entry)), false);
    entryEditor.setMultiLine(true, false);
    entryEditor.setReadOnly(true);
    entryEditor.setFont(dataFont());
    entryEditor.setText(entry.isObject() ? jsonText(entry) : juce::String(), false);
    addAndMakeVisible(nameEditor);
    addChildComponent(entryEditor);
    entryEditor.setVisible(entry.isObject());
    setSize(400, 300);
}

void EditResourceListPanel::layout()
{
    const int width = getWidth();
    nameEditor.setBounds(10, 10, width > 220 ? 200 : juce::jmax(0, width - 20), 24);
    // The entry editor fills the page below the name row with 10-pixel margins.
    entryEditor.setBounds(10, 39, juce::jmax(0, width - 20), juce::jmax(0, getHeight() - 49));
}

}  // namespace KeloUI
