// Fuzz target for the handling of complete Property Exchange bodies: the input
// is split at its first 0x00 byte into a JSON header and a body, which arrive as
// a Set Property Data inquiry, a Get Property Data inquiry and the reply to a
// Get of the device itself, from a remote device known to the factory (bodies
// longer than one chunk come in several). The own resources the Sets may create
// are bounded by the handler; they are reset now and then.
#include <cstdint>
#include <vector>

#include "midici/MIDICIWire.h"
#include "tests/support/StartedDeviceRig.h"

using namespace Pk;

namespace {

constexpr muid_t KnownRemote = 0x0101C305;
constexpr size_t ChunkPayload = 4000;

struct Rig : StartedDeviceRig {
    Rig() : StartedDeviceRig("FuzzPEBody", "fuzz", false)
    {
        device->setIsInitiator(true);
        device->propertyExchangeHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
        resetResources();
        addKnownRemote();
    }

    void resetResources()
    {
        Kelo::KVar resources;
        resources.parse(R"({"ResourceList":[{"resource":"X-Notes","canSet":"full"},{"resource":"X-Data","canSet":"full"}],)"
                        R"("X-Notes":"notes","DeviceInfo":{}})");
        device->identity().properties().replaceAll(resources);
    }

    void addKnownRemote()
    {
        DiscoveryData data;
        data.manufacturer = 0x410000;
        data.categories = 0x08;
        data.receiveSize = 4096;
        MIDI2Factory* factory = MIDI2Factory::getInstance();
        factory->storeRemoteDiscoveryData(factory->createRemote(KnownRemote), data);
    }

    /** The header and body as one message of type, in chunks of ChunkPayload body bytes. */
    void send(uint8_t type, uint8_t requestID, const std::vector<uint8_t>& header, const std::vector<uint8_t>& body)
    {
        const muid_t own = device->getMUID();
        const size_t count = body.empty() ? 1 : (body.size() + ChunkPayload - 1) / ChunkPayload;
        for (size_t n = 1; n <= count; ++n) {
            std::vector<uint8_t> m = {0xF0, 0x7E, 0x7F, 0x0D, type, 0x01};
            for (muid_t muid : {KnownRemote, own})
                for (int i = 0; i < 4; ++i)
                    m.push_back(static_cast<uint8_t>((muid >> (7 * i)) & 0x7F));
            m.push_back(requestID);
            const std::vector<uint8_t> none;
            const std::vector<uint8_t>& h = n == 1 ? header : none;
            add14(m, h.size());
            m.insert(m.end(), h.begin(), h.end());
            add14(m, count);
            add14(m, n);
            size_t from = (n - 1) * ChunkPayload, length = std::min(ChunkPayload, body.size() - from);
            add14(m, length);
            m.insert(m.end(), body.begin() + static_cast<long>(from), body.begin() + static_cast<long>(from + length));
            m.push_back(0xF7);
            device->processMIDIMessage(MIDICIMessage(m.data(), static_cast<int>(m.size())), input);
        }
    }

    static void add14(std::vector<uint8_t>& m, size_t value)
    {
        m.push_back(static_cast<uint8_t>(value & 0x7F));
        m.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
    }

    int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size > 1 << 18)
        return 0;
    if (rig.device->isStopped())
        rig.device->start(true);
    if (!MIDI2Factory::getInstance()->hasRemote(KnownRemote))
        rig.addKnownRemote();
    std::vector<uint8_t> header, body;
    size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    for (size_t i = 0; i < split && i < 16383; ++i)
        header.push_back(data[i] & 0x7F);
    for (size_t i = split + 1; i < size; ++i)
        body.push_back(data[i] & 0x7F);

    MIDICIPropertyExchangeHandler& pe = rig.device->propertyExchangeHandler();
    rig.send(0x36, 1, header, body);
    rig.send(0x34, 2, header, {});
    pe.getPropertyByMUID(KnownRemote, "X-Data");
    rig.send(0x35, 1, header, body);
    pe.cancelAllRequests();
    if (++rig.runs % 1000 == 0)
        rig.resetResources();
    return 0;
}
