// kelo-ci: the headless MIDI-CI tool. SIGINT and SIGTERM are blocked in every
// thread and taken by one thread with sigwait, which ends the running command
// the ordinary way (its ports closed, Invalidate MUID sent).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <iostream>
#include <thread>

#include "cli/KeloCi.h"
#include "foundation/core/KString.h"
#include "foundation/log/KLog.h"

int main(int argc, char** argv)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR2);  // only sent by main, to end the signal thread
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Foundation traces would mix with the output; KELO_CI_DEBUG keeps them.
    if (!std::getenv("KELO_CI_DEBUG"))
        Kelo::setTraceSink([](const Kelo::KString&) {});

    KeloCli::KeloCi::Options options;
    options.errIsTerminal = isatty(STDERR_FILENO) == 1;
    KeloCli::KeloCi tool(options);

    std::thread signalThread([&] {
        int received = 0;
        if (sigwait(&signals, &received) == 0 && received != SIGUSR2)
            tool.interrupt();
    });
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = tool.run(args, std::cout, std::cerr);
    pthread_kill(signalThread.native_handle(), SIGUSR2);
    signalThread.join();
    return code;
}
