// Name functions of the device layer: the natural order of port names, the
// comparisons that pair an input with the output of the same device, and the
// clean-up of names that come from other programs and from USB descriptors.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

/**
 * Natural order: runs of digits compare by value (any length), other bytes by
 * toupper. Negative, 0 or positive.
 */
int naturalCompare(const Kelo::KString& a, const Kelo::KString& b);

/**
 * The name without its ordinal prefix ("12- "), without "From "/"To " and
 * " In"/" Input"/" Out"/" Output", with its trailing number kept:
 * "Synth In 2" and "Synth Out 2" both give "Synth 2".
 */
Kelo::KString baseName(const Kelo::KString& name);

/** The name of the other half of a MIDIMATE II cable, "" for every other name. */
Kelo::KString counterpartName(const Kelo::KString& name);

/**
 * The shared part of two names when it covers at least half of each and the
 * rests do not differ only by a number; "" otherwise.
 */
Kelo::KString commonPart(const Kelo::KString& a, const Kelo::KString& b);

/**
 * Port texts come from other sequencer clients and from USB descriptors: every
 * control byte (below 0x20, and 0x7F) becomes a blank, so a name can never
 * break a settings line or a log line. True when something was replaced.
 */
bool sanitizePortText(Kelo::KString& text);

}  // namespace Pk
