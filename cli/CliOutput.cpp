/*
 * Routes a command's output by mode. In text mode, lines go to standard output as they come. In
 * JSON mode they are suppressed, and finish writes one document built through document(). Progress
 * and the error line always go to standard error. finish also ends any progress bar first and
 * returns the exit code it was given, so commands can end with "return output.finish(...)".
 */
#include "cli/CliOutput.h"

#include "cli/CliExit.h"

namespace KeloCli {

void CliOutput::line(const std::string& text)
{
    // Suppressing lines in JSON mode keeps the document the only text on standard output.
    if (!asJson)
        out << text << '\n' << std::flush;
}

void CliOutput::raw(const void* bytes, size_t length)
{
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    // The flush makes the body reach standard output before any later output.
    out.flush();
}

void CliOutput::progress(const char* what, int done, int total)
{
    // An unknown total or a negative count shows nothing; a count past the total is clamped.
    if (total <= 0 || done < 0)
        return;
    if (done > total)
        done = total;
    if (errTerminal) {
        constexpr int width = 30;
        // For example, 7 of 20 chunks gives 7*30/20 = 10, so 10 '#' and 20 blanks. The leading
        // '\r' redraws the bar on the same line.
        const int filled = done * width / total;
        err << '\r' << what << " [" << std::string(static_cast<size_t>(filled), '#')
            << std::string(static_cast<size_t>(width - filled), ' ') << "] " << done << "/" << total << std::flush;
        barShown = true;
        return;
    }
    // Without a terminal, a line is written only when the tenth changes. With 20 chunks that is
    // every second chunk, 11 lines from 1 to 20; the first one prints because lastTenth starts at
    // -1.
    const int tenth = done * 10 / total;
    if (tenth == lastTenth)
        return;
    lastTenth = tenth;
    err << what << ": " << done << "/" << total << " chunks\n" << std::flush;
}

void CliOutput::endProgress()
{
    if (barShown)
        err << '\n' << std::flush;
    barShown = false;
    // Resetting lastTenth lets the next transfer print its first line.
    lastTenth = -1;
}

int CliOutput::finish(const std::string& command, int code, const std::string& error)
{
    // The bar is ended first, so the error line starts on a line of its own.
    endProgress();
    if (!error.empty()) {
        Failure failure{code};
        err << "kelo-ci " << command << ": " << failure.kind() << ": " << error << '\n' << std::flush;
    }
    if (asJson) {
        // These members are added at the end, after whatever the command put in the document.
        doc.setMember("command", Kelo::KString(command.c_str()));
        doc.setMember("exitCode", code);
        if (!error.empty())
            doc.setMember("error", Kelo::KString(error.c_str()));
        out << doc.toText(Kelo::KVar::Readable).c_str() << '\n' << std::flush;
    }
    return code;
}

}  // namespace KeloCli
