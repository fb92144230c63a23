// Pk::Exception: carries one message; thrown only for conditions that end an
// operation (for example "cannot write settings file"). Its owner catches it and
// logs the message; one that reaches the window start ends the program.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

class Exception {
public:
    explicit Exception(const Kelo::KString& text) : message(text) {}
    const Kelo::KString& getMessage() const { return message; }

private:
    Kelo::KString message;
};

}  // namespace Pk
