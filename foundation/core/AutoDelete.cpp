/*
 * Keeps a process-wide list of AutoDelete objects so deleteAll can delete them in reverse creation
 * order; deleteRuns marks a run in progress.
 */
#include "foundation/core/AutoDelete.h"

#include "foundation/core/KList.h"

namespace Kelo {

namespace {
KList<AutoDelete*>* registry = nullptr;
int deleteRuns = 0;
}  // namespace

AutoDelete::AutoDelete()
{
    // Objects built while deleteAll runs are not registered, so that run does not delete them.
    if (deleteRuns > 0)
        return;
    if (!registry)
        registry = new KList<AutoDelete*>;
    registry->add(this);
}

AutoDelete::~AutoDelete()
{
    // During deleteAll() the run has already taken this entry; the registry may be gone.
    if (deleteRuns > 0 || !registry)
        return;
    int i = registry->indexOf(this);
    // The slot is nulled, not removed, so positions stay fixed and deleteAll skips it.
    if (i >= 0)
        registry->set(i, nullptr);
}

void AutoDelete::unregister(AutoDelete* object)
{
    if (deleteRuns > 0 || !registry)
        return;
    registry->remove(object);
}

void AutoDelete::deleteAll()
{
    if (!registry || deleteRuns > 0)
        return;
    ++deleteRuns;
    for (int i = registry->size() - 1; i >= 0; --i) {
        AutoDelete* object = (*registry)[i];
        if (object) {
            // Cleared before the delete so the loop never meets the destroyed object again.
            registry->set(i, nullptr);
            delete object;
        }
    }
    --deleteRuns;
    delete registry;
    registry = nullptr;
}

int AutoDelete::registeredCount()
{
    return registry ? registry->size() : 0;
}

bool AutoDelete::isDeletingAll()
{
    return deleteRuns > 0;
}

}  // namespace Kelo
