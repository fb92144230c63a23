// Test helpers for the MIDI-CI tests: a capture of the log lines, the MUIDs used
// throughout with their wire bytes written out, and byte-vector helpers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log/KLog.h"
#include "midici/MIDICIWire.h"

using Bytes = std::vector<uint8_t>;

/** MUIDs with easy-to-read 7-bit groups (least significant group first on the wire). */
namespace TestMUID {
constexpr uint32_t Own = 0x088CD111;      // groups 11 22 33 44
constexpr uint32_t Remote = 0x0101C305;   // groups 05 06 07 08
constexpr uint32_t Other = 0x0080C101;    // groups 01 02 03 04
constexpr uint32_t Broadcast = 0x0FFFFFFF;  // groups 7F 7F 7F 7F
}  // namespace TestMUID

#define OWN_MUID_BYTES 0x11, 0x22, 0x33, 0x44
#define REMOTE_MUID_BYTES 0x05, 0x06, 0x07, 0x08
#define OTHER_MUID_BYTES 0x01, 0x02, 0x03, 0x04
#define BROADCAST_BYTES 0x7F, 0x7F, 0x7F, 0x7F

/** Concatenation of byte groups, for messages written out piece by piece. */
inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Pk::MIDICIMessage viewOf(const Bytes& bytes)
{
    return Pk::MIDICIMessage(bytes.data(), static_cast<int>(bytes.size()));
}

inline Bytes bytesOf(const Pk::MIDICIMessageBuffer& buffer)
{
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

/** Records every reported line with its kind while it lives. */
class LogCapture : public Kelo::ErrorMessageCallback {
public:
    LogCapture() { add(this); }
    ~LogCapture() override { remove(this); }

    void errorMessage(int kind, const Kelo::KString& text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.emplace_back(kind, text.c_str());
    }

    /** "kind: text" lines joined with "\n", for comparisons that show every line. */
    std::string text() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::string all;
        for (const auto& line : lines)
            all += std::to_string(line.first) + ": " + line.second + "\n";
        return all;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
};
