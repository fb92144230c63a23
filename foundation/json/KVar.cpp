// KVar: construction, copying, conversions, comparison and the array and
// object operations. Parsing, writing and the file functions live in their own
// files. Copying, comparing and destroying walk the tree with explicit work
// lists so that a deep tree never exhausts a small thread stack.
#include "foundation/json/KVar.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "foundation/json/KVarContainer.h"

namespace Kelo {

namespace {

// One null value, built on first use, that item returns for a missing index; callers only get it
// by const reference.
const KVar& sharedNull()
{
    static const KVar value(KVar::KindNull);
    return value;
}

// The empty value that memberAt returns when the index is out of range or the value is no object.
const KVar& sharedEmpty()
{
    static const KVar value(KVar::KindEmpty);
    return value;
}

// Saturates rather than casting outright, because converting an out-of-range double to int is
// undefined: 3e9 gives INT_MAX, while -7.9 truncates to -7.
int clampToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT_MAX;
    if (value <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(value);
}

int64_t clampToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 9223372036854775807.0 rounds to 2^63 as a double, so every double from 2^63 up maps to
    // INT64_MAX.
    if (value >= 9223372036854775807.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

/** Leading decimal integer of a text (after blanks, with a sign); 0 when there is none. */
int64_t textToInt64(const KString& text)
{
    // Base 10 only: "0x10" gives 0 and "  -42abc" gives -42.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int64_t>(value);  // strtoll saturates at the 64-bit limits
}

}  // namespace

KString kvarDoubleText(double value)
{
    // "%1.20lf" of the largest double needs 309 digits, a sign, a point and 20
    // decimals; a 100-byte buffer would cut such values into different numbers.
    char buffer[400];
    int n = std::snprintf(buffer, sizeof buffer, "%1.20lf", value);
    // A negative result is an encoding error; the empty text is returned then.
    if (n < 0)
        return KString();
    return KString(buffer, n < static_cast<int>(sizeof buffer) ? n : static_cast<int>(sizeof buffer) - 1);
}

// ---------------------------------------------------------------------------
// Construction and lifetime

KVar::KVar(Kind kind) : valueKind(kind) {}
KVar::KVar(int value) : valueKind(KindInt) { intValue = value; }
KVar::KVar(bool value) : valueKind(KindBool) { boolValue = value; }
KVar::KVar(const KString& value) : valueKind(KindText), text(value) {}
// A null pointer gives an empty text.
KVar::KVar(const char* value) : valueKind(KindText), text(value ? value : "") {}

// The scalar part is copied first; only a value that owns a container gets its tree copied,
// without recursion.
KVar::KVar(const KVar& other)
{
    copyScalar(other);
    if (other.box)
        box = copyTree(other.box);
}

// Leaves other as an empty value that owns no tree.
KVar::KVar(KVar&& other) noexcept { takeFrom(other); }

KVar::~KVar()
{
    if (box)
        releaseTree(box);
}

KVar& KVar::operator=(const KVar& other)
{
    if (this != &other) {
        // Copy first: other may be part of this tree.
        KVar copy(other);
        *this = std::move(copy);
    }
    return *this;
}

KVar& KVar::operator=(KVar&& other) noexcept
{
    if (this != &other) {
        // other may live inside this tree: take it before releasing the old tree.
        Container* old = box;
        box = nullptr;
        takeFrom(other);
        if (old)
            releaseTree(old);
    }
    return *this;
}

KVar KVar::fromDouble(double value)
{
    KVar v(KindDouble);
    v.doubleValue = value;
    return v;
}

KVar KVar::fromInt64(int64_t value)
{
    KVar v(KindInt64);
    v.int64Value = value;
    return v;
}

// box is not touched here; the copy constructor and copyTree set it themselves afterwards.
void KVar::copyScalar(const KVar& other)
{
    valueKind = other.valueKind;
    int64Value = other.int64Value;  // copies whichever member is in use (8 bytes)
    text = other.text;
}

// Overwrites box without releasing it, so callers detach or release the old tree themselves; other
// is left empty with a null box, so its destructor frees nothing.
void KVar::takeFrom(KVar& other)
{
    valueKind = other.valueKind;
    int64Value = other.int64Value;
    text = std::move(other.text);
    box = other.box;
    other.box = nullptr;
    other.valueKind = KindEmpty;
    other.int64Value = 0;
}

// Copies depth-first with a stack of source and target pairs. Each step copies one container's
// names and the scalar part of its elements. For every element that owns a box, it allocates an
// empty target container and pushes the pair for later, so depth costs heap rather than stack.
KVar::Container* KVar::copyTree(const Container* source)
{
    struct Step {
        const Container* from;
        Container* to;
    };
    Container* root = new Container;
    KList<Step> steps;
    steps.add({source, root});
    while (!steps.isEmpty()) {
        Step step = steps[steps.size() - 1];
        steps.removeRange(steps.size() - 1, 1);
        step.to->names = step.from->names;
        int n = step.from->elements.size();
        // Room for all n items is reserved before appending, which keeps the to reference from
        // being moved by list growth inside the loop.
        step.to->elements.setCapacity(n, false);
        for (int i = 0; i < n; ++i) {
            const KVar& from = step.from->elements[i];
            KVar& to = step.to->appendSlot();
            to.copyScalar(from);
            if (from.box) {
                to.box = new Container;
                steps.add({from.box, to.box});
            }
        }
    }
    return root;
}

void KVar::releaseTree(Container* root)
{
    // Each container's children are detached before it is deleted, so deleting
    // it destroys only leaves and the work list replaces the recursion.
    KList<Container*> pending;
    pending.add(root);
    while (!pending.isEmpty()) {
        Container* c = pending[pending.size() - 1];
        pending.removeRange(pending.size() - 1, 1);
        for (KVar& element : c->elements) {
            if (element.box) {
                pending.add(element.box);
                // Nulling box keeps the element's destructor from freeing the child; the loop
                // frees that child itself later.
                element.box = nullptr;
            }
        }
        delete c;
    }
}

// Clears the scalar data and turns the value into an empty array or object; box is nulled before
// the old tree is released, so the value never points at freed storage.
void KVar::becomeContainer(Kind kind)
{
    Container* old = box;
    box = nullptr;
    valueKind = kind;
    int64Value = 0;
    text.clear();
    if (old)
        releaseTree(old);
}

// Containers are created lazily: a fresh array or object has no box until its first item or
// member, which is why count and memberIndex check for null.
KVar::Container& KVar::container()
{
    if (!box)
        box = new Container;
    return *box;
}

// ---------------------------------------------------------------------------
// Conversions

int KVar::toInt() const
{
    switch (valueKind) {
    case KindInt: return intValue;
    case KindBool: return boolValue ? 1 : 0;
    case KindDouble: return clampToInt(doubleValue);
    case KindText: {
        int64_t v = textToInt64(text);
        // The text's 64-bit value is clamped to int: "3000000000" gives INT_MAX.
        return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    }
    // fromInt64(4294967297).toInt() gives 1, because only the low 32 bits are kept.
    case KindInt64: return static_cast<int>(static_cast<uint32_t>(int64Value));  // low 32 bits
    default: return 0;
    }
}

int64_t KVar::toInt64() const
{
    switch (valueKind) {
    case KindInt: return intValue;
    case KindBool: return boolValue ? 1 : 0;
    case KindDouble: return clampToInt64(doubleValue);
    case KindText: return textToInt64(text);
    case KindInt64: return int64Value;
    default: return 0;
    }
}

double KVar::toDouble() const
{
    switch (valueKind) {
    case KindInt: return intValue;
    case KindBool: return boolValue ? 1.0 : 0.0;
    case KindDouble: return doubleValue;
    // Only the leading number counts: "1e3x" gives 1000, and text with no number gives 0.
    case KindText: return std::strtod(text.c_str(), nullptr);
    case KindInt64: return static_cast<double>(int64Value);
    default: return 0.0;
    }
}

bool KVar::toBool() const
{
    switch (valueKind) {
    case KindInt: return intValue != 0;
    case KindBool: return boolValue;
    case KindDouble: return doubleValue != 0.0;
    case KindInt64: return int64Value != 0;
    case KindText: {
        // The words are checked before the number, so "no" and "false" reach strtod and give
        // false, and a text that parses as NaN is also false.
        if (text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes"))
            return true;
        double v = std::strtod(text.c_str(), nullptr);
        return v != 0.0 && !std::isnan(v);
    }
    default: return false;
    }
}

KString KVar::toString() const
{
    switch (valueKind) {
    case KindNull: return "null";
    case KindEmpty: return KString();
    case KindUndefined: return "undefined";
    case KindInt: return KString::fromInt(intValue);
    // Booleans print as "1" and "0", not as "true" and "false".
    case KindBool: return boolValue ? "1" : "0";
    case KindDouble: return kvarDoubleText(doubleValue);
    case KindText: return text;
    case KindInt64: return KString::fromInt64(int64Value);
    case KindArray: return "[Array]";
    case KindObject: return "{Object}";
    }
    return KString();
}

// ---------------------------------------------------------------------------
// Comparison

bool KVar::scalarEquals(const KVar& other) const
{
    // Different kinds compare by text form: KVar(1) equals KVar("1") and KVar(true), and null
    // equals the text "null".
    if (valueKind != other.valueKind)
        return toString().equals(other.toString());
    switch (valueKind) {
    case KindInt: return intValue == other.intValue;
    case KindBool: return boolValue == other.boolValue;
    case KindDouble: return doubleValue == other.doubleValue;  // false for NaN
    case KindText: return text.equals(other.text);
    case KindInt64: return int64Value == other.int64Value;
    default: return true;  // null, empty, undefined; containers are compared by equals
    }
}

// Works through a stack of pairs. Every pair must pass scalarEquals; only when both sides are the
// same container kind are their counts, names and child pairs checked. The first mismatch returns
// false at once.
bool KVar::equals(const KVar& other) const
{
    struct Pair {
        const KVar* a;
        const KVar* b;
    };
    KList<Pair> pending;
    pending.add({this, &other});
    while (!pending.isEmpty()) {
        Pair pair = pending[pending.size() - 1];
        pending.removeRange(pending.size() - 1, 1);
        const KVar& a = *pair.a;
        const KVar& b = *pair.b;
        if (!a.scalarEquals(b))
            return false;
        if (a.valueKind != b.valueKind || (a.valueKind != KindArray && a.valueKind != KindObject))
            continue;
        int n = a.count();
        if (n != b.count())
            return false;
        for (int i = 0; i < n; ++i) {
            // Names are compared by position, so objects holding the same members in a different
            // order are unequal.
            if (a.valueKind == KindObject && !a.box->names[i].equals(b.box->names[i]))
                return false;
            pending.add({&a.box->elements[i], &b.box->elements[i]});
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Arrays and objects

int KVar::count() const
{
    if ((valueKind == KindArray || valueKind == KindObject) && box)
        return box->elements.size();
    return 0;
}

const KVar& KVar::item(int index) const
{
    // item serves arrays only; the members of an object are reached through memberAt.
    if (valueKind != KindArray || index < 0 || index >= count())
        return sharedNull();
    return box->elements[index];
}

KVar* KVar::editItem(int index)
{
    if (valueKind != KindArray || index < 0 || index >= count())
        return nullptr;
    return &box->elements[index];
}

int KVar::memberIndex(const KString& name) const
{
    if (valueKind != KindObject || !box)
        return -1;
    // indexOf yields the first match; setMember reuses that index instead of adding a second
    // member of the same name.
    return box->names.indexOf(name);
}

const KVar* KVar::member(const KString& name) const
{
    int index = memberIndex(name);
    // A non-negative index implies the value is an object that has a box.
    return index >= 0 ? &box->elements[index] : nullptr;
}

KVar* KVar::member(const KString& name)
{
    int index = memberIndex(name);
    return index >= 0 ? &box->elements[index] : nullptr;
}

const KVar& KVar::memberAt(int index) const
{
    if (valueKind != KindObject || index < 0 || index >= count())
        return sharedEmpty();
    return box->elements[index];
}

KString KVar::memberName(int index) const
{
    if (valueKind != KindObject || index < 0 || index >= count())
        return KString();
    return box->names[index];
}

KString KVar::memberText(const KString& name, const KString& fallback) const
{
    const KVar* value = member(name);
    // Only a text member counts: a number member gives fallback, not its text form.
    return value && value->valueKind == KindText ? value->text : fallback;
}

bool KVar::hasMember(const KString& name) const { return memberIndex(name) >= 0; }

int KVar::setMember(const KString& name, const KVar& value)
{
    if (valueKind != KindObject)
        return -1;
    // Copy first: value may be part of this tree and move when the lists grow.
    return setMember(name, KVar(value));
}

int KVar::setMember(const KString& name, KVar&& value)
{
    if (valueKind != KindObject)
        return -1;
    int index = memberIndex(name);
    if (index >= 0) {
        // Replacing in place keeps the member at its position.
        box->elements[index] = std::move(value);
        return index;
    }
    KVar moved(std::move(value));  // value may live in this container's storage
    Container& c = container();
    c.addName(name);
    c.appendSlot() = std::move(moved);
    // The new member is last, so its index is the size minus one.
    return c.elements.size() - 1;
}

// Copies first and then moves the copy in, for the same aliasing reason as setMember.
void KVar::append(const KVar& value) { append(KVar(value)); }

void KVar::append(KVar&& value)
{
    KVar moved(std::move(value));  // value may be an item of this array
    // toArray may wrap an existing scalar, so KVar(5).append(6) gives [5, 6].
    toArray();
    container().appendSlot() = std::move(moved);
}

void KVar::setSize(int n)
{
    // A scalar is wrapped first: KVar(5).setSize(3) gives [5, empty, empty], and a scalar with n
    // of 0 ends up as [].
    toArray();
    if (n <= 0) {
        if (box)
            box->elements.clear();
        return;
    }
    Container& c = container();
    if (c.elements.size() > n)
        c.elements.removeRange(n, c.elements.size() - n);
    while (c.elements.size() < n)
        c.appendSlot();
}

bool KVar::remove(int index)
{
    if ((valueKind != KindArray && valueKind != KindObject) || index < 0 || index >= count())
        return false;
    // The name is removed together with its value, so both lists stay parallel.
    if (valueKind == KindObject)
        box->names.removeRange(index, 1);
    return box->elements.removeRange(index, 1);
}

bool KVar::removeMember(const KString& name)
{
    int index = memberIndex(name);
    return index >= 0 && remove(index);
}

void KVar::toArray()
{
    if (valueKind == KindArray)
        return;
    if (valueKind == KindEmpty) {
        // An empty value holds nothing: appending to a fresh KVar must not
        // leave a stray null as its first item.
        becomeContainer(KindArray);
        return;
    }
    // The old value is moved out first so that becomeContainer does not release it; it becomes
    // item 0, so a null turns into [null] and an object turns into [{...}].
    KVar old(std::move(*this));
    becomeContainer(KindArray);
    container().appendSlot() = std::move(old);
}

}  // namespace Kelo
