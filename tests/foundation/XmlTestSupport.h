// Helpers shared by the XML tests: running work on a thread with a small stack,
// the way documents from outside are read in the program.
#pragma once

#include <pthread.h>

#include <functional>

namespace XmlTestSupport {

/** Runs work on a new thread with a stack of stackBytes and waits for it. False when no thread could start. */
inline bool runOnSmallStack(const std::function<void()>& work, size_t stackBytes = 256 * 1024)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    bool started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    return started;
}

}  // namespace XmlTestSupport
