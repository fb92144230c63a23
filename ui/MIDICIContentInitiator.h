// The main view of the program: logo, title and settings button; the local MUID
// with "new MUID" and "discover"; the line naming the chosen MIDI input/output
// pair (a click opens the port page); the body with the discovered devices; and
// at the bottom the resizable traffic log with "clear" and "hex".
//
// MIDICIContentBase is the view without a role: widgets, layout, the traffic
// log, the port line and the port page. MIDICIContentInitiator owns the local
// MIDI-CI device of type Myself, gives it the Initiator role and its identity,
// and connects it to the stored ports.
//
// Threads: the view lives on the message thread. The traffic monitors, the
// engine master's message handler and the error-message callback run on
// whatever thread carries the data or logs; they only append to the log (which
// queues lines from other threads). Device notifications arrive on the "MIDI2"
// timer thread and the MIDI delivery thread; they set a flag and trigger an
// asynchronous update, and the status is refreshed on the message thread.
//
// The implementation is split: MIDICIContentInitiator.cpp (construction, start
// sequence, user actions, status), MIDICIContentInitiatorLayout.cpp (layout)
// and MIDICIContentInitiatorLog.cpp (traffic log texts).
#pragma once

#include <atomic>

#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "foundation/log/KLog.h"
#include "midi/MidiManagerListeners.h"
#include "midici/MIDI2Device.h"
#include "ui/KContentPanel.h"
#include "ui/KImageButton.h"
#include "ui/KImageComponent.h"
#include "ui/KLogWindow.h"
#include "ui/KeloButton.h"
#include "ui/KeloButtonPropertyComponent.h"
#include "ui/KeloLabel.h"
#include "ui/EditDiscoveryPanel.h"
#include "ui/KeloVerticalScrollbox.h"
#include "ui/LayoutLine.h"
#include "ui/MIDICISettings.h"
#include "ui/RemoteDeviceComponent.h"
#include "ui/SelectMIDIPairPanel.h"
#include "ui/UiTextDump.h"
#include "ui/ResizeGrip.h"

namespace KeloUI {

class MIDICIContentBase : public KContentPanel,
                          public Kelo::ErrorMessageCallback,
                          public juce::ComponentListener,
                          public KeloButtonPropertyComponent::Listener,
                          public SelectMIDIPairPanel::Listener,
                          public MIDICISettings::Listener,
                          public Pk::MIDI2Device::Listener {
public:
    static constexpr const char* portsSection = "Tessarin";
    static constexpr const char* inputKey = "MIDI-IN";
    static constexpr const char* outputKey = "MIDI-OUT";
    static constexpr const char* showHexKey = "ShowHex";
    static constexpr const char* logHeightKey = "LogWindowHeight";
    static constexpr const char* noPortsText = "click here to select MIDI ports...";
    static constexpr const char* initializingText = "initializing...";

    /** Where the layout puts the children, for a view of width × height. */
    struct Layout {
        juce::Rectangle<int> logo, settings, title, topLine;
        juce::Rectangle<int> status, newMUID, discover, portLine, middleLine;
        juce::Rectangle<int> body, grip, clear, hex, log;
        int topAreaHeight = 0;
    };
    /** Sizes of the children that the layout does not choose itself. */
    struct LayoutInput {
        int width = 0, height = 0;
        juce::Rectangle<int> logoSize, settingsSize;
        int newMUIDWidth = 0, discoverWidth = 0, clearWidth = 0, hexWidth = 0;
        int buttonHeight = 20;
        /** The size the log grip holds (the user's choice). */
        int logHeight = 150;
    };
    static Layout computeLayout(const LayoutInput& in);

    MIDICIContentBase();
    ~MIDICIContentBase() override;

    // --- Traffic log texts (any thread; MIDICIContentInitiatorLog.cpp) ----------------------
    /**
     * The text without the leading prefixes "MIDI2: ", "MIDI 2.0 ", then
     * "'<device>' " and "'<device>': " (each removed when present, in this order).
     */
    static Kelo::KString stripLogPrefixes(const Kelo::KString& text, const Kelo::KString& devicePrefix,
                                          const Kelo::KString& devicePrefixColon);
    /** "RX: " or "TX: " and the bytes in hex; empty for messages of 3 bytes or fewer. */
    static Kelo::KString hexLine(const uint8_t* bytes, int length, bool incoming);
    /**
     * The port line: "initializing..." without a device, "click here to select
     * MIDI ports..." without both ports, else the common part of the two names
     * (or both joined by " / ") and, unless open, the state in brackets.
     */
    static Kelo::KString portLineText(bool hasDevice, const Kelo::KString& inputName,
                                      const Kelo::KString& outputName, int state, bool enabled);

    /** Appends one line to the log, the prefixes removed. Any thread. */
    void logText(const Kelo::KString& text);
    /** A message seen by a traffic monitor; logged in hex while the show-hex flag is on. Any thread. */
    void logTraffic(const Pk::MidiPacket& packet, bool incoming);
    /** The device name whose prefixes are removed from log lines. */
    void setLogDeviceName(const Kelo::KString& name);

    bool isShowHex() const { return showHex.load(); }
    /** Sets the flag and the toggle, and stores "ShowHex". Message thread. */
    void setShowHex(bool on);

    Pk::MIDI2Device* getDevice() const { return device; }
    /** The port page, opened over the view with the device's current ports selected. */
    SelectMIDIPairPanel* openPortPage();
    /** Carries out the status refresh now (message thread). */
    void refreshStatus();
    /** Asks for a status refresh on the next asynchronous update. Any thread. */
    void requestStatusRefresh();

    // Children, for the window and the tests.
    KLogWindow& getLog() { return trafficLog; }
    ResizeGrip& getLogGrip() { return logGrip; }
    KeloButton& getNewMUIDButton() { return newMUIDButton; }
    KeloButton& getDiscoverButton() { return discoverButton; }
    KeloButton& getClearButton() { return clearButton; }
    KeloOutlineToggleButton& getHexToggle() { return hexToggle; }
    SubPanelPropertyComponent& getPortLine() { return portLine; }
    KeloLabel& getStatusLabel() { return status; }
    KImageButton& getSettingsButton() { return settingsButton; }
    KeloVerticalScrollbox& getBody() { return body; }
    RemoteDeviceComponent& getDeviceList() { return *deviceList; }
    /** Pushes the "Discovery Info" page of the local device (editable); null without a device. */
    EditDiscoveryPanel* openLocalDiscoveryInfo();
    /** The settings page when it is on the page stack, else null. */
    MIDICISettings* findSettingsPage();

    // --- KContentPanel -----------------------------------------------------------------------
    void prepareWindow() override;
    bool initialise(const Kelo::KString& commandLine, float scale) override;
    void closing() override;
    void performCommand(int commandId) override;
    void layout() override;
    void handleAsyncUpdate() override;
    void showMessage(const Kelo::KString& text, int level) override;
    void settingsApplied() override;

    // Kelo::ErrorMessageCallback (any thread).
    void errorMessage(int kind, const Kelo::KString& text) override;
    // juce::ComponentListener: the log was resized.
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    // KeloButtonPropertyComponent::Listener: the port line was clicked.
    void propertyButtonClicked(KeloButtonPropertyComponent& row) override;
    // juce::Button::Listener (through KContentPanel).
    void buttonClicked(juce::Button* button) override;
    // SelectMIDIPairPanel::Listener.
    void midiPairChosen(Pk::MIDIAlias* input, Pk::MIDIAlias* output) override;
    // MIDI2Device::Listener ("MIDI2" timer thread or MIDI delivery thread).
    void deviceChanged(Pk::MIDI2Device* changed) override;
    void muidInvalidated(Pk::MIDI2Device* changed, Pk::muid_t muid, bool wasOwn) override;
    // MIDICISettings::Listener: the page closed; the auto-inquire settings go to the device.
    void settingsClosed() override;

protected:
    /** The user's "discover" and "new MUID". */
    virtual void discover(bool withNewMUID);
    /** Registers the traffic monitors with the MIDI manager. */
    void startTrafficMonitors();
    void stopTrafficMonitors();
    /** Writes the view's texts to the file KELO_UI_TEXT_DUMP names, when it names one. */
    void startTextDump();
    /** Reads "AutoInquireProfiles" and "AutoInquireResources" into the device's handlers. */
    void readAutoInquire();

    /** Reads "ShowHex" from the settings into the flag and the toggle. Message thread. */
    void readShowHex();

    /** The local device; owned by the MIDI2Factory. Message thread. */
    Pk::MIDI2Device* device = nullptr;

private:
    /** One direction of the MIDI manager's traffic monitor. */
    class TrafficMonitor : public Pk::MIDIMessageListener {
    public:
        TrafficMonitor(MIDICIContentBase& owner, bool incoming) : view(owner), isIncoming(incoming) {}
        void processMessage(Pk::MIDIAlias*, const Pk::MidiPacket& packet, int&) override
        {
            view.logTraffic(packet, isIncoming);
        }

    private:
        MIDICIContentBase& view;
        bool isIncoming;
    };

    KImageComponent logo;
    KImageButton settingsButton;
    KeloLabel title;
    LayoutLine topLine, middleLine;
    KeloLabel status;
    KeloButton newMUIDButton, discoverButton;
    SubPanelPropertyComponent portLine;
    KeloVerticalScrollbox body;
    std::unique_ptr<RemoteDeviceComponent> deviceList;
    /**
     * Made while the mouse moves over the window and dropped when it leaves or
     * rests there for tooltipRestMs: the tooltip window watches the mouse on a
     * timer, which would otherwise wake the program several times a second
     * while nobody uses it.
     */
    std::unique_ptr<juce::TooltipWindow> tooltips;
    static constexpr int tooltipRestMs = 5000;
    /** Mouse events of the view and all its children; its timer ends a rest. */
    struct TooltipFollower : juce::MouseListener, juce::Timer {
        explicit TooltipFollower(MIDICIContentBase& owner) : view(owner) {}
        void mouseEnter(const juce::MouseEvent& event) override { mouseMoved(); }
        void mouseMove(const juce::MouseEvent& event) override { mouseMoved(); }
        void mouseExit(const juce::MouseEvent& event) override;
        void timerCallback() override;
        void mouseMoved();
        MIDICIContentBase& view;
    } tooltipFollower{*this};
    /** A click on the status line opens the local device's "Discovery Info" page. */
    struct StatusClick : juce::MouseListener {
        explicit StatusClick(MIDICIContentBase& owner) : view(owner) {}
        void mouseUp(const juce::MouseEvent& event) override
        {
            if (event.mouseWasClicked())
                view.openLocalDiscoveryInfo();
        }
        MIDICIContentBase& view;
    } statusClick{*this};
    KeloButton clearButton;
    KeloOutlineToggleButton hexToggle;
    KLogWindow trafficLog;
    ResizeGrip logGrip;
    UiTextDump textDump;

    /** The MIDI manager's notices about ports (unplugged, set to pending) go to the log. */
    class PortNotices : public Pk::MidiManagerDeviceControlListener {
    public:
        explicit PortNotices(MIDICIContentBase& owner) : view(owner) {}
        void portNotice(int, int, const Kelo::KString& text) override { view.logText(text); }

    private:
        MIDICIContentBase& view;
    };

    TrafficMonitor incomingMonitor{*this, true};
    TrafficMonitor outgoingMonitor{*this, false};
    PortNotices portNotices{*this};
    std::atomic<bool> monitorsRegistered{false};
    std::atomic<bool> showHex{false};
    std::atomic<bool> statusPending{false};
    /** Set while the engine master hands its lines to showMessage (it is an error-message callback too). */
    std::atomic<bool> masterForwardsLines{false};

    mutable Kelo::KMutex prefixLock;  // guards the two prefixes
    Kelo::KString devicePrefix, devicePrefixColon;
};

class MIDICIContentInitiator : public MIDICIContentBase {
public:
    static constexpr const char* deviceSuffix = " Initiator";

    MIDICIContentInitiator();
    ~MIDICIContentInitiator() override;

    /** The local device's name: the host name up to its first "." followed by " Initiator". */
    static Kelo::KString deviceNameForHost(const Kelo::KString& hostName);
    /** Writes the program's identity into the device (settings may override size, streams and cache time). */
    static void applyIdentity(Pk::MIDI2Device& device);

    /** The base start, then the start sequence of the local device. */
    void run() override;
    void closing() override;

private:
    /** Finds the local device of type Myself, or creates it named after the host. */
    Pk::MIDI2Device* obtainDevice();
    void configureInitiator(Pk::MIDI2Device& localDevice);
};

}  // namespace KeloUI
