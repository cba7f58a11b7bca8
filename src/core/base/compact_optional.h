#pragma once

#include <optional>
#include <utility>

namespace tt {

// How a type marks absence with a value of its own, one no present value
// is: empty() makes it, isEmpty() tells it.
template <typename T>
struct EmptyState;

// An optional value, used as std::optional<T> is and converting to and from
// it, without the flag and padding beside the value: absence is the type's
// empty state (a value in that state given counts as none). Records hold
// several, and an account holds thousands of records.
template <typename T>
class CompactOptional {
public:
    using value_type = T;

    CompactOptional() = default;
    // NOLINTBEGIN(google-explicit-constructor): stands where std::optional did.
    CompactOptional(std::nullopt_t) {}
    CompactOptional(T value) : value_(std::move(value)) {}
    CompactOptional(const std::optional<T>& value) : value_(value ? *value : EmptyState<T>::empty()) {}
    operator std::optional<T>() const { return has_value() ? std::optional<T>(value_) : std::nullopt; }
    // NOLINTEND(google-explicit-constructor)

    bool has_value() const { return !EmptyState<T>::isEmpty(value_); }
    explicit operator bool() const { return has_value(); }

    const T& operator*() const { return value_; }
    T& operator*() { return value_; }
    const T* operator->() const { return &value_; }
    T* operator->() { return &value_; }
    const T& value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return value_;
    }
    T value_or(const T& otherwise) const { return has_value() ? value_ : otherwise; }

    void reset() { value_ = EmptyState<T>::empty(); }

    friend bool operator==(const CompactOptional& a, const CompactOptional& b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
    }
    friend bool operator==(const CompactOptional& a, const std::optional<T>& b) { return a == CompactOptional(b); }
    friend bool operator==(const CompactOptional& a, const T& b) { return a.has_value() && a.value_ == b; }
    friend bool operator==(const CompactOptional& a, std::nullopt_t) { return !a.has_value(); }

private:
    T value_ = EmptyState<T>::empty();
};

} // namespace tt
