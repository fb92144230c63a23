/*
 * Implements KString on malloc'ed blocks that hold a header, a lazily built UTF-16/UTF-32 cache
 * and then the text. Copies share a block by raising its atomic count. Appending goes through
 * makePrivate, which either reuses an exclusively held, large enough block (dropping its stale
 * cache) or copies into a fresh one. A string whose block pointer is missing, after a move or a
 * failed allocation, is repaired on its next access by validBlock, which puts in a reference to
 * one shared empty block that is never freed. UTF-16 output is derived from the cached UTF-32
 * decoding of the UTF-8 text.
 */
#include "foundation/core/KString.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Kelo {

// Layout of a string block: reference count, conversion cache, capacity, then
// the NUL-terminated text right behind the header.
struct KString::Block {
    // Counts the strings pointing at this block; the shared empty block also holds one count for
    // the process.
    std::atomic<int32_t> refs;
    // Filled on first request; readers of copies on other threads may race to
    // fill it, so the buffers are published with compare-and-swap.
    struct Cache {
        std::atomic<char16_t*> utf16{nullptr};
        std::atomic<char32_t*> utf32{nullptr};
    };
    // Null until toUTF32 installs one; dropCache runs before in-place writes so cached conversions
    // never describe old bytes.
    std::atomic<Cache*> cache;
    int32_t capacity;

    char* text() { return reinterpret_cast<char*>(this + 1); }

    static Block* create(int capacity)
    {
        if (capacity < 0)
            capacity = 0;
        // Room for the header, capacity bytes of text and the NUL, so a capacity of 0 still holds
        // the empty string.
        void* memory = std::malloc(sizeof(Block) + static_cast<size_t>(capacity) + 1);
        if (!memory)
            return nullptr;
        // Placement new constructs the atomics in raw memory; release likewise runs the destructor
        // explicitly before free.
        Block* b = new (memory) Block;
        b->refs.store(1, std::memory_order_relaxed);
        b->cache.store(nullptr, std::memory_order_relaxed);
        b->capacity = capacity;
        b->text()[0] = 0;
        return b;
    }
    void dropCache()
    {
        // Exchanging with null detaches the cache first, so its buffers are deleted through one
        // pointer only.
        Cache* c = cache.exchange(nullptr);
        if (c) {
            delete[] c->utf16.load();
            delete[] c->utf32.load();
            delete c;
        }
    }
    void retain() { refs.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        // Only the call that takes the count from 1 to 0 frees the block; acq_rel orders the other
        // holders' earlier accesses before the free.
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            dropCache();
            this->~Block();
            std::free(this);
        }
    }
};

namespace {

// Pointer values below this are treated as "no block" (a failed allocation).
bool isMissing(const KString::Block* b)
{
    // A null pointer, left by a move or by a failed create, falls below this bound.
    return reinterpret_cast<uintptr_t>(b) < 100;
}

KString::Block* sharedEmptyBlock()
{
    // Never freed: its count starts at 1 for the process itself.
    static KString::Block* empty = KString::Block::create(0);
    return empty;
}

KString::Block* emptyBlockRef()
{
    KString::Block* b = sharedEmptyBlock();
    // If the shared block could not be allocated, each caller gets a block of its own instead.
    if (isMissing(b))
        return KString::Block::create(0);
    b->retain();
    return b;
}

int upper(char c)
{
    // The byte goes through unsigned char so toupper gets a valid argument; narrowing back to
    // signed char makes compare order bytes above 127 as negative.
    return static_cast<signed char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

KString::KString() : block(emptyBlockRef()) {}

KString::KString(const char* text) : KString(text, -1, 0) {}

KString::KString(const char* text, int maxLength, int minCapacity)
{
    int n = 0;
    if (text) {
        if (maxLength < 0)
            n = static_cast<int>(std::strlen(text));
        else
            n = static_cast<int>(strnlen(text, static_cast<size_t>(maxLength)));
    }
    // Empty text with no reserved room shares the empty block instead of allocating.
    if (n == 0 && minCapacity <= 0) {
        block = emptyBlockRef();
        return;
    }
    // hexDump and vformatted pass a null text with minCapacity to get an empty but sized block.
    block = Block::create(n > minCapacity ? n : minCapacity);
    if (!isMissing(block)) {
        if (n > 0)
            std::memcpy(block->text(), text, static_cast<size_t>(n));
        block->text()[n] = 0;
    }
}

KString KString::fromBytes(const char* text, int length)
{
    KString result;
    if (!text || length <= 0)
        return result;
    Block* b = Block::create(length);
    if (isMissing(b))
        return result;
    std::memcpy(b->text(), text, static_cast<size_t>(length));
    b->text()[length] = 0;
    // The written block goes into result, and b now holds the default constructor's empty-block
    // reference, which is released.
    std::swap(result.block, b);
    if (!isMissing(b))
        b->release();
    return result;
}

KString::KString(const KString& other) : block(other.block)
{
    if (!isMissing(block))
        block->retain();
}

KString::KString(KString&& other) noexcept : block(other.block)
{
    // The source keeps a null block; its destructor skips it and any later use gets the empty
    // block through validBlock.
    other.block = nullptr;
}

KString::~KString()
{
    if (!isMissing(block))
        block->release();
}

KString& KString::operator=(const KString& other)
{
    // Equal blocks need no work; otherwise the new block gains its reference before the old one
    // loses this string's.
    if (block != other.block) {
        Block* old = block;
        block = other.block;
        if (!isMissing(block))
            block->retain();
        if (!isMissing(old))
            old->release();
    }
    return *this;
}

KString& KString::operator=(KString&& other) noexcept
{
    if (this != &other) {
        if (!isMissing(block))
            block->release();
        block = other.block;
        other.block = nullptr;
    }
    return *this;
}

KString& KString::operator=(const char* text)
{
    // Building a temporary first keeps text readable even when it points into this string's own
    // block, which the move then releases.
    KString copy(text);
    return *this = std::move(copy);
}

KString::Block* KString::validBlock() const
{
    // The lazy repair lets const accessors return a valid pointer after a move; the const_cast
    // writes only the pointer.
    if (isMissing(block))
        const_cast<KString*>(this)->block = emptyBlockRef();
    return block;
}

void KString::makePrivate(int minCapacity)
{
    Block* b = validBlock();
    int len = static_cast<int>(std::strlen(b->text()));
    if (minCapacity < len)
        minCapacity = len;
    // The shared empty block counts as shared even at one reference, so it is never written.
    bool shared = b->refs.load(std::memory_order_acquire) >= 2 || b == sharedEmptyBlock();
    if (!shared && b->capacity >= minCapacity) {
        b->dropCache();
        return;
    }
    int capacity = minCapacity;
    // Example: an exclusive block of capacity 10 needing 11 bytes grows to 20, while a shared
    // block is copied at exactly the size needed.
    if (!shared && capacity < b->capacity * 2)
        capacity = b->capacity * 2;  // growing in place: amortise repeated appends
    Block* fresh = Block::create(capacity);
    // On failure the string keeps a null block, which append checks and validBlock later turns
    // into the empty string.
    if (isMissing(fresh)) {
        b->release();
        block = nullptr;
        return;
    }
    std::memcpy(fresh->text(), b->text(), static_cast<size_t>(len) + 1);
    b->release();
    block = fresh;
}

int KString::length() const
{
    return static_cast<int>(std::strlen(c_str()));
}

const char* KString::c_str() const
{
    return validBlock()->text();
}

char KString::operator[](int index) const
{
    if (index < 0 || index >= length())
        return 0;
    return c_str()[index];
}

int KString::capacity() const
{
    return validBlock()->capacity;
}

int KString::referenceCount() const
{
    return validBlock()->refs.load();
}

bool KString::equals(const KString& other) const
{
    return block == other.block || std::strcmp(c_str(), other.c_str()) == 0;
}

bool KString::equals(const char* other) const
{
    return std::strcmp(c_str(), other ? other : "") == 0;
}

bool KString::equalsIgnoreCase(const char* other) const
{
    return compare(other, true) == 0;
}

int KString::compare(const char* other, bool ignoreCase) const
{
    const char* a = c_str();
    const char* b = other ? other : "";
    if (!ignoreCase)
        return std::strcmp(a, b);
    // Bytes are compared after toupper; when they match and a's byte is NUL, b's is too. Example:
    // "ab" against "AB" gives 0, "a" against "AB" gives -1 at the NUL.
    for (;; ++a, ++b) {
        int ca = upper(*a), cb = upper(*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (*a == 0)
            return 0;
    }
}

bool KString::startsWith(const char* text, bool ignoreCase) const
{
    // An empty prefix returns false here, where strncmp with length 0 would report a match.
    if (!text || !*text)
        return false;
    int n = static_cast<int>(std::strlen(text));
    if (n > length())
        return false;
    return ignoreCase ? strncasecmp(c_str(), text, static_cast<size_t>(n)) == 0
                      : std::strncmp(c_str(), text, static_cast<size_t>(n)) == 0;
}

bool KString::endsWith(const char* text, bool ignoreCase) const
{
    if (!text || !*text)
        return false;
    int n = static_cast<int>(std::strlen(text));
    int len = length();
    if (n > len)
        return false;
    const char* tail = c_str() + len - n;
    return ignoreCase ? strcasecmp(tail, text) == 0 : std::strcmp(tail, text) == 0;
}

int KString::indexOf(const char* text, int from) const
{
    int len = length();
    // from equal to the length is allowed, so an empty text is found at the end.
    if (!text || from < 0 || from > len)
        return -1;
    const char* found = std::strstr(c_str() + from, text);
    return found ? static_cast<int>(found - c_str()) : -1;
}

int KString::indexOf(char c, int from) const
{
    int len = length();
    if (from < 0 || from >= len)
        return -1;
    const char* found = std::strchr(c_str() + from, c);
    // strchr finds the terminator when c is NUL, so that case is reported as not found.
    return found && c != 0 ? static_cast<int>(found - c_str()) : -1;
}

int KString::lastIndexOf(char c) const
{
    const char* found = std::strrchr(c_str(), c);
    return found && c != 0 ? static_cast<int>(found - c_str()) : -1;
}

KString KString::toUpper() const
{
    KString r(c_str());
    // makePrivate makes r's block exclusive and drops any cache before its bytes are rewritten in
    // place.
    r.makePrivate(0);
    for (char* p = r.validBlock()->text(); *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return r;
}

KString KString::toLower() const
{
    KString r(c_str());
    r.makePrivate(0);
    for (char* p = r.validBlock()->text(); *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return r;
}

KString KString::mid(int start, int count) const
{
    int len = length();
    if (start < 0)
        start = 0;
    if (start >= len)
        return KString();
    // Negative or too large counts run to the end: "abcdef".mid(2, 10) gives "cdef".
    if (count < 0 || count > len - start)
        count = len - start;
    return KString(c_str() + start, count);
}

KString KString::trimmed() const
{
    const char* s = c_str();
    int len = length();
    int a = 0, b = len;
    // Every byte up to 32 counts as whitespace, control characters included.
    while (a < b && static_cast<unsigned char>(s[a]) <= 32)
        ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32)
        --b;
    if (a == 0 && b == len)
        return *this;
    return KString(s + a, b - a);
}

KString KString::replaced(const char* what, const char* with) const
{
    if (!what || !*what)
        return *this;
    int n = static_cast<int>(std::strlen(what));
    KString result;
    int from = 0;
    for (;;) {
        int at = indexOf(what, from);
        if (at < 0)
            break;
        // Copies the bytes before the match, then the replacement; searching resumes after the
        // match, so inserted text is never searched. Example: "aXbX" with "X" to "--" gives
        // "a--b--".
        result.append(c_str() + from, at - from);
        result.append(with ? with : "");
        from = at + n;
    }
    // from stays 0 only when nothing matched, because what is at least one byte long; the original
    // block is then shared.
    if (from == 0)
        return *this;
    result.append(c_str() + from);
    return result;
}

KString KString::directory() const
{
    int slash = lastIndexOf('/');
    if (slash < 0)
        return KString();
    // "/file" has directory "/", while "dir/file" gives "dir".
    if (slash == 0)
        return KString("/");
    return mid(0, slash);
}

KString KString::fileName() const
{
    int slash = lastIndexOf('/');
    return slash < 0 ? *this : mid(slash + 1);
}

KString KString::extension() const
{
    int dot = lastIndexOf('.');
    int slash = lastIndexOf('/');
    // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension,
    // "a.tar.gz" gives ".gz".
    if (dot < 0 || dot < slash)
        return KString();
    return mid(dot);
}

KString KString::withoutExtension() const
{
    int dot = lastIndexOf('.');
    int slash = lastIndexOf('/');
    if (dot < 0 || dot < slash)
        return *this;
    return mid(0, dot);
}

KString KString::baseName() const
{
    return fileName().withoutExtension();
}

KString& KString::append(const char* text, int count)
{
    if (!text)
        return *this;
    if (count < 0)
        count = static_cast<int>(std::strlen(text));
    else
        count = static_cast<int>(strnlen(text, static_cast<size_t>(count)));
    if (count == 0)
        return *this;
    int len = length();
    // len + count + 1 must fit in an int, so larger sums throw instead of overflowing the block
    // size.
    if (count > INT_MAX - 1 - len)
        throw std::bad_alloc();
    // text may point into our own block: keep that block alive while it moves.
    KString keep;
    const char* own = c_str();
    // If text lies in this block, keep holds a second reference, so makePrivate copies to a fresh
    // block and the old bytes stay readable until the memmove ends.
    if (text >= own && text <= own + len)
        keep = *this;
    makePrivate(len + count);
    if (isMissing(block))
        return *this;
    char* dst = block->text();
    std::memmove(dst + len, text, static_cast<size_t>(count));
    dst[len + count] = 0;
    return *this;
}

KString& KString::append(char c)
{
    char buffer[2] = {c, 0};
    return append(buffer, 1);
}

void KString::clear()
{
    if (!isMissing(block))
        block->release();
    // Any reserved capacity is given up.
    block = emptyBlockRef();
}

KString& KString::assign(const char* text, int length)
{
    if (!text || length <= 0) {
        clear();
        return *this;
    }
    Block* b = validBlock();
    // The shared empty block never qualifies: its capacity is 0 and length is at least 1.
    const bool reusable = b->capacity >= length && b->refs.load(std::memory_order_acquire) == 1 &&
                          (text > b->text() + b->capacity || text + length <= b->text());
    // The block is reused only when it is exclusive, large enough and the source lies outside it;
    // otherwise a fresh block is built and moved in.
    if (!reusable)
        return *this = fromBytes(text, length);
    // The cache would describe the old text, so it is dropped before the bytes change.
    b->dropCache();
    std::memcpy(b->text(), text, static_cast<size_t>(length));
    b->text()[length] = 0;
    return *this;
}

void KString::reserve(int n)
{
    makePrivate(n);
}

int KString::toInt(int fallback) const
{
    const char* s = c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // Text without leading digits yields the fallback; "12abc" still gives 12.
    if (end == s)
        return fallback;
    // Values outside the int range are clamped rather than wrapped.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int64_t KString::toInt64(int64_t fallback) const
{
    const char* s = c_str();
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    // Leading digits are converted and the rest ignored; non-numeric text gives the fallback.
    return end == s ? fallback : static_cast<int64_t>(v);
}

double KString::toDouble(double fallback) const
{
    const char* s = c_str();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    return end == s ? fallback : v;
}

bool KString::parseInt(int& value) const
{
    KString t = trimmed();
    const char* s = t.c_str();
    if (!*s)
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // end must reach the NUL, so " 42 " parses to 42 but "42x" fails.
    if (*end != 0 || errno == ERANGE || v > INT_MAX || v < INT_MIN)
        return false;
    value = static_cast<int>(v);
    return true;
}

KString KString::fromInt(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return KString(buffer);
}

KString KString::fromUnsigned(unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    return KString(buffer);
}

KString KString::fromInt64(int64_t value)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    return KString(buffer);
}

KString KString::fromDouble(int width, int precision, double value)
{
    char format[32];
    // "%%" emits a literal percent, so width 8 and precision 2 build "%8.2lf".
    std::snprintf(format, sizeof format, "%%%d.%dlf", width, precision);
    char buffer[100];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, format, value);
#pragma GCC diagnostic pop
    return KString(buffer);
}

KString KString::hexByte(unsigned value)
{
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", value & 0xFFu);
    return KString(buffer);
}

KString KString::hex16(unsigned value, int minDigits)
{
    return hex32(value & 0xFFFFu, minDigits);
}

KString KString::hex32(uint32_t value, int minDigits)
{
    if (minDigits < 1)
        minDigits = 1;
    if (minDigits > 8)
        minDigits = 8;
    char buffer[16];
    // "*" takes minDigits as the zero-padded width: 0x1A with minDigits 4 gives "001A".
    std::snprintf(buffer, sizeof buffer, "%0*X", minDigits, value);
    return KString(buffer);
}

KString KString::hexDump(const void* bytes, int count, int maxBytes)
{
    if (!bytes || count <= 0)
        return KString();
    const auto* p = static_cast<const unsigned char*>(bytes);
    // A maxBytes of 0, or one not below count, shows every byte.
    bool cut = maxBytes >= 1 && maxBytes < count;
    int shown = cut ? maxBytes : count;
    // Two digits and at most one space per byte, plus three dots: three bytes cut to two give "F0
    // 7E..." (8 bytes) in a capacity of 9.
    KString result(nullptr, 0, shown * 3 + 3);
    if (isMissing(result.block))
        return KString();
    static const char digits[] = "0123456789ABCDEF";
    // The fresh block has one reference, so writing into it directly affects no other string.
    char* out = result.block->text();
    int at = 0;
    for (int i = 0; i < shown; ++i) {
        if (i > 0)
            out[at++] = ' ';
        out[at++] = digits[p[i] >> 4];
        out[at++] = digits[p[i] & 15];
    }
    if (cut) {
        out[at++] = '.';
        out[at++] = '.';
        out[at++] = '.';
    }
    out[at] = 0;
    return result;
}

KString KString::vformatted(const char* format, va_list args)
{
    if (!format)
        return KString();
    char small[256];
    va_list copy;
    // vsnprintf consumes the list, so the first pass works on a copy and the second pass below
    // uses the original.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return KString();
    // n excludes the terminator, so output under 256 bytes needs only one pass.
    if (n < static_cast<int>(sizeof small))
        return KString(small);
    KString result(nullptr, 0, n);
    if (isMissing(result.block) || result.capacity() < n)
        return KString();
    // n + 1 leaves room for the NUL that vsnprintf writes.
    std::vsnprintf(result.block->text(), static_cast<size_t>(n) + 1, format, args);
    return result;
}

KString KString::formatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KString result = vformatted(format, args);
    va_end(args);
    return result;
}

KString KString::dateText(const struct tm& t)
{
    return formatted("%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

KString KString::nowText()
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return dateText(local);
}

namespace {

// Decodes one UTF-8 sequence; invalid bytes decode as U+FFFD and advance by one.
char32_t decodeUtf8(const unsigned char*& p)
{
    unsigned c = *p++;
    if (c < 0x80)
        return c;
    // Lead bytes C0 to DF take one continuation byte, E0 to EF two, F0 to F7 three; 80 to BF
    // cannot start a sequence.
    int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    // Bytes F8 and up would otherwise land in the two-byte branch, so they are rejected here.
    if (extra < 0 || c >= 0xF8)
        return 0xFFFD;
    // The mask keeps the lead byte's payload: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t v = c & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        // A byte that is not 10xxxxxx is left unconsumed and decoded again as the next character's
        // start.
        if ((p[0] & 0xC0) != 0x80)
            return 0xFFFD;
        v = (v << 6) | (*p++ & 0x3F);
    }
    return v;
}

}  // namespace

const char32_t* KString::toUTF32() const
{
    Block* b = validBlock();
    Block::Cache* cache = b->cache.load(std::memory_order_acquire);
    if (!cache) {
        auto* fresh = new Block::Cache;
        // Racing threads keep whichever cache was installed first; the loser deletes its own.
        if (b->cache.compare_exchange_strong(cache, fresh))
            cache = fresh;
        else
            delete fresh;
    }
    char32_t* have = cache->utf32.load(std::memory_order_acquire);
    if (!have) {
        int len = length();
        // Each decoded character consumes at least one byte, so len + 1 slots suffice.
        auto* out = new char32_t[static_cast<size_t>(len) + 1];
        const auto* p = reinterpret_cast<const unsigned char*>(b->text());
        int n = 0;
        while (*p)
            out[n++] = decodeUtf8(p);
        out[n] = 0;
        if (cache->utf32.compare_exchange_strong(have, out))
            have = out;
        else
            delete[] out;
    }
    return have;
}

const char16_t* KString::toUTF16() const
{
    const char32_t* wide = toUTF32();
    Block::Cache* cache = validBlock()->cache.load(std::memory_order_acquire);
    char16_t* have = cache->utf16.load(std::memory_order_acquire);
    if (!have) {
        int n = 0;
        while (wide[n])
            ++n;
        // Each code point needs at most two UTF-16 units.
        auto* out = new char16_t[static_cast<size_t>(n) * 2 + 1];
        int at = 0;
        for (int i = 0; i < n; ++i) {
            char32_t c = wide[i];
            // Example: U+1F600 minus 0x10000 is 0xF600, giving the pair D83D, DE00.
            if (c >= 0x10000) {
                c -= 0x10000;
                out[at++] = static_cast<char16_t>(0xD800 + (c >> 10));
                out[at++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            } else
                out[at++] = static_cast<char16_t>(c);
        }
        out[at] = 0;
        if (cache->utf16.compare_exchange_strong(have, out))
            have = out;
        else
            delete[] out;
    }
    return have;
}

KString operator+(const KString& a, const KString& b)
{
    // Reserves the combined length so the append needs no further allocation.
    KString r(a.c_str(), -1, a.length() + b.length());
    r.append(b.c_str());
    return r;
}

KString operator+(const KString& a, const char* b)
{
    KString r(a);
    r.append(b);
    return r;
}

KString operator+(const char* a, const KString& b)
{
    KString r(a);
    r.append(b.c_str());
    return r;
}

}  // namespace Kelo
