// MIDI 1.0 <-> MIDI 2.0 channel voice translation.
#include "midici/MIDI2Translator.h"

#include <cstring>

#include "foundation/core/KTime.h"
#include "midici/MIDI2PacketSysEx.h"

namespace Pk {

namespace {

/** The translator whose output this thread is handing on, if any. */
thread_local const MIDI2Translator* emittingTranslator = nullptr;

// The message type in bits 31 to 28 of word 0 for MIDI 2.0 channel voice packets; wordCount gives
// this type two words.
constexpr uint32_t ChannelVoiceType = 0x4;

// Status nibbles shared by both directions. The registered and assignable controllers exist only
// on the packet side and become RPN or NRPN control sequences in MIDI 1.0.
enum Opcode : uint8_t {
    RegisteredController = 0x2,
    AssignableController = 0x3,
    NoteOff = 0x8,
    NoteOn = 0x9,
    PolyPressure = 0xA,
    ControlChange = 0xB,
    ProgramChange = 0xC,
    ChannelPressure = 0xD,
    PitchBend = 0xE
};

// The MIDI 1.0 controller numbers whose values are remembered per channel, to build Program Change
// banks and parameter controllers.
enum Controller : uint8_t {
    BankSelectMSB = 0,
    DataEntryMSB = 6,
    BankSelectLSB = 32,
    DataEntryLSB = 38,
    NRPNLSB = 98,
    NRPNMSB = 99,
    RPNLSB = 100,
    RPNMSB = 101
};

// Builds word 0: type in bits 31 to 28, group in 27 to 24, status in 23 to 16, then byte3 and
// byte4. The group is not masked, so it must be 0 to 15.
uint32_t firstWord(int group, uint8_t status, uint8_t byte3, uint8_t byte4)
{
    return (ChannelVoiceType << 28) | (static_cast<uint32_t>(group) << 24) | (static_cast<uint32_t>(status) << 16) |
           (static_cast<uint32_t>(byte3) << 8) | byte4;
}

/** The length of a MIDI 1.0 channel voice message with this status; 0 for other statuses. */
int channelVoiceLength(uint8_t status)
{
    // Only the high nibble is looked at. System statuses (0xF) and data bytes give 0, which makes
    // packetsOf reject them.
    switch (status >> 4) {
    case 0x8: case 0x9: case 0xA: case 0xB: case 0xE: return 3;
    case 0xC: case 0xD: return 2;
    default: return 0;
    }
}

// A remembered Bank Select counts for a Program Change only within BankSelectWindowMs of its
// arrival.
bool recent(bool has, uint32_t time)
{
    return has && Kelo::msSince(time) < MIDI2Translator::BankSelectWindowMs;
}

}  // namespace

// Scales so that minimum, center and maximum land exactly, repeating the low bits above the
// center. For 127 from 7 to 16 bits: shifted is 0xFE00, repeat is 63 shifted left 3, giving 0x1F8.
// The loop ORs in 0x1F8 and then 7, giving 0xFFFF. An input of 64 gives 0x8000, and 0 gives 0.
uint32_t MIDI2Translator::scaleUp(uint32_t value, int fromBits, int toBits)
{
    const int scaleBits = toBits - fromBits;
    // Never scales down; a value whose target is not wider comes back unchanged.
    if (scaleBits <= 0)
        return value;
    uint32_t shifted = value << scaleBits;
    const uint32_t center = 1u << (fromBits - 1);
    if (value <= center)
        return shifted;
    const int repeatBits = fromBits - 1;
    uint32_t repeat = value & ((1u << repeatBits) - 1);
    if (scaleBits > repeatBits)
        repeat <<= scaleBits - repeatBits;
    else
        repeat >>= repeatBits - scaleBits;
    while (repeat != 0) {
        shifted |= repeat;
        repeat >>= repeatBits;
    }
    return shifted;
}

// Channel state and the pending returns are cleared under their own locks, one after the other,
// not as one step.
void MIDI2Translator::reset()
{
    {
        std::lock_guard<std::mutex> guard(stateLock);
        channels.fill(ChannelState{});
    }
    std::lock_guard<std::mutex> guard(returnLock);
    returns.clear();
    returnCount.store(0);
}

namespace {

bool sameMessage(const uint8_t* bytes, int count, const uint8_t* data, int length)
{
    return count == length && std::memcmp(bytes, data, static_cast<size_t>(length)) == 0;
}

}  // namespace

// Queues a MIDI 1.0 message of 1 to 3 bytes that is expected to come back. At MaximumReturns the
// oldest entry is dropped. returnCount mirrors the queue size for the lock-free check in
// takeReturn.
void MIDI2Translator::expectReturn(const uint8_t* data, int length)
{
    if (!data || length < 1 || length > 3)
        return;
    Return r{};
    std::memcpy(r.bytes, data, static_cast<size_t>(length));
    r.length = static_cast<uint8_t>(length);
    std::lock_guard<std::mutex> guard(returnLock);
    if (static_cast<int>(returns.size()) >= MaximumReturns)
        returns.pop_front();
    returns.push_back(r);
    returnCount.store(static_cast<int>(returns.size()));
}

// Searches from the newest entry and removes only the first match it finds.
void MIDI2Translator::cancelReturn(const uint8_t* data, int length)
{
    std::lock_guard<std::mutex> guard(returnLock);
    for (auto it = returns.end(); it != returns.begin();) {
        --it;
        if (sameMessage(it->bytes, it->length, data, length)) {
            returns.erase(it);
            break;
        }
    }
    returnCount.store(static_cast<int>(returns.size()));
}

// Matches the front of the queue only, so returns are taken strictly in the order they were
// expected. The relaxed read lets the common empty case skip the mutex; the queue is checked again
// under the lock.
bool MIDI2Translator::takeReturn(const uint8_t* data, int length)
{
    if (returnCount.load(std::memory_order_relaxed) == 0)
        return false;
    std::lock_guard<std::mutex> guard(returnLock);
    if (returns.empty() || !sameMessage(returns.front().bytes, returns.front().length, data, length))
        return false;
    returns.pop_front();
    returnCount.store(static_cast<int>(returns.size()));
    return true;
}

bool MIDI2Translator::isEmittingHere() const
{
    return emittingTranslator == this;
}

// Marks this translator as emitting on this thread for the duration of the send, then restores the
// previous one so that nested emits by other translators unwind correctly. While the mark is set,
// the translate calls refuse input on this translator, so its own output fed straight back is not
// translated again.
template <typename Send>
void MIDI2Translator::emit(Listener* listener, Send&& send)
{
    const MIDI2Translator* outer = emittingTranslator;
    emittingTranslator = this;
    send(listener);
    emittingTranslator = outer;
}

// Reads data[0] without checking length; translateMIDI1 has already required two bytes. The length
// must equal the status's exact length, and any data byte with bit 7 set fails, so running status
// is not accepted. With AnyGroup, packets go out on group 0.
bool MIDI2Translator::packetsOf(const uint8_t* data, int length, Packets& out)
{
    const uint8_t status = data[0];
    const int expected = channelVoiceLength(status);
    if (expected == 0 || length != expected)
        return false;
    for (int i = 1; i < length; ++i)
        if (data[i] & 0x80)
            return false;
    const int groupSetting = groupFilter.load();
    const int group = groupSetting == AnyGroup ? 0 : groupSetting;
    const uint8_t opcode = status >> 4;
    const uint8_t channel = status & 0x0F;
    const uint8_t d1 = data[1];
    const uint8_t d2 = length > 2 ? data[2] : 0;
    auto add = [&](uint32_t word0, uint32_t word1) {
        out.words[out.count][0] = word0;
        out.words[out.count][1] = word1;
        ++out.count;
    };

    switch (opcode) {
    case NoteOff:
        // The 16-bit velocity sits in the upper half of word 1, with attribute 0.
        add(firstWord(group, status, d1, 0), scaleUp(d2, 7, 16) << 16);
        return true;
    case NoteOn:
        if (d2 == 0)  // a Note On with velocity 0 is a Note Off at the default velocity
            add(firstWord(group, static_cast<uint8_t>((NoteOff << 4) | channel), d1, 0), 0x8000u << 16);
        else
            add(firstWord(group, status, d1, 0), scaleUp(d2, 7, 16) << 16);
        return true;
    case PolyPressure:
        add(firstWord(group, status, d1, 0), scaleUp(d2, 7, 32));
        return true;
    case ChannelPressure:
        add(firstWord(group, status, 0, 0), scaleUp(d1, 7, 32));
        return true;
    case PitchBend:
        // The 14-bit bend is LSB first. For example, d1 = 0 and d2 = 64 give 8192, which scales to
        // 0x80000000, the center.
        add(firstWord(group, status, 0, 0), scaleUp(static_cast<uint32_t>(d1 | (d2 << 7)), 14, 32));
        return true;
    default:
        break;
    }

    // Only Program Change and Control Change use the per-channel state, so only they take the
    // lock.
    std::lock_guard<std::mutex> guard(stateLock);
    ChannelState& c = channels[channel];
    if (opcode == ProgramChange) {
        // The options bit is set when either Bank Select byte is recent, and a missing byte counts
        // as 0. For example, a recent MSB of 1 with no LSB gives bank 0x0100. Both flags are
        // cleared, so a bank applies to one Program Change only.
        const bool msb = recent(c.hasBankMSB, c.bankMSBTime);
        const bool lsb = recent(c.hasBankLSB, c.bankLSBTime);
        const uint8_t options = (msb || lsb) ? 0x01 : 0x00;
        const uint32_t bank = (msb ? static_cast<uint32_t>(c.bankMSB) << 8 : 0u) | (lsb ? c.bankLSB : 0u);
        c.hasBankMSB = c.hasBankLSB = false;
        add(firstWord(group, status, 0, options), (static_cast<uint32_t>(d1) << 24) | bank);
        return true;
    }

    // Control Change: remembered for Bank Select and the parameter numbers, and
    // always sent on as a Control Change.
    switch (d1) {
    case BankSelectMSB:
        c.hasBankMSB = true;
        c.bankMSB = d2;
        c.bankMSBTime = Kelo::nowMs();
        break;
    case BankSelectLSB:
        c.hasBankLSB = true;
        c.bankLSB = d2;
        c.bankLSBTime = Kelo::nowMs();
        break;
    case RPNMSB:
    case NRPNMSB:
        // A new parameter number drops the pending LSB and Data Entry MSB, so pieces of an older
        // parameter cannot combine with the new one.
        c.mode = d1 == RPNMSB ? ChannelState::Registered : ChannelState::Assignable;
        c.parameterMSB = d2;
        c.hasMSB = true;
        c.hasLSB = false;
        c.hasDataMSB = false;
        break;
    case RPNLSB:
    case NRPNLSB:
        // The LSB is kept only when it belongs to the same kind (RPN or NRPN) as the last MSB.
        if ((d1 == RPNLSB && c.mode == ChannelState::Registered) ||
            (d1 == NRPNLSB && c.mode == ChannelState::Assignable)) {
            c.parameterLSB = d2;
            c.hasLSB = true;
        }
        break;
    case DataEntryMSB:
        c.dataMSB = d2;
        c.hasDataMSB = true;
        break;
    case DataEntryLSB:
        // A parameter controller is produced only on Data Entry LSB, and only once MSB, LSB and
        // Data Entry MSB are all known. The Data Entry MSB stays set, so later LSBs reuse it. The
        // Control Change below still goes out as well, so a single message can give two packets.
        if (c.mode != ChannelState::NoParameter && c.hasMSB && c.hasLSB && c.hasDataMSB) {
            const uint8_t controller = c.mode == ChannelState::Registered ? RegisteredController : AssignableController;
            add(firstWord(group, static_cast<uint8_t>((controller << 4) | channel), c.parameterMSB, c.parameterLSB),
                scaleUp(static_cast<uint32_t>((c.dataMSB << 7) | d2), 14, 32));
        }
        break;
    default:
        break;
    }
    // Every Control Change, including the Bank Select and parameter pieces, is also sent as a
    // 32-bit Control Change.
    add(firstWord(group, status, d1, 0), scaleUp(d2, 7, 32));
    return true;
}

// Messages shorter than two bytes are refused, so one-byte channel messages never pass. Each
// packet is sent as two words.
bool MIDI2Translator::translateMIDI1(const uint8_t* data, int length)
{
    if (!data || length < 2 || isEmittingHere())
        return false;
    Listener* listener = target.load();
    if (!listener)
        return false;
    Packets packets;
    if (!packetsOf(data, length, packets))
        return false;
    emit(listener, [&](Listener* l) {
        for (int i = 0; i < packets.count; ++i)
            l->sendUMP(packets.words[i], 2);
    });
    return true;
}

bool MIDI2Translator::translatePacketSysEx(const uint8_t* data, int length)
{
    if (isEmittingHere())
        return false;
    uint32_t words[MIDI2PacketSysEx::MaximumWords];
    const int count = MIDI2PacketSysEx::decode(data, length, words);
    return count > 0 && translateUMP(words, count);
}

// Accepts only two-word channel voice packets on the filtered group. Bytes 3 and 4 are cut to 7
// bits below.
bool MIDI2Translator::translateUMP(const uint32_t* words, int count)
{
    if (!words || count < 2 || isEmittingHere())
        return false;
    const uint32_t word0 = words[0];
    const uint32_t data = words[1];
    if ((word0 >> 28) != ChannelVoiceType || count != MIDI2PacketSysEx::wordCount(word0))
        return false;
    const int groupSetting = groupFilter.load();
    if (groupSetting != AnyGroup && static_cast<int>((word0 >> 24) & 0x0F) != groupSetting)
        return false;
    Listener* listener = target.load();
    if (!listener)
        return false;

    const uint8_t status = static_cast<uint8_t>(word0 >> 16);
    const uint8_t opcode = status >> 4;
    const uint8_t channel = status & 0x0F;
    const uint8_t byte3 = static_cast<uint8_t>((word0 >> 8) & 0x7F);
    const uint8_t byte4 = static_cast<uint8_t>(word0 & 0x7F);
    const uint8_t cc = static_cast<uint8_t>(0xB0 | channel);

    uint8_t messages[4][3];
    int lengths[4];
    int n = 0;
    auto add = [&](uint8_t a, uint8_t b, uint8_t c, int len) {
        messages[n][0] = a;
        messages[n][1] = b;
        messages[n][2] = c;
        lengths[n] = len;
        ++n;
    };
    // Scales down by keeping the top 7 bits of word 1: 0xFFFFFFFF gives 127, and 0x80000000 gives
    // 64.
    const uint8_t value7 = static_cast<uint8_t>(data >> 25);

    switch (opcode) {
    // Expands into four Control Changes: the parameter MSB and LSB, then Data Entry MSB from bits
    // 31 to 25 and Data Entry LSB from bits 24 to 18, the value's top 14 bits.
    case RegisteredController:
    case AssignableController: {
        const bool registered = opcode == RegisteredController;
        add(cc, registered ? RPNMSB : NRPNMSB, byte3, 3);
        add(cc, registered ? RPNLSB : NRPNLSB, byte4, 3);
        add(cc, DataEntryMSB, value7, 3);
        add(cc, DataEntryLSB, static_cast<uint8_t>((data >> 18) & 0x7F), 3);
        break;
    }
    case NoteOff:
    case NoteOn: {
        uint8_t velocity = static_cast<uint8_t>(data >> 25);
        if (opcode == NoteOn && velocity == 0)  // 0 would read as a Note Off in MIDI 1.0
            velocity = 1;
        add(status, byte3, velocity, 3);
        break;
    }
    case PolyPressure:
    case ControlChange:
        add(status, byte3, value7, 3);
        break;
    case ChannelPressure:
        add(status, value7, 0, 2);
        break;
    case ProgramChange:
        // Options bit 0 puts the two Bank Select messages, from bits 14 to 8 and 6 to 0 of word 1,
        // ahead of the Program Change.
        if (word0 & 0x01) {
            add(cc, BankSelectMSB, static_cast<uint8_t>((data >> 8) & 0x7F), 3);
            add(cc, BankSelectLSB, static_cast<uint8_t>(data & 0x7F), 3);
        }
        add(status, static_cast<uint8_t>((data >> 24) & 0x7F), 0, 2);
        break;
    case PitchBend:
        // LSB from bits 24 to 18 and MSB from bits 31 to 25; for example, 0x80000000 gives LSB 0
        // and MSB 64.
        add(status, static_cast<uint8_t>((data >> 18) & 0x7F), value7, 3);
        break;
    // Any other opcode sends nothing and reports false.
    default:
        return false;
    }
    emit(listener, [&](Listener* l) {
        for (int i = 0; i < n; ++i)
            l->sendMIDI1(messages[i], lengths[i]);
    });
    return true;
}

}  // namespace Pk
