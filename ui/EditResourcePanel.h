// The resource page and the "ResourceList Entry" page.
//
// EditResourcePanel shows one resource of a device: its name, the capability
// flags of its "ResourceList" entry and its data. For a remote device (display
// mode) the page fetches the resource with a Get when it opens without data
// and on "Refresh", and shows the request's progress (header, each chunk) and
// how it ended (data, an error status with its message, a termination, a
// time-out). "Back" or closing the page cancels a running request, which tells
// the remote device (Notify). For one of the program's own devices (edit mode)
// the data are edited and checked, stored on "Done" and deleted on "Delete".
//
// The page keeps copies of what it shows and names its device by MUID (and
// its local device by pointer, checked with the factory before each use).
// Request notices arrive on the MIDI delivery and "MIDI2" timer threads: they
// are queued under a small lock and the queue is worked on the message thread.
// A page destroyed while its request runs unregisters first, then cancels.
//
// Fetched data are shown with their size ("262144 bytes") and in pages: lines
// longer than wrapColumn bytes are broken (a JSON body often is one line, and
// the text editor lays out no word longer than 65535 characters), and a page
// holds at most pageLines lines, so that showing a large body stays quick.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "midici/MIDI2Factory.h"
#include "midici/MIDICIPropertyExchangeHandler.h"
#include "ui/KImageButton.h"
#include "ui/KeloButton.h"
#include "ui/KeloLabel.h"
#include "ui/KeloTextEditor.h"
#include "ui/RemoteDeviceSnapshot.h"
#include "ui/SubWindowContent.h"

namespace Pk {
class MIDI2Device;
}

namespace KeloUI {

class EditResourcePanel : public SubWindowContentPanel,
                          private juce::AsyncUpdater,
                          private juce::Button::Listener,
                          private juce::TextEditor::Listener,
                          private Pk::MIDICIPropertyExchangeData::Listener,
                          private Pk::MIDICIPropertyExchangeHandler::RequestListener,
                          private Pk::MIDI2Factory::Listener {
public:
    static constexpr const char* deleteQuestion = "Are you sure you want to delete this Resource?";
    /** Display mode: longer lines are broken after this many bytes (at a character's start). */
    static constexpr int wrapColumn = 128;
    /** Display mode: lines per page. */
    static constexpr int pageLines = 256;

    /** The page of a resource of device; local is the device whose handler fetches it. */
    EditResourcePanel(const RemoteDeviceSnapshot& device, Pk::MIDI2Device* local, const juce::String& resource);
    ~EditResourcePanel() override;

    bool isEditable() const { return editable; }
    const juce::String& getResource() const { return resource; }
    bool isRequestRunning() const { return !request.isNull(); }
    /** The progress or error text; empty when none. */
    const juce::String& getStatusText() const { return statusText; }
    KeloTextEditor& getDataEditor() { return dataEditor; }
    KeloOutlineToggleButton& getCanGet() { return canGet; }
    KeloOutlineToggleButton& getCanSet() { return canSet; }
    KeloOutlineToggleButton& getCanSubscribe() { return canSubscribe; }
    KeloButton& getDeleteButton() { return deleteButton; }
    KImageButton& getListArrow() { return listArrow; }
    /** Display mode: the size of the shown data as compact JSON ("N bytes"), and the page controls. */
    KeloLabel& getSizeLabel() { return sizeLabel; }
    KeloLabel& getPageLabel() { return pageLabel; }
    KeloButton& getPreviousPageButton() { return previousPage; }
    KeloButton& getNextPageButton() { return nextPage; }
    int getPageCount() const { return static_cast<int>(pages.size()); }
    int getPageIndex() const { return pageIndex; }
    /** Display mode: shows page index (0 …) of the data. */
    void showPage(int index);

    /**
     * UTF-8 text as pages of at most linesPerPage lines ("\r\n" read as "\n"); a
     * line longer than column bytes is broken before a character's start. The
     * pages joined with "\n" give the text with the breaks added. At least one page.
     */
    static std::vector<juce::String> splitIntoPages(const char* text, int column, int linesPerPage);

    /** Starts a Get (display mode); false when it cannot be started. */
    bool startGet();
    /** Cancels the running request (a Notify tells the remote device). */
    void cancelRequest();
    /** Works on the queued notices now (message thread). */
    void updateNow() { handleUpdateNowIfNeeded(); }

    /** Edit mode: checks and stores the data text and closes the page; false (error box) otherwise. */
    bool apply(juce::String* shownError = nullptr);
    /** Edit mode: removes the resource and closes the page (after the confirmation). */
    void deleteResource();

    /** The texts of the ends of a request. */
    static juce::String errorStatusText(int status, const juce::String& message);
    static juce::String terminatedText(int status, const juce::String& message);
    static juce::String timedOutText(int role, int reason);

    void configureTopBar(TopBarPanel& bar) override;
    void topBarButtonClicked(int slot) override;
    void layout() override;

private:
    struct Notice {
        enum Kind { Header, Chunk, Done, ReplyError, Error, Failed } kind = Header;
        Pk::MIDICIPropertyExchangeHandler::PERequest* slot = nullptr;
        uint64_t serial = 0;
        Kelo::KString resource;
        Kelo::KVar header;
        int a = 0, b = 0;
        Kelo::KString message;
    };

    RemoteDeviceSnapshot device;
    Pk::MIDI2Device* local;
    juce::String resource;
    bool editable;
    Kelo::KVar entry;
    juce::String statusText;
    Pk::MIDICIPropertyExchangeHandler* registeredWith = nullptr;
    // The running request by handle: a cancel after it ended elsewhere leaves a newer request in its slot alone.
    Pk::MIDICIPropertyExchangeHandler::RequestHandle request;
    uint64_t requestFrom = 0;  // notices older than the request's start are not its own
    bool recordGone = false;

    std::mutex noticesLock;
    std::vector<Notice> notices;
    uint64_t nextSerial = 0;
    std::atomic<bool> dataChanged{false};
    std::atomic<bool> removalSeen{false};

    KeloTextEditor nameEditor;
    KeloLabel listLabel;
    KImageButton listArrow;
    KeloOutlineToggleButton canGet, canSet, canSubscribe;
    KeloTextEditor dataEditor;
    KeloButton deleteButton;
    KeloLabel sizeLabel, pageLabel;
    KeloButton previousPage, nextPage;
    std::vector<juce::String> pages;  // display mode: the shown data
    int pageIndex = 0;

    bool allowsGet() const;
    /** Reads the entry and the stored value from the record; false when it is gone. */
    bool readRecord(Kelo::KVar& value);
    void showContent();
    /** Display mode: the value as pages with its size. */
    void showValue(const Kelo::KVar& value);
    void showDataInfo(bool shown);
    void showFlags();
    void updateBar();
    void validate();
    void unregister();
    void closeSelf();
    static Notice notice(Notice::Kind kind, Pk::MIDICIPropertyExchangeHandler::PERequest* slot);
    void post(Notice n);

    void handleAsyncUpdate() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor&) override { validate(); }
    // MIDICIPropertyExchangeData::Listener (any thread)
    void resourceListChanged(Pk::MIDICIPropertyExchangeData& data) override;
    void deviceInfoChanged(Pk::MIDICIPropertyExchangeData& data) override { resourceListChanged(data); }
    /** True once the device's record is gone: the page keeps its content, no new Get starts. */
public:
    bool isRecordGone() const { return recordGone; }

private:
    // MIDI2Factory::Listener ("MIDI2" timer thread): only the MUID of a removed record is read.
    void remoteDeviceRemoved(Pk::MIDI2DeviceInfo* remote) override;
    // RequestListener (MIDI delivery and "MIDI2" timer threads)
    using Handler = Pk::MIDICIPropertyExchangeHandler;
    using Slot = Pk::MIDICIPropertyExchangeHandler::PERequest;
    void headerReceived(Handler*, const Kelo::KString& resource, const Kelo::KVar& header, Slot* slot) override;
    void chunkReceived(Handler*, const Kelo::KString& resource, int number, int count, Slot* slot) override;
    void getReplyReceived(Handler*, const Kelo::KString& resource, const Kelo::KVar& body, Slot* slot) override;
    void getReplyError(Handler*, const Kelo::KString& resource, int status, const Kelo::KString& message,
                       const Kelo::KVar& replyHeader, Slot* slot) override;
    void requestError(Handler*, int role, int status, const Kelo::KString& message, Slot* slot) override;
    void requestFailed(Handler*, int role, int reason, Slot* slot) override;
};

/** The "ResourceList Entry" page: the entry of one resource, read-only. */
class EditResourceListPanel : public SubWindowContentPanel {
public:
    explicit EditResourceListPanel(const Kelo::KVar& entry);
    KeloTextEditor& getNameEditor() { return nameEditor; }
    KeloTextEditor& getEntryEditor() { return entryEditor; }
    void layout() override;

private:
    Kelo::KVar entry;
    KeloTextEditor nameEditor, entryEditor;
};

}  // namespace KeloUI
