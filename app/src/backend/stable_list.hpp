/*
 * Appends construct an element in raw block storage at index size_ and then count it, so slots
 * below size_ hold live objects and the rest are plain bytes. Lookups and iterators go through
 * slot(), which turns an index into a block and an offset. Removal packs the survivors towards the
 * front and leaves it to shrink_to() to destroy the tail and free spare blocks; clear(), the
 * destructor and move assignment end there too. Nothing here locks, so threads that share a list
 * must synchronise themselves.
 */
#pragma once
// A list whose elements stay where they were made: they live in blocks of a
// fixed number, and growing the list adds a block rather than moving
// everything into fresh memory as a vector does. A list of thousands of large
// records then grows by a few pages at a time, never by a copy of the whole.
// Indices, iteration order and order-keeping removal work as a vector's.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace plim::app {

template <typename T, std::size_t BlockSize = 64>
class StableList {
    // A power of two lets the division and remainder in raw() be a shift and a mask.
    static_assert(BlockSize > 0 && (BlockSize & (BlockSize - 1)) == 0, "BlockSize is a power of two");

    // Raw room for BlockSize elements: an element is made only when added.
    struct Block {
        // Freeing a block runs no element destructors, so elements must be destroyed before their
        // block goes.
        alignas(T) std::byte bytes[sizeof(T) * BlockSize];
    };

    // Holds the list and an index, not an element address. It therefore stays usable while the
    // list grows, but an end() taken at size 3 refers to the new element after a push_back. After
    // a swap or move it still refers to the same list object, not to the elements that left it.
    template <bool Const>
    class Iter {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const T*, T*>;
        using reference = std::conditional_t<Const, const T&, T&>;
        using List = std::conditional_t<Const, const StableList, StableList>;

        Iter() = default;
        Iter(List* list, std::size_t index) : list_(list), index_(index) {}
        // An iterator converts to its const kind.
        template <bool Other>
            requires(Const && !Other)
        Iter(const Iter<Other>& other) : list_(other.list_), index_(other.index_) {}

        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        reference operator[](difference_type n) const { return (*list_)[index_ + static_cast<std::size_t>(n)]; }

        Iter& operator++() { ++index_; return *this; }
        Iter operator++(int) { Iter old = *this; ++index_; return old; }
        Iter& operator--() { --index_; return *this; }
        Iter operator--(int) { Iter old = *this; --index_; return old; }
        // A negative n wraps to a huge unsigned value and the addition wraps back: index 5 plus -2
        // gives 3.
        Iter& operator+=(difference_type n) { index_ += static_cast<std::size_t>(n); return *this; }
        Iter& operator-=(difference_type n) { index_ -= static_cast<std::size_t>(n); return *this; }
        friend Iter operator+(Iter it, difference_type n) { return it += n; }
        friend Iter operator+(difference_type n, Iter it) { return it += n; }
        friend Iter operator-(Iter it, difference_type n) { return it -= n; }
        // Both indices become signed first, so the distance from a later position to an earlier
        // one is negative.
        friend difference_type operator-(const Iter& a, const Iter& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        // Only indices are compared, so both iterators must come from the same list.
        friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const Iter& a, const Iter& b) { return a.index_ <=> b.index_; }

    private:
        template <bool>
        friend class Iter;
        List* list_ = nullptr;
        std::size_t index_ = 0;
    };

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;
    static constexpr std::size_t kBlockSize = BlockSize;

    StableList() = default;
    StableList(std::initializer_list<T> items) {
        for (const T& item : items) push_back(item);
    }
    StableList(const StableList& other) {
        for (const T& item : other) push_back(item);
    }
    StableList(StableList&& other) noexcept
        : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
    // The copy is complete before the swap, so a throwing element copy leaves this list as it was.
    StableList& operator=(const StableList& other) {
        if (this != &other) {
            StableList copy(other);
            swap(copy);
        }
        return *this;
    }
    StableList& operator=(StableList&& other) noexcept {
        if (this != &other) {
            // The old elements are destroyed here, since replacing blocks_ would only free their
            // bytes.
            clear();
            blocks_ = std::move(other.blocks_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~StableList() { clear(); }

    // Only block ownership changes hands: pointers to elements stay valid and now lead into the
    // other list.
    void swap(StableList& other) noexcept {
        blocks_.swap(other.blocks_);
        std::swap(size_, other.size_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T& operator[](std::size_t i) { return *slot(i); }
    const T& operator[](std::size_t i) const { return *slot(i); }
    T& at(std::size_t i) {
        check(i);
        return *slot(i);
    }
    const T& at(std::size_t i) const {
        check(i);
        return *slot(i);
    }
    T& front() { return *slot(0); }
    const T& front() const { return *slot(0); }
    // Needs a non-empty list: at size 0 the index would wrap round.
    T& back() { return *slot(size_ - 1); }
    const T& back() const { return *slot(size_ - 1); }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        // With blocks of 64, the first element and the 65th each add a block. If the constructor
        // below throws, size_ is unchanged and the next call uses the spare block.
        if (size_ == blocks_.size() * BlockSize) blocks_.push_back(std::make_unique_for_overwrite<Block>());
        T* made = std::construct_at(raw(size_), std::forward<Args>(args)...);
        ++size_;
        return *made;
    }

    // Removes every element `pred` holds for, keeping the order of the rest;
    // the survivors after the first removed one move down. Blocks left empty
    // are let go. Returns the number removed.
    template <typename Pred>
    std::size_t erase_if(Pred pred) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            T& item = *slot(i);
            // The predicate sees each element at its original address, before any move, so a test
            // by address matches just one element.
            if (pred(std::as_const(item))) continue;
            // Removing b from a, b, c, d moves c to slot 1 and d to slot 2; slot 3 is left
            // moved-from for shrink_to() to destroy. The check avoids moving an element onto
            // itself.
            if (kept != i) *slot(kept) = std::move(item);
            ++kept;
        }
        const std::size_t removed = size_ - kept;
        shrink_to(kept);
        return removed;
    }

    void clear() { shrink_to(0); }

private:
    // Index 130 with blocks of 64 is block 2, offset 2. The block must exist, but the slot may
    // still be unconstructed, as it is in emplace_back().
    T* raw(std::size_t i) const {
        return reinterpret_cast<T*>(blocks_[i / BlockSize]->bytes) + i % BlockSize;
    }
    // Only for slots that hold a live element; launder makes the byte address usable as a pointer
    // to that object.
    T* slot(std::size_t i) const { return std::launder(raw(i)); }
    void check(std::size_t i) const {
        if (i >= size_) throw std::out_of_range("StableList index out of range");
    }
    // n must not exceed size_, or resize() would add null blocks. Elements are destroyed while
    // their blocks still exist, then the count rounds up: 65 elements keep two blocks, 64 keep
    // one, 0 none.
    void shrink_to(std::size_t n) {
        for (std::size_t i = n; i < size_; ++i) std::destroy_at(slot(i));
        size_ = n;
        blocks_.resize((n + BlockSize - 1) / BlockSize);
    }

    // When this vector reallocates, only the owning pointers move, which is why element addresses
    // survive growth.
    std::vector<std::unique_ptr<Block>> blocks_;
    std::size_t size_ = 0;
};

template <typename T, std::size_t N, typename Pred>
std::size_t erase_if(StableList<T, N>& list, Pred pred) {
    return list.erase_if(std::move(pred));
}

}  // namespace plim::app
