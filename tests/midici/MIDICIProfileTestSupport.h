// Helpers for the Profile Configuration tests on internal port pairs: profile
// messages written byte by byte from the published layout, and a fixture with
// a quiet local device ("Dev", hears "BtoA", sends to "AtoB") whose profile
// handler advertises Profile Configuration, and a scripted remote device that
// the local device knows.
#pragma once

#include <string>
#include <vector>

#include "MIDI2DeviceTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "midici/MIDICIProfileHandler.h"
#include "midici/MIDICIText.h"

/** A profile ID: 7E 01 02 <b3> 01 (a standard profile), or the five bytes given. */
inline Bytes profileBytes(uint8_t b3) { return {0x7E, 0x01, 0x02, b3, 0x01}; }
inline Pk::MIDICIProfileId profileId(const Bytes& b) { return Pk::MIDICIProfileId(b[0], b[1], b[2], b[3], b[4]); }
inline Pk::MIDICIProfileId profileId(uint8_t b3) { return profileId(profileBytes(b3)); }

/** F0 7E <channel> 0D <type> <version> <source> <destination> <body> F7. */
inline Bytes profileMessage(uint8_t type, uint8_t channel, uint32_t source, uint32_t destination, const Bytes& body,
                            uint8_t version = 0x01)
{
    Bytes message = ScriptedResponder::ciMessage(type, version, source, destination, body);
    message[2] = channel;
    return message;
}

/** Body of a Reply to Profile Inquiry: E (2 bytes), E IDs, D (2 bytes), D IDs. */
inline Bytes replyBody(const std::vector<Bytes>& enabled, const std::vector<Bytes>& disabled)
{
    Bytes body = {static_cast<uint8_t>(enabled.size() & 0x7F), static_cast<uint8_t>(enabled.size() >> 7)};
    for (const Bytes& id : enabled)
        body.insert(body.end(), id.begin(), id.end());
    body.push_back(static_cast<uint8_t>(disabled.size() & 0x7F));
    body.push_back(static_cast<uint8_t>(disabled.size() >> 7));
    for (const Bytes& id : disabled)
        body.insert(body.end(), id.begin(), id.end());
    return body;
}

inline std::string muidText(uint32_t muid) { return Pk::muidToText(muid).c_str(); }

class ProfileFixture : public MIDI2DeviceFixture {
protected:
    void SetUp() override
    {
        MIDI2DeviceFixture::SetUp();
        remote = &addResponder();
        device = addQuietDevice("Dev", "BtoA", "AtoB");
        device->profileHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
        ASSERT_TRUE(remote->send(ScriptedResponder::ciMessage(0x70, 0x01, TestMUID::Remote, TestMUID::Broadcast,
                                                              identityBody(9))));
        ASSERT_NE(factory->findRemote(TestMUID::Remote), nullptr);
        own = device->getMUID();
        remote->clear();
        log.clear();
    }

    Pk::MIDICIProfileList& ownList() { return device->identity().profiles(); }
    Pk::MIDICIProfileList& remoteList() { return factory->findRemote(TestMUID::Remote)->profiles(); }
    Pk::MIDICIProfileHandler& handler() { return device->profileHandler(); }

    /** Lets the handler send a queued inquiry (to the scripted remote) on the stepped clock. */
    void inquire(Kelo::KTestClock& clock, uint8_t channel)
    {
        handler().inquireProfiles(TestMUID::Remote, channel);
        clock.advance(Pk::MIDICIProfileHandler::TimerFirstDelayMs);
    }

    Pk::MIDI2Device* device = nullptr;
    ScriptedResponder* remote = nullptr;
    uint32_t own = 0;
};
