// CliEvents: what the engine tells a command while it waits: replies to
// Discovery, NAKs, profile replies and reports, and the steps of Property
// Exchange requests. The listeners run on engine threads; each records under
// the recorder's own mutex and then wakes the command's waiter.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cli/CliWaiter.h"
#include "midici/MIDI2Device.h"

namespace KeloCli {

class CliEvents : public Pk::MIDI2Device::Listener,
                  public Pk::MIDICIProfileHandler::Listener,
                  public Pk::MIDICIPropertyExchangeHandler::RequestListener {
public:
    explicit CliEvents(CliWaiter& waiter) : waiter(waiter) {}

    /** The end of one Property Exchange request. */
    struct RequestEnd {
        bool ended = false;
        bool ok = false;
        int status = 0;
        std::string message;
        std::vector<uint8_t> body;  // Get: the body as it arrived
    };
    /** A profile report: the profile and channel, and whether it is now enabled. */
    struct Report {
        Pk::muid_t muid = 0;
        Pk::MIDICIProfileId id;
        uint8_t channel = 0;
        bool enabled = false;
    };
    /** Progress of a body: chunk number and count of the latest chunk. */
    struct Progress {
        int chunk = 0;
        int count = 0;
    };

    /** Replies to Discovery, in order of arrival (each MUID once). */
    std::vector<Pk::muid_t> repliedMUIDs() const;
    int replyCount() const { return replies.load(); }
    bool nakFrom(Pk::muid_t muid) const;
    /** Whether the port-wide reply to Profile Inquiry from muid has come. */
    bool profileInquiryAnswered(Pk::muid_t muid) const;
    /** How many replies to Profile Inquiry for single channels came from muid so far. */
    int channelRepliesFrom(Pk::muid_t muid) const;
    std::vector<Report> reports() const;
    /**
     * Watches the next request for resource (call it before starting the
     * request: on internal ports the reply can come before the start returns).
     * Its end is recorded in end().
     */
    void watchResource(const Kelo::KString& resource);
    RequestEnd end() const;
    /**
     * The watched request's body going out (sending: the chunks of its own
     * inquiry) or coming in (the reply's chunks): kept apart, so that the
     * one-chunk reply to a long Set does not stand for the Set's progress.
     */
    Progress progress(bool sending = false) const;
    /** A chunk of the watched request's own message went out (any thread). */
    void chunkSent(int chunkNumber, int chunkCount);

    // MIDI2Device::Listener
    void remoteDeviceDiscovered(Pk::MIDI2Device*, Pk::MIDI2DeviceInfo* remote, bool isNew, bool isReply) override;
    void nakReceived(Pk::MIDI2Device*, Pk::muid_t source) override;
    void deviceChanged(Pk::MIDI2Device*) override { waiter.notify(); }
    // MIDICIProfileHandler::Listener
    void inquiryReplyReceived(Pk::MIDICIProfileHandler&, Pk::muid_t muid, uint8_t channel) override;
    void reportReceived(Pk::MIDICIProfileHandler&, Pk::muid_t muid, Pk::MIDICIProfileState& state,
                        uint8_t channel) override;
    // MIDICIPropertyExchangeHandler::RequestListener
    void chunkReceived(Pk::MIDICIPropertyExchangeHandler*, const Kelo::KString&, int chunkNumber, int chunkCount,
                       Pk::MIDICIPropertyExchangeHandler::PERequest* slot) override;
    void getReplyBytes(Pk::MIDICIPropertyExchangeHandler*, const Kelo::KString&, const std::vector<uint8_t>& body,
                       Pk::MIDICIPropertyExchangeHandler::PERequest* slot) override;
    void getReplyReceived(Pk::MIDICIPropertyExchangeHandler*, const Kelo::KString&, const Kelo::KVar&,
                          Pk::MIDICIPropertyExchangeHandler::PERequest* slot) override;
    void getReplyError(Pk::MIDICIPropertyExchangeHandler*, const Kelo::KString&, int status,
                       const Kelo::KString& message, const Kelo::KVar&,
                       Pk::MIDICIPropertyExchangeHandler::PERequest* slot) override;
    void setReplyOK(Pk::MIDICIPropertyExchangeHandler*, const Kelo::KString&,
                    Pk::MIDICIPropertyExchangeHandler::PERequest* slot) override;
    void setReplyError(Pk::MIDICIPropertyExchangeHandler*, const Kelo::KString&, int status,
                       const Kelo::KString& message, const Kelo::KVar&,
                       Pk::MIDICIPropertyExchangeHandler::PERequest* slot) override;
    void requestError(Pk::MIDICIPropertyExchangeHandler*, int role, int status, const Kelo::KString& message,
                      Pk::MIDICIPropertyExchangeHandler::PERequest* slot) override;
    void requestFailed(Pk::MIDICIPropertyExchangeHandler*, int role, int reason,
                       Pk::MIDICIPropertyExchangeHandler::PERequest* slot) override;

private:
    Kelo::KString watchedIf(Pk::MIDICIPropertyExchangeHandler::PERequest* slot) const;
    /** Records the end of the watched request; false for other resources. */
    bool finish(const Kelo::KString& resource, bool ok, int status, const std::string& text);

    CliWaiter& waiter;
    mutable std::mutex mutex;
    std::vector<Pk::muid_t> replied;
    std::vector<Pk::muid_t> naks;
    std::vector<Pk::muid_t> profileAnswers;
    std::vector<Pk::muid_t> channelAnswers;  // one entry per channel reply
    std::vector<Report> reportList;
    Kelo::KString watched;
    std::vector<uint8_t> pendingBody;
    RequestEnd requestEnd;
    Progress received;
    Progress sent;
    std::atomic<int> replies{0};
};

}  // namespace KeloCli
