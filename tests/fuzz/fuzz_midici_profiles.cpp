// Fuzz target for the profile receive path: a known remote device sends profile
// messages with random content to a running local device whose profile handler
// advertises Profile Configuration and holds a few own profiles, with a
// port-wide inquiry to that remote open so that replies are taken.
//
// Input: byte 0 picks the type (0x20 to 0x25, 0x2F), byte 1 is the channel
// byte (any value), byte 2 the message version; the rest is the body between
// the addresses and the closing 0xF7. AddressSanitizer catches any read past
// the message; the remote's list is bounded by the list itself.
#include <cstdint>
#include <vector>

#include "midici/MIDICIWire.h"
#include "midici/MIDICIProfileHandler.h"
#include "tests/support/StartedDeviceRig.h"

using namespace Pk;

namespace {

/** The known remote device: MUID groups 05 06 07 08. */
constexpr muid_t KnownRemote = 0x0101C305;
constexpr uint8_t Types[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x2F};

struct Rig : StartedDeviceRig {
    Rig() : StartedDeviceRig("FuzzProfiles", "fuzz", true)
    {
        device->profileHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
        MIDICIProfileList& own = device->identity().profiles();
        own.addOrUpdate(MIDICIProfileId(0x7E, 0x01, 0x02, 0x01, 0x01), 0x7F, true);
        own.addOrUpdate(MIDICIProfileId(0x7E, 0x01, 0x02, 0x02, 0x01), 0x00, false);
        own.addOrUpdate(MIDICIProfileId(0x00, 0x21, 0x09, 0x10, 0x20), 0x05, true);
        addKnownRemote();
    }

    void addKnownRemote()
    {
        DiscoveryData data;
        data.manufacturer = 0x410000;
        data.receiveSize = 512;
        MIDI2Factory* factory = MIDI2Factory::getInstance();
        factory->storeRemoteDiscoveryData(factory->createRemote(KnownRemote), data);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 3 || size > 1 << 16)
        return 0;
    MIDI2Factory* factory = MIDI2Factory::getInstance();
    if (!factory->hasRemote(KnownRemote))
        rig.addKnownRemote();
    MIDICIProfileHandler& handler = rig.device->profileHandler();
    if (handler.outstandingInquiries().empty())
        handler.inquireProfiles(KnownRemote, 0x7F);

    const muid_t own = rig.device->getMUID();
    std::vector<uint8_t> message = {0xF0, 0x7E, static_cast<uint8_t>(data[1] & 0x7F), 0x0D,
                                    Types[data[0] % sizeof(Types)], static_cast<uint8_t>(data[2] & 0x7F)};
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<uint8_t>((KnownRemote >> (7 * i)) & 0x7F));
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<uint8_t>((own >> (7 * i)) & 0x7F));
    message.insert(message.end(), data + 3, data + size);
    message.push_back(0xF7);
    rig.device->processMIDIMessage(MIDICIMessage(message.data(), static_cast<int>(message.size())), rig.input);
    return 0;
}
