/*
 * Lets callers walk a vector of entries as if it held the elements those entries lead to. Moving,
 * measuring and comparing work on the position in the vector, while dereferencing passes the entry
 * there through elementOf, which is fixed at compile time. Whatever invalidates the vector's own
 * iterators invalidates these too.
 */
#pragma once

#include <compare>
#include <cstddef>
#include <iterator>
#include <vector>

namespace tt {

// A random-access iterator over an order of entries that lead to elements
// held elsewhere (the model's shared lists, a document's records).
template <typename T, typename Entry, const T* (*elementOf)(const Entry&)>
class OrderIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    using At = typename std::vector<Entry>::const_iterator;

    OrderIterator() = default;
    explicit OrderIterator(At at) : at_(at) {}

    // elementOf must not give null here, as its result is dereferenced unchecked. The reference is
    // to the element, not to the entry.
    reference operator*() const { return *elementOf(*at_); }
    pointer operator->() const { return elementOf(*at_); }
    reference operator[](difference_type n) const { return *elementOf(at_[n]); }
    OrderIterator& operator++() { ++at_; return *this; }
    OrderIterator operator++(int) { return OrderIterator(at_++); }
    OrderIterator& operator--() { --at_; return *this; }
    OrderIterator operator--(int) { return OrderIterator(at_--); }
    OrderIterator& operator+=(difference_type n) { at_ += n; return *this; }
    OrderIterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend OrderIterator operator+(OrderIterator it, difference_type n) { return it += n; }
    friend OrderIterator operator+(difference_type n, OrderIterator it) { return it += n; }
    friend OrderIterator operator-(OrderIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const OrderIterator& a, const OrderIterator& b) { return a.at_ - b.at_; }
    // Compares positions, not elements: two entries that lead to the same element still give
    // unequal iterators.
    friend bool operator==(const OrderIterator& a, const OrderIterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const OrderIterator& a, const OrderIterator& b) { return a.at_ <=> b.at_; }

private:
    At at_;
};

} // namespace tt
