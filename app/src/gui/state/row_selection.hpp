#pragma once
// The file list's selection: the selected row keys, kept sorted in one block
// of memory (selecting a folder's 100,000 rows is one copy, and a look-up a
// binary search). It counts its changes, so that what is worked out from it
// (the status line's total, the header check box, whether every key is still
// shown) is worked out once per change instead of once per frame.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "backend/listing_index.hpp"

namespace plim::app {

class RowSelection {
public:
    using value_type = RowKey;
    using const_iterator = std::vector<RowKey>::const_iterator;
    using iterator = const_iterator;

    RowSelection() = default;
    RowSelection(std::initializer_list<RowKey> keys) { assign(keys.begin(), keys.end()); }
    RowSelection(const std::set<RowKey>& keys) {  // NOLINT(google-explicit-constructor)
        assign(keys.begin(), keys.end());
    }
    RowSelection(const RowSelection&) = default;
    RowSelection& operator=(const RowSelection&) = default;
    // What is moved from is left empty, as never changed.
    RowSelection(RowSelection&& other) noexcept
        : keys_(std::move(other.keys_)), version_(std::exchange(other.version_, 0)) {
        other.keys_.clear();
    }
    RowSelection& operator=(RowSelection&& other) noexcept {
        if (this != &other) {
            keys_ = std::move(other.keys_);
            version_ = std::exchange(other.version_, 0);
            other.keys_.clear();
        }
        return *this;
    }
    RowSelection& operator=(std::initializer_list<RowKey> keys) {
        assign(keys.begin(), keys.end());
        return *this;
    }

    bool empty() const { return keys_.empty(); }
    std::size_t size() const { return keys_.size(); }
    bool contains(const RowKey& key) const {
        return std::binary_search(keys_.begin(), keys_.end(), key);
    }
    // In ascending key order, each key once.
    const_iterator begin() const { return keys_.begin(); }
    const_iterator end() const { return keys_.end(); }

    // True when the key was not selected before.
    bool insert(const RowKey& key) {
        const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
        if (at != keys_.end() && *at == key) return false;
        keys_.insert(at, key);
        changed();
        return true;
    }
    // Number of keys removed (0 or 1).
    std::size_t erase(const RowKey& key) {
        const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
        if (at == keys_.end() || *at != key) return 0;
        keys_.erase(at);
        changed();
        return 1;
    }
    // Removes the keys `drop` holds for; returns how many.
    template <class Pred>
    std::size_t erase_if(Pred drop) {
        const std::size_t removed = std::erase_if(keys_, drop);
        if (removed) changed();
        return removed;
    }
    // Keeps only the keys that `sorted` (ascending) holds; returns how many
    // left.
    std::size_t keep_only(const std::vector<RowKey>& sorted) {
        auto in = sorted.begin();
        auto out = keys_.begin();
        for (auto k = keys_.begin(); k != keys_.end(); ++k) {
            while (in != sorted.end() && *in < *k) ++in;
            if (in != sorted.end() && *in == *k) *out++ = *k;
        }
        const auto removed = static_cast<std::size_t>(keys_.end() - out);
        if (removed) {
            keys_.erase(out, keys_.end());
            changed();
        }
        return removed;
    }
    void clear() {
        if (keys_.empty()) return;
        keys_.clear();
        changed();
    }
    // Becomes the keys of [first, last), in any order, repeats allowed.
    template <class It>
    void assign(It first, It last) {
        keys_.assign(first, last);
        if (!std::is_sorted(keys_.begin(), keys_.end())) std::sort(keys_.begin(), keys_.end());
        keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
        changed();
    }

    // Differs after every change from every number any selection of the
    // program had before, so equal versions mean equal keys.
    std::uint64_t version() const { return version_; }

    friend bool operator==(const RowSelection& a, const RowSelection& b) { return a.keys_ == b.keys_; }
    friend bool operator==(const RowSelection& a, const std::set<RowKey>& b) {
        return std::equal(a.keys_.begin(), a.keys_.end(), b.begin(), b.end());
    }

private:
    void changed() {
        static std::atomic<std::uint64_t> counter{0};
        version_ = ++counter;
    }

    std::vector<RowKey> keys_;
    // 0: empty and never changed.
    std::uint64_t version_ = 0;
};

}  // namespace plim::app
