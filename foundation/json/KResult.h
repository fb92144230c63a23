// KResult: the outcome of a JSON parse or file operation: a code (0 success,
// 1 failure) and a message. Returned by value; nothing in the JSON code throws.
#pragma once

#include "foundation/core/KString.h"

namespace Kelo {

class KResult {
public:
    enum Code { Success = 0, Failure = 1 };

    /** Success with an empty message. */
    KResult() = default;
    KResult(int resultCode, const KString& resultMessage) : code(resultCode), message(resultMessage) {}

    bool ok() const { return code == Success; }
    bool failed() const { return code != Success; }

    /** The predefined results: success with "" and failure with "error". */
    static KResult success() { return KResult(); }
    static KResult failure() { return KResult(Failure, "error"); }
    static KResult error(const KString& text) { return KResult(Failure, text); }

    int code = Success;
    KString message;
};

}  // namespace Kelo
