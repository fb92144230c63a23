// KList: the program's growable array, KOwnedList: a list that owns its
// pointers, KStringList: a list of strings with a separator and the line and
// command-line splitters. None of them is synchronised: owners guard them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/core/KString.h"

namespace Kelo {

template <typename T>
class KList {
public:
    KList() = default;
    KList(const KList& other) { copyFrom(other); }
    KList& operator=(const KList& other)
    {
        if (this != &other) {
            reset(0);
            copyFrom(other);
        }
        return *this;
    }
    virtual ~KList() { destroyStorage(); }

    int size() const { return count; }
    bool isEmpty() const { return count == 0; }
    int capacity() const { return allocated; }

    T& operator[](int index) { return items[index]; }
    const T& operator[](int index) const { return items[index]; }
    /** Bounds-checked read: a default value outside the list. */
    T get(int index) const { return (index >= 0 && index < count) ? items[index] : T(); }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }

    virtual void set(int index, const T& value)
    {
        if (index >= 0 && index < count)
            items[index] = value;
    }

    /** Exchanges the contents (and, for owning lists, the ownership) with other. */
    void swap(KList& other)
    {
        std::swap(items, other.items);
        std::swap(count, other.count);
        std::swap(allocated, other.allocated);
    }

    /** Count to 0, storage kept; true when the list held something. */
    virtual bool clear()
    {
        bool had = count > 0;
        for (int i = 0; i < count; ++i)
            items[i] = T();
        count = 0;
        return had;
    }

    /** Count to 0 and storage re-sized to exactly n elements. */
    virtual bool reset(int n)
    {
        bool had = count > 0;
        clear();
        setCapacity(n, false);
        return had;
    }

    /** Appends; returns the new element's index. */
    virtual int add(const T& value)
    {
        if (count == allocated)
            setCapacity(allocated == 0 ? 16 : allocated * 2, true);
        items[count] = value;
        return count++;
    }

    /** Removes up to n elements from index; false when index is outside the list. */
    virtual bool removeRange(int index, int n)
    {
        if (index < 0 || index >= count)
            return false;
        if (n > count - index)
            n = count - index;
        if (n <= 0)
            return true;
        for (int i = index; i + n < count; ++i)
            items[i] = std::move(items[i + n]);
        for (int i = count - n; i < count; ++i)
            items[i] = T();
        count -= n;
        return true;
    }

    /** Removes the first element equal to value. */
    virtual bool remove(const T& value)
    {
        int i = indexOf(value);
        return i >= 0 && removeRange(i, 1);
    }

    /** Re-allocates to exactly n elements, keeping the first min(count, n) when keep is set. */
    virtual void setCapacity(int n, bool keep)
    {
        if (n < 0)
            n = 0;
        if (n >= (1 << 30))
            throw std::bad_alloc();
        T* fresh = n > 0 ? new T[n] : nullptr;
        int kept = 0;
        if (keep)
            for (; kept < count && kept < n; ++kept)
                fresh[kept] = std::move(items[kept]);
        delete[] items;
        items = fresh;
        allocated = n;
        count = kept;
    }

    int indexOf(const T& value) const
    {
        for (int i = 0; i < count; ++i)
            if (equalItems(items[i], value))
                return i;
        return -1;
    }
    bool contains(const T& value) const { return indexOf(value) >= 0; }
    bool addIfAbsent(const T& value)
    {
        if (contains(value))
            return false;
        add(value);
        return true;
    }
    void insert(int index, const T& value)
    {
        if (index < 0 || index >= count) {
            add(value);
            return;
        }
        add(T());
        for (int i = count - 1; i > index; --i)
            items[i] = std::move(items[i - 1]);
        items[index] = value;
    }

protected:
    T* items = nullptr;
    int count = 0;
    int allocated = 0;

    template <typename U, typename = void>
    struct Comparable : std::false_type {};
    template <typename U>
    struct Comparable<U, std::void_t<decltype(std::declval<const U&>() == std::declval<const U&>())>>
        : std::true_type {};

    // remove() and indexOf() are virtual and so exist for every element type;
    // elements without == never compare equal.
    static bool equalItems(const T& a, const T& b)
    {
        if constexpr (std::is_same_v<T, KString>)
            return a.equals(b);
        else if constexpr (Comparable<T>::value)
            return a == b;
        else
            return false;
    }

private:
    void copyFrom(const KList& other)
    {
        for (int i = 0; i < other.count; ++i)
            add(other.items[i]);
    }
    void destroyStorage()
    {
        delete[] items;
        items = nullptr;
        count = allocated = 0;
    }
};

/** A list of owned pointers: removing an element or destroying the list deletes it. */
template <typename T>
class KOwnedList : public KList<T*> {
public:
    KOwnedList() = default;
    KOwnedList(const KOwnedList&) = delete;
    KOwnedList& operator=(const KOwnedList&) = delete;
    ~KOwnedList() override { deleteAll(); }

    bool clear() override
    {
        deleteAll();
        return KList<T*>::clear();
    }
    bool reset(int n) override
    {
        deleteAll();
        return KList<T*>::reset(n);
    }
    bool removeRange(int index, int n) override
    {
        if (index < 0 || index >= this->count)
            return false;
        if (n > this->count - index)
            n = this->count - index;
        for (int i = index; i < index + n; ++i) {
            delete this->items[i];
            this->items[i] = nullptr;
        }
        return KList<T*>::removeRange(index, n);
    }
    void set(int index, T* const& value) override
    {
        if (index >= 0 && index < this->count && this->items[index] != value) {
            delete this->items[index];
            this->items[index] = value;
        }
    }
    /** Takes the element out of the list without deleting it. */
    T* release(int index)
    {
        if (index < 0 || index >= this->count)
            return nullptr;
        T* item = this->items[index];
        this->items[index] = nullptr;
        KList<T*>::removeRange(index, 1);
        return item;
    }

private:
    void deleteAll()
    {
        for (int i = 0; i < this->count; ++i) {
            delete this->items[i];
            this->items[i] = nullptr;
        }
    }
};

class KStringList : public KList<KString> {
public:
    KStringList() = default;
    explicit KStringList(const char* separatorText) : separator(separatorText) {}

    KString separator{"\n"};

    /** Appends; with unique nothing is added when an item equal ignoring case exists. */
    int add(const KString& text, bool unique);
    int add(const KString& text) override { return KList<KString>::add(text); }
    /** Index of the first case-sensitive equal item, -1 when none. */
    int indexOf(const char* text) const;
    int indexOfIgnoreCase(const char* text) const;
    /** Quicksort, case-insensitive (toupper, signed) or byte-wise. */
    void sort(bool ignoreCase);
    /** Items with the separator after every item, the last one included. */
    KString join() const;
    /** Items joined with separatorText, no trailing separator. */
    KString join(const char* separatorText) const;

    /**
     * Appends the lines of data. A line ends at "\n", "\r" or "\r\n"; empty lines
     * become empty items. An unfinished last line is added as an item too and is
     * continued by the next call; state (0 before the first call) carries that and
     * a pending "\r", so data may arrive in pieces.
     */
    void splitLines(const char* data, int length, int& state);
    /** Clears the list and splits the whole text into lines. */
    void setLines(const char* data, int length);
    /** Clears the list and splits the file into lines; false when it cannot be read. */
    bool loadFile(const char* path);

    /**
     * Clears the list and splits text into words: bytes up to 32 separate words,
     * a double quote toggles quoting and is dropped, empty words are not added.
     */
    void splitCommandLine(const char* text);
};

}  // namespace Kelo
