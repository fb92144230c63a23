// AlsaSeqAddress: a sequencer port address (client and port number) and its two
// text forms in port descriptors: the interfaceId "client:port" and the serial
// "%04d%04d" that identifies the port across rescans.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

struct AlsaSeqAddress {
    int client = -1;
    int port = -1;

    AlsaSeqAddress() = default;
    AlsaSeqAddress(int clientNumber, int portNumber) : client(clientNumber), port(portNumber) {}

    /**
     * Reads "client:port": two decimal numbers around the first ":". Anything
     * else (a missing part, a sign, blanks, other characters, a number too large
     * for the sequencer) gives the invalid address -1:-1.
     */
    static AlsaSeqAddress parse(const Kelo::KString& interfaceId);

    bool isValid() const { return client >= 0 && port >= 0; }
    Kelo::KString interfaceId() const;
    Kelo::KString serial() const;
};

}  // namespace Pk
