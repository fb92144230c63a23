// Pieces of project-file text: escaped texts, MIDI alias lists ("MIDA" form)
// and translator options.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

class MIDIAliasList;

/**
 * Decodes an escaped text: \\ \a \b \f \n \r \t \v give their control
 * characters, \xHH a byte (00 nothing), \0 nothing, a backslash before anything
 * else that character, a backslash at the end is dropped; no NUL enters the text.
 */
Kelo::KString unescapeProjectText(const Kelo::KString& text);

/**
 * Reads an alias list at pos: "MIDA", the count as 4 hex digits, then per alias
 * its name length as 4 hex digits and the name; each alias is found (or created
 * without target) with that direction. Text not starting with "MIDA" leaves the
 * list empty and returns true; a truncated or malformed list returns false
 * ("illegal ini format") and leaves the list empty.
 */
bool readMidiAliasList(const Kelo::KString& text, int pos, int direction, MIDIAliasList& list);

/** The "MIDA" text of a list (the form readMidiAliasList reads). */
Kelo::KString writeMidiAliasList(const MIDIAliasList& list);

}  // namespace Pk
