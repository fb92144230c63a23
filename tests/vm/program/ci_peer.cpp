// kelo-ci-peer: a scripted MIDI-CI Responder on two ALSA sequencer ports, the
// peer of the program tests in the kernel rig. It offers "NAME Out" (what it
// sends) and "NAME In" (what it reads) and answers every MIDI-CI message that
// is addressed to it (or to the broadcast MUID) from a table of rules. Each
// rule names the sub-ID#2 of an inquiry and the message to answer with; the
// answer's fields are filled from the inquiry:
//
//   # inquiry  answer  version  body after the two MUIDs
//   0x70       0x71    0x02     0x41 0x00 0x00  0x23 0x01 ...
//
// Body words: a byte in hex ("0x41" or "41"); $RID, the inquiry's request ID
// (its first body byte); $SRC, the four 7-bit bytes of the inquiry's source
// MUID; $ME, those of the peer's MUID; $ID, the five bytes after the two MUIDs
// of the inquiry (a profile ID); 'TEXT', the bytes of TEXT (no blanks);
// $L14'TEXT', the length of TEXT in two 7-bit bytes (low first), then TEXT;
// @HEX, the answer's device ID (a channel) instead of the inquiry's. The
// answer's header is F0 7E, the inquiry's device ID, 0D, the answer's sub-ID#2
// and version, the peer's MUID as source and the inquiry's source as
// destination; F7 ends it.
//
// The inquiry column may name a Property Exchange resource, "0x34:NAME": the
// rule then answers only inquiries whose header names that resource. A
// "/once" after it answers only the first such inquiry (a peer that stops
// answering). Every rule that matches answers, in the order of the table, so
// that several rules make a reply of several chunks.
//
// Options:
//   --name NAME        port names "NAME Out" and "NAME In" (default "Kelo CI Peer")
//   --muid HEX         the peer's MUID (default 0x0234567)
//   --rules FILE       the answer table (without one the peer answers nothing)
//   --log FILE         every message sent and received, one hex line each ("RX: ", "TX: ")
//   --ready FILE       written once the ports exist
//   --flood N          once the first message has arrived (the other side is
//                      connected), sends N Discoveries, each from a new invented
//                      MUID, as fast as the sequencer takes them, answering
//                      between them
//   --seconds S        ends after S seconds (default: runs until SIGTERM or SIGINT)
// Exit status 0, or 1 when the sequencer cannot be opened or an option is wrong.
#include <alsa/asoundlib.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSeqClient.h"

using VmTest::Bytes;

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

struct Rule {
    unsigned inquiry = 0;
    std::string resource;  // empty: any
    bool once = false;
    mutable int answered = 0;
    unsigned answer = 0;
    unsigned version = 1;
    std::vector<std::string> body;
};

Bytes muid7(uint32_t muid)
{
    return {static_cast<unsigned char>(muid & 0x7F), static_cast<unsigned char>((muid >> 7) & 0x7F),
            static_cast<unsigned char>((muid >> 14) & 0x7F), static_cast<unsigned char>((muid >> 21) & 0x7F)};
}

uint32_t readMUID(const Bytes& m, size_t offset)
{
    return m[offset] | m[offset + 1] << 7 | m[offset + 2] << 14 | static_cast<uint32_t>(m[offset + 3]) << 21;
}

bool parseByte(const std::string& word, unsigned& value)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(word.c_str(), &end, 16);
    if (!end || *end || v > 0xFF)
        return false;
    value = static_cast<unsigned>(v);
    return true;
}

bool loadRules(const std::string& path, std::vector<Rule>& rules)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "kelo-ci-peer: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string inquiry, answer, version;
        if (!(words >> inquiry))
            continue;
        Rule rule;
        const size_t slash = inquiry.find("/once");
        if (slash != std::string::npos) {
            rule.once = true;
            inquiry.resize(slash);
        }
        const size_t colon = inquiry.find(':');
        if (colon != std::string::npos) {
            rule.resource = inquiry.substr(colon + 1);
            inquiry.resize(colon);
        }
        if (!(words >> answer >> version) || !parseByte(inquiry, rule.inquiry) || !parseByte(answer, rule.answer) ||
            !parseByte(version, rule.version)) {
            std::fprintf(stderr, "kelo-ci-peer: %s:%d: expected INQUIRY ANSWER VERSION BODY...\n", path.c_str(),
                         number);
            return false;
        }
        std::string word;
        while (words >> word) {
            unsigned value = 0;
            const bool text = word.size() >= 2 && word.front() == '\'' && word.back() == '\'';
            const bool sized = word.rfind("$L14'", 0) == 0 && word.size() >= 6 && word.back() == '\'';
            const bool channel = word.size() > 1 && word[0] == '@' && parseByte(word.substr(1), value);
            if (word != "$RID" && word != "$SRC" && word != "$ME" && word != "$ID" && !text && !sized && !channel &&
                !parseByte(word, value)) {
                std::fprintf(stderr, "kelo-ci-peer: %s:%d: bad body word '%s'\n", path.c_str(), number, word.c_str());
                return false;
            }
            rule.body.push_back(word);
        }
        rules.push_back(rule);
    }
    return true;
}

std::string hexLine(const Bytes& bytes)
{
    std::string text;
    char piece[4];
    for (unsigned char b : bytes) {
        std::snprintf(piece, sizeof piece, text.empty() ? "%02X" : " %02X", b);
        text += piece;
    }
    return text;
}

class Peer {
public:
    Peer(const std::string& name, uint32_t ownMUID) : muid(ownMUID)
    {
        if (!client.isOpen())
            return;
        out = client.createPort(name + " Out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        in = client.createPort(name + " In", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    bool isOpen() const { return client.isOpen() && out >= 0 && in >= 0; }
    std::string error() const { return client.error(); }

    void setLog(const std::string& path) { log = std::fopen(path.c_str(), "a"); }
    void setRules(std::vector<Rule> table) { rules = std::move(table); }

    /** Sends one message, waiting a little while the receiver's queue is full. */
    bool send(const Bytes& message)
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int result = client.send(out, message);
            if (result == 0) {
                write("TX: ", message);
                return true;
            }
            if (result != -EAGAIN)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    /** Reads for up to timeoutMs and answers what a rule covers; false when nothing came. */
    bool serve(int timeoutMs)
    {
        const Bytes message = client.receive(timeoutMs);
        if (message.empty())
            return false;
        write("RX: ", message);
        // F0 7E id 0D type version source(4) destination(4) ... F7
        if (message.size() < 15 || message[0] != 0xF0 || message[1] != 0x7E || message[3] != 0x0D)
            return true;
        const uint32_t source = readMUID(message, 6);
        const uint32_t destination = readMUID(message, 10);
        if (destination != muid && destination != 0x0FFFFFFF)
            return true;
        for (const Rule& rule : rules) {
            if (rule.inquiry != message[4])
                continue;
            if (!rule.resource.empty() && !namesResource(message, rule.resource))
                continue;
            if (rule.once && rule.answered > 0)
                continue;
            ++rule.answered;
            Bytes answer = {0xF0, 0x7E, message[2], 0x0D, static_cast<unsigned char>(rule.answer),
                            static_cast<unsigned char>(rule.version)};
            append(answer, muid7(muid));
            append(answer, muid7(source));
            for (const std::string& word : rule.body) {
                if (word == "$RID")
                    answer.push_back(message.size() > 15 ? message[14] : 0);
                else if (word == "$SRC")
                    append(answer, muid7(source));
                else if (word == "$ME")
                    append(answer, muid7(muid));
                else if (word == "$ID") {
                    for (size_t i = 14; i < 19; ++i)
                        answer.push_back(i + 1 < message.size() ? message[i] : 0);
                } else if (word[0] == '@') {
                    unsigned value = 0;
                    parseByte(word.substr(1), value);
                    answer[2] = static_cast<unsigned char>(value & 0x7F);
                } else if (word.rfind("$L14'", 0) == 0) {
                    const std::string text = word.substr(5, word.size() - 6);
                    answer.push_back(static_cast<unsigned char>(text.size() & 0x7F));
                    answer.push_back(static_cast<unsigned char>((text.size() >> 7) & 0x7F));
                    answer.insert(answer.end(), text.begin(), text.end());
                } else if (word.front() == '\'') {
                    answer.insert(answer.end(), word.begin() + 1, word.end() - 1);
                } else {
                    unsigned value = 0;
                    parseByte(word, value);
                    answer.push_back(static_cast<unsigned char>(value & 0x7F));
                }
            }
            answer.push_back(0xF7);
            send(answer);
        }
        return true;
    }

    /** A Discovery (version 2) from an invented MUID to the broadcast MUID. */
    bool sendDiscoveryFrom(uint32_t source)
    {
        Bytes message = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x02};
        append(message, muid7(source));
        append(message, muid7(0x0FFFFFFF));
        // Manufacturer 7D (non-commercial), family 1, model 2, version 1.0.0.0,
        // Profiles and Property Exchange, 512 bytes receivable, output path 0.
        append(message, {0x7D, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x04, 0x00,
                         0x00, 0x00});
        message.push_back(0xF7);
        return send(message);
    }

    ~Peer()
    {
        if (log)
            std::fclose(log);
    }

private:
    VmTest::TestSeqClient client;
    uint32_t muid;
    int out = -1, in = -1;
    std::vector<Rule> rules;
    std::FILE* log = nullptr;

    static void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
    /** A Property Exchange inquiry whose header names the resource (request ID, 14-bit length, header). */
    static bool namesResource(const Bytes& m, const std::string& resource)
    {
        if (m.size() < 18)
            return false;
        const size_t length = static_cast<size_t>(m[15] | m[16] << 7);
        if (17 + length > m.size())
            return false;
        const std::string header(m.begin() + 17, m.begin() + 17 + static_cast<long>(length));
        return header.find("\"resource\":\"" + resource + "\"") != std::string::npos;
    }
    void write(const char* prefix, const Bytes& message)
    {
        if (!log)
            return;
        std::fprintf(log, "%s%s\n", prefix, hexLine(message).c_str());
        std::fflush(log);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string name = "Kelo CI Peer", rulesPath, logPath, readyPath;
    uint32_t muid = 0x0234567;
    long flood = 0;
    double seconds = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelo-ci-peer: %s needs a value\n", option.c_str());
            return 1;
        }
        const std::string value = argv[++i];
        if (option == "--name")
            name = value;
        else if (option == "--muid")
            muid = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16)) & 0x0FFFFFFF;
        else if (option == "--rules")
            rulesPath = value;
        else if (option == "--log")
            logPath = value;
        else if (option == "--ready")
            readyPath = value;
        else if (option == "--flood")
            flood = std::strtol(value.c_str(), nullptr, 10);
        else if (option == "--seconds")
            seconds = std::strtod(value.c_str(), nullptr);
        else {
            std::fprintf(stderr, "kelo-ci-peer: unknown option %s\n", option.c_str());
            return 1;
        }
    }
    std::vector<Rule> rules;
    if (!rulesPath.empty() && !loadRules(rulesPath, rules))
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    Peer peer(name, muid);
    if (!peer.isOpen()) {
        std::fprintf(stderr, "kelo-ci-peer: cannot open the sequencer: %s\n", peer.error().c_str());
        return 1;
    }
    if (!logPath.empty())
        peer.setLog(logPath);
    peer.setRules(std::move(rules));
    if (!readyPath.empty())
        std::ofstream(readyPath) << "ready\n";

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Invented MUIDs count down from below the reserved range, away from the peer's own.
    uint32_t next = 0x0FFFFE00;
    bool connected = false;
    long sent = 0;
    while (flood > 0 && sent < flood && !stopRequested && (seconds < 0 || elapsed() < seconds)) {
        if (!connected) {
            connected = peer.serve(100);
            continue;
        }
        if (!peer.sendDiscoveryFrom(next--))
            break;
        ++sent;
        peer.serve(0);
    }
    while (!stopRequested && (seconds < 0 || elapsed() < seconds))
        peer.serve(100);
    return 0;
}
