// CliOutput: what a command prints. Readable text on standard output by
// default; with --json nothing but one JSON document there, written at the end.
// Errors and progress always go to standard error.
#pragma once

#include <ostream>
#include <string>

#include "foundation/json/KVar.h"

namespace KeloCli {

class CliOutput {
public:
    CliOutput(std::ostream& out, std::ostream& err, bool json, bool errIsTerminal)
        : out(out), err(err), asJson(json), errTerminal(errIsTerminal)
    {
    }

    bool json() const { return asJson; }
    /** A line of text output (text mode only). */
    void line(const std::string& text);
    /** Raw bytes on standard output (a body), in either mode. */
    void raw(const void* bytes, size_t length);
    /** The JSON document being built. */
    Kelo::KVar& document() { return doc; }
    /** Progress of a transfer on standard error: a bar on a terminal, a line per tenth otherwise. */
    void progress(const char* what, int done, int total);
    /** Ends the progress display (a new line after a bar). */
    void endProgress();
    /** Prints the document (JSON mode) and the error line; returns code. */
    int finish(const std::string& command, int code, const std::string& error);
    std::ostream& errorStream() { return err; }

private:
    std::ostream& out;
    std::ostream& err;
    bool asJson;
    bool errTerminal;
    Kelo::KVar doc{Kelo::KVar::KindObject};
    int lastTenth = -1;
    bool barShown = false;
};

}  // namespace KeloCli
