// AutoDelete: base class of every process-wide singleton. The registry keeps the
// objects in creation order; deleteAll() deletes them newest first. The registry
// is touched only by the message thread at start-up and exit.
#pragma once

namespace Kelo {

class AutoDelete {
public:
    AutoDelete();
    virtual ~AutoDelete();

    AutoDelete(const AutoDelete&) = delete;
    AutoDelete& operator=(const AutoDelete&) = delete;

    /** Removes object from the registry (not while deleteAll() runs). */
    static void unregister(AutoDelete* object);
    /** Deletes every registered object, newest first, then frees the registry. Not re-entrant. */
    static void deleteAll();
    /** Registered objects (null entries of destroyed objects included); for tests. */
    static int registeredCount();
    static bool isDeletingAll();
};

}  // namespace Kelo
