// The storage of a KVar array or object, shared by the value, the parser and
// the writer. Only the JSON code includes this header.
#pragma once

#include "foundation/core/KList.h"
#include "foundation/json/KVar.h"

namespace Kelo {

struct KVar::Container {
    KList<KString> names;   // objects only: member names, parallel to elements
    KList<KVar> elements;   // array items or object values

    /** Appends an empty value and returns it; valid until the list grows again. */
    KVar& appendSlot()
    {
        // Most arrays and objects of the program are small: start them at two
        // slots instead of the list's sixteen.
        int room = elements.capacity();
        if (elements.size() == room && room < 16)
            elements.setCapacity(room == 0 ? 2 : room * 2, true);
        int index = elements.add(KVar());
        return elements[index];
    }

    /** Appends a member name; returns its index. */
    int addName(const KString& name)
    {
        int room = names.capacity();
        if (names.size() == room && room < 16)
            names.setCapacity(room == 0 ? 2 : room * 2, true);
        return names.add(name);
    }
};

/** The text form of a double: the C format "%1.20lf", never cut short. */
KString kvarDoubleText(double value);

}  // namespace Kelo
