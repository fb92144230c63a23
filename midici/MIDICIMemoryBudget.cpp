/*
 * Charges bytes against the limit with a compare-and-swap retry loop, so charges from several
 * threads cannot together pass the limit read on each try.
 */
#include "midici/MIDICIMemoryBudget.h"

namespace Pk {

bool MIDICIMemoryBudget::tryCharge(size_t bytes)
{
    size_t now = usedBytes.load();
    for (;;) {
        // Written as two comparisons so that neither can overflow size_t: with limit 64 MiB and 60
        // MiB used, 8 MiB is refused because 60 MiB is more than 64 − 8 MiB.
        if (bytes > limitBytes.load() || now > limitBytes.load() - bytes) {
            refused.fetch_add(1);
            return false;
        }
        if (usedBytes.compare_exchange_weak(now, now + bytes))
            return true;
    }
}

void MIDICIMemoryBudget::release(size_t bytes)
{
    usedBytes.fetch_sub(bytes);
}

}  // namespace Pk
