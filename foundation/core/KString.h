// KString: the program's byte string. One pointer to a shared, reference-counted
// block; copies share the block and every mutating call makes it private first
// (copy-on-write). Copies may travel between threads as long as each thread
// writes only its own copies: the reference count is atomic, nothing else is.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

namespace Kelo {

class KString {
public:
    KString();
    KString(const char* text);  // NOLINT: implicit on purpose, like a C string
    /** Copies at most maxLength bytes (-1: all); the capacity is at least minCapacity. */
    KString(const char* text, int maxLength, int minCapacity = 0);
    KString(const KString& other);
    KString(KString&& other) noexcept;
    ~KString();

    KString& operator=(const KString& other);
    KString& operator=(KString&& other) noexcept;
    KString& operator=(const char* text);

    /** Bytes up to the first NUL. */
    int length() const;
    bool isEmpty() const { return c_str()[0] == 0; }
    bool isNotEmpty() const { return !isEmpty(); }
    const char* c_str() const;
    char operator[](int index) const;
    /** Capacity of the block in bytes, without the terminator. */
    int capacity() const;

    bool equals(const KString& other) const;
    bool equals(const char* other) const;
    /** Equality after passing each byte through toupper. */
    bool equalsIgnoreCase(const char* other) const;
    /** Negative, 0 or positive; with ignoreCase compares toupper'ed bytes as signed chars. */
    int compare(const char* other, bool ignoreCase = false) const;
    /** An empty text never matches. */
    bool startsWith(const char* text, bool ignoreCase = false) const;
    bool endsWith(const char* text, bool ignoreCase = false) const;
    /** Byte index of the first occurrence at or after from, -1 when none. */
    int indexOf(const char* text, int from = 0) const;
    int indexOf(char c, int from = 0) const;
    int lastIndexOf(char c) const;
    bool contains(const char* text) const { return indexOf(text) >= 0; }

    // The same taking KString arguments.
    bool equalsIgnoreCase(const KString& other) const { return equalsIgnoreCase(other.c_str()); }
    int compare(const KString& other, bool ignoreCase = false) const { return compare(other.c_str(), ignoreCase); }
    bool startsWith(const KString& text, bool ignoreCase = false) const { return startsWith(text.c_str(), ignoreCase); }
    bool endsWith(const KString& text, bool ignoreCase = false) const { return endsWith(text.c_str(), ignoreCase); }
    int indexOf(const KString& text, int from = 0) const { return indexOf(text.c_str(), from); }
    bool contains(const KString& text) const { return indexOf(text.c_str()) >= 0; }

    KString toUpper() const;
    KString toLower() const;
    /** length -1 means to the end; out-of-range arguments are clamped. */
    KString mid(int start, int length = -1) const;
    KString left(int n) const { return mid(0, n); }
    /** Without leading and trailing bytes up to 32. */
    KString trimmed() const;
    KString replaced(const char* what, const char* with) const;

    // Path functions on "/" and "." (a "." starts the extension only after the last "/").
    KString directory() const;
    KString fileName() const;
    KString baseName() const;
    KString extension() const;  // with the dot; "" when none
    KString withoutExtension() const;

    // Mutation (copy-on-write).
    KString& append(const char* text, int length = -1);
    KString& append(char c);
    KString& append(const KString& text) { return append(text.c_str()); }
    KString& operator+=(const KString& text) { return append(text.c_str()); }
    KString& operator+=(const char* text) { return append(text); }
    KString& operator+=(char c) { return append(c); }
    void clear();
    /**
     * Replaces the text with length bytes of text. Writes into the string's own
     * block when no other string shares it and it is large enough, so a string
     * that is filled again and again allocates only when it must.
     */
    KString& assign(const char* text, int length);
    /** Makes room for at least n bytes (plus terminator) and a private block. */
    void reserve(int n);

    // Numbers.
    int toInt(int fallback = 0) const;
    int64_t toInt64(int64_t fallback = 0) const;
    double toDouble(double fallback = 0.0) const;
    /** Parses the whole (trimmed) text as a decimal integer; false when it is not one. */
    bool parseInt(int& value) const;

    static KString fromInt(int value);
    static KString fromUnsigned(unsigned value);
    static KString fromInt64(int64_t value);
    /** Printed with the C format "%<width>.<precision>lf". */
    static KString fromDouble(int width, int precision, double value);
    static KString hexByte(unsigned value);
    static KString hex16(unsigned value, int minDigits = 1);
    static KString hex32(uint32_t value, int minDigits = 1);
    /** "F0 7E 7F"; with 1 <= maxBytes < length only maxBytes bytes and then "...". */
    static KString hexDump(const void* bytes, int length, int maxBytes = 0);
    static KString formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
    /** The first length bytes of text, which must hold no NUL among them: copied without searching for the end. */
    static KString fromBytes(const char* text, int length);
    static KString vformatted(const char* format, va_list args);
    /** Local time as "%d-%02d-%02d %02d:%02d:%02d". */
    static KString nowText();
    static KString dateText(const struct tm& time);

    /** Pointers into the conversion cache; valid while this string is unchanged. */
    const char16_t* toUTF16() const;
    const char32_t* toUTF32() const;

    // Introspection for tests and diagnostics.
    bool sharesBlockWith(const KString& other) const { return block == other.block; }
    int referenceCount() const;

    struct Block;

private:
    Block* block;

    Block* validBlock() const;
    void makePrivate(int minCapacity);
};

KString operator+(const KString& a, const KString& b);
KString operator+(const KString& a, const char* b);
KString operator+(const char* a, const KString& b);
inline bool operator==(const KString& a, const KString& b) { return a.equals(b); }
inline bool operator==(const KString& a, const char* b) { return a.equals(b); }
inline bool operator!=(const KString& a, const KString& b) { return !a.equals(b); }
inline bool operator!=(const KString& a, const char* b) { return !a.equals(b); }
inline bool operator<(const KString& a, const KString& b) { return a.compare(b) < 0; }

/** The value of one hexadecimal digit (either case), or -1 for any other byte. */
inline int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace Kelo
