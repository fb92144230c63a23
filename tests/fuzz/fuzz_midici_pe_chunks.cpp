// Fuzz target for the Property Exchange chunk receive path of a running local
// device that plays both roles: the input is read as a stream of chunks from a
// remote device known to the factory (type, request ID, chunk count and number,
// header and payload, each field taken from the input), mixed with Get requests
// of the device itself so that replies find requests to belong to. Every
// request is cancelled at the end of each input, so slots never pile up.
//
// Record layout (all from the input): selector, request ID, count, number,
// header length, payload length (one byte each), then the header and payload
// bytes. Selector bit 7 starts a Get of the device first; bits 0 to 3 pick the
// type; bit 4 sets a channel device ID instead of 0x7F.
#include <cstdint>
#include <cstring>
#include <vector>

#include "midici/MIDICIWire.h"
#include "tests/support/StartedDeviceRig.h"

using namespace Pk;

namespace {

constexpr muid_t KnownRemote = 0x0101C305;
const uint8_t Types[] = {0x34, 0x35, 0x36, 0x37, 0x3F, 0x30, 0x31, 0x35, 0x37, 0x3F, 0x35, 0x36, 0x34, 0x3F, 0x37, 0x35};

struct Rig : StartedDeviceRig {
    Rig() : StartedDeviceRig("FuzzPE", "fuzz", false)
    {
        device->setIsInitiator(true);
        device->propertyExchangeHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
        Kelo::KVar list;
        list.parse(R"([{"resource":"X-Notes","canSet":"full"},{"resource":"X-Big","canSet":"partial"}])");
        device->identity().properties().setResource("ResourceList", list);
        device->identity().properties().setResource("X-Notes", Kelo::KVar("notes"));
        addKnownRemote();
    }

    void addKnownRemote()
    {
        DiscoveryData data;
        data.manufacturer = 0x410000;
        data.categories = 0x08;
        data.receiveSize = 256;
        MIDI2Factory* factory = MIDI2Factory::getInstance();
        factory->storeRemoteDiscoveryData(factory->createRemote(KnownRemote), data);
    }
};

void append14(std::vector<uint8_t>& m, int value)
{
    m.push_back(static_cast<uint8_t>(value & 0x7F));
    m.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size > 1 << 16)
        return 0;
    MIDI2Factory* factory = MIDI2Factory::getInstance();
    if (rig.device->isStopped())
        rig.device->start(true);
    if (!factory->hasRemote(KnownRemote))
        rig.addKnownRemote();
    MIDICIPropertyExchangeHandler& pe = rig.device->propertyExchangeHandler();
    const muid_t own = rig.device->getMUID();

    size_t at = 0;
    while (at + 6 <= size) {
        const uint8_t selector = data[at], requestID = data[at + 1] & 0x7F;
        const int count = data[at + 2] & 0x7F, number = data[at + 3] & 0x7F;
        const size_t headerLength = data[at + 4], payloadLength = data[at + 5];
        at += 6;
        const size_t available = size - at;
        const size_t h = headerLength < available ? headerLength : available;
        const size_t d = payloadLength < available - h ? payloadLength : available - h;
        if (selector & 0x80)
            pe.getPropertyByMUID(KnownRemote, (selector & 0x40) ? "ResourceList" : "X-Data");
        std::vector<uint8_t> m = {0xF0, 0x7E, static_cast<uint8_t>((selector & 0x10) ? 0x03 : 0x7F), 0x0D,
                                  Types[selector & 0x0F], 0x01};
        for (muid_t muid : {KnownRemote, own})
            for (int i = 0; i < 4; ++i)
                m.push_back(static_cast<uint8_t>((muid >> (7 * i)) & 0x7F));
        m.push_back(requestID);
        append14(m, static_cast<int>(h));
        for (size_t i = 0; i < h; ++i)
            m.push_back(data[at + i] & 0x7F);
        append14(m, count);
        append14(m, number);
        append14(m, static_cast<int>(d));
        for (size_t i = 0; i < d; ++i)
            m.push_back(data[at + h + i] & 0x7F);
        m.push_back(0xF7);
        if ((selector & 0x20) && m.size() > 16)
            m.resize(m.size() - 1 - (requestID % 8));  // cut short
        at += h + d;
        rig.device->processMIDIMessage(MIDICIMessage(m.data(), static_cast<int>(m.size())), rig.input);
    }
    pe.cancelAllRequests();
    return 0;
}
