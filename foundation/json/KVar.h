// KVar: the program's dynamic value (null, number, boolean, text, ordered array
// or ordered object). It carries every JSON document of the program: Property
// Exchange headers and bodies, device and resource descriptions, and the
// profile and resource files. Copies are deep. Not synchronised: a KVar belongs
// to one thread at a time.
//
// Trees may be arbitrarily deep when built in code: copying, comparing,
// writing and destroying work with explicit stacks, never by recursion. The
// parser refuses documents nested deeper than maxParseDepth.
#pragma once

#include <cstdint>

#include "foundation/core/KString.h"
#include "foundation/json/KResult.h"

namespace Kelo {

class KVar {
public:
    enum Kind {
        KindNull = 0,
        KindEmpty = 1,  // a default-constructed value; written as null
        KindUndefined = 2,
        KindInt = 3,    // 32-bit integer
        KindBool = 4,
        KindDouble = 5,
        KindText = 6,
        KindInt64 = 7,
        KindArray = 8,
        KindObject = 9
    };

    /** Flags of toText and saveFile: bit 0 selects the compact layout. */
    enum WriteFlags { Readable = 0, Compact = 1 };

    /** Arrays and objects nested deeper than this are refused by the parser. */
    static constexpr int maxParseDepth = 256;

    KVar() = default;
    explicit KVar(Kind kind);
    KVar(int value);                 // NOLINT: implicit, values are built inline
    KVar(bool value);                // NOLINT
    KVar(const KString& value);      // NOLINT
    KVar(const char* value);         // NOLINT
    KVar(const KVar& other);
    KVar(KVar&& other) noexcept;
    ~KVar();

    KVar& operator=(const KVar& other);
    KVar& operator=(KVar&& other) noexcept;

    static KVar fromDouble(double value);
    static KVar fromInt64(int64_t value);

    Kind kind() const { return valueKind; }
    bool isArray() const { return valueKind == KindArray; }
    bool isObject() const { return valueKind == KindObject; }
    bool isText() const { return valueKind == KindText; }
    /** Null, empty or undefined. */
    bool isNullish() const { return valueKind <= KindUndefined; }

    // Conversions; they never fail.
    /** Double truncated (clamped to the int range, NaN gives 0); text parsed as a decimal integer. */
    int toInt() const;
    int64_t toInt64() const;
    double toDouble() const;
    /** Numbers: not 0; text: a non-zero number, "true" or "yes" ignoring case. */
    bool toBool() const;
    /** "null", "", "undefined", decimal, "1"/"0", "%1.20lf", the text, "[Array]", "{Object}". */
    KString toString() const;

    /**
     * Same kind: by value (a NaN never equals), arrays item by item, objects by
     * their name lists and then value by value. Different kinds: the text forms.
     */
    bool equals(const KVar& other) const;

    // Arrays and objects.
    /** Items of an array or members of an object, else 0. */
    int count() const;
    /** The array item, or a shared null value (which callers must not change). */
    const KVar& item(int index) const;
    /** The array item for changing in place; null when out of range or not an array. */
    KVar* editItem(int index);
    /** The first member of that name (case-sensitive); null when none. */
    const KVar* member(const KString& name) const;
    KVar* member(const KString& name);
    /** By position; out of range gives a shared empty value and "". */
    const KVar& memberAt(int index) const;
    KString memberName(int index) const;
    /** The member's text when it exists and is of kind text, else fallback. */
    KString memberText(const KString& name, const KString& fallback = KString()) const;
    bool hasMember(const KString& name) const;
    /**
     * On an object: replaces the value of an existing name or appends name and
     * value; returns the member's index. On any other kind: -1, nothing changes.
     */
    int setMember(const KString& name, const KVar& value);
    int setMember(const KString& name, KVar&& value);
    /** Makes the value an array (see toArray) and appends a copy. */
    void append(const KVar& value);
    void append(KVar&& value);
    /** Makes the value an array of n items (n <= 0: none); new items are empty values. */
    void setSize(int n);
    /** Removes an array item, or an object member with its name. */
    bool remove(int index);
    bool removeMember(const KString& name);
    /**
     * An array stays as it is; an empty value becomes an empty array; any other
     * value becomes an array whose single item is the old value.
     */
    void toArray();

    // JSON text.
    /** Any single value; text after it (other than white space) is an error. */
    KResult parse(const KString& text);
    KResult parse(const char* data, int length);
    /** An object or an array (empty text: success, empty value); text after it is not examined. */
    KResult parseDocument(const KString& text);
    KResult parseDocument(const char* data, int length);
    /** Reads the file and runs parseDocument; "error reading file: <path>" when unreadable. */
    KResult loadFile(const KString& path);
    /** The written form; lines end in "\r\n" in the readable layout. */
    KString toText(int flags = Readable) const;
    /** Writes the written form to the file; the failure "error" when it cannot be written. */
    KResult saveFile(const KString& path, int flags = Readable) const;

private:
    struct Container;  // KVarContainer.h
    friend class KVarParser;
    friend class KVarWriter;

    Kind valueKind = KindEmpty;
    union {
        int32_t intValue;
        bool boolValue;
        double doubleValue;
        int64_t int64Value = 0;
    };
    KString text;
    Container* box = nullptr;  // names and elements of an array or object, else null

    void becomeContainer(Kind kind);
    Container& container();
    void copyScalar(const KVar& other);
    void takeFrom(KVar& other);
    bool scalarEquals(const KVar& other) const;
    int memberIndex(const KString& name) const;
    static Container* copyTree(const Container* source);
    static void releaseTree(Container* root);
};

}  // namespace Kelo
