#pragma once

#include "core/models/capture.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tt {

// A record's labels, used as std::optional<std::vector<RecordLabel>> is, in
// one word instead of an optional vector and a block of its own: an account
// holds thousands of records, nearly all with no more than two labels. A
// list is kept exactly as given (order and repeats included); one too long
// for the word, which only a foreign document could hold, is kept as a
// vector.
class OptionalRecordLabels {
public:
    OptionalRecordLabels() = default;
    // NOLINTBEGIN(google-explicit-constructor): stands where the optional vector did.
    OptionalRecordLabels(std::nullopt_t) {}
    OptionalRecordLabels(const std::vector<RecordLabel>& labels);
    OptionalRecordLabels(const std::optional<std::vector<RecordLabel>>& labels);
    operator std::optional<std::vector<RecordLabel>>() const;
    // NOLINTEND(google-explicit-constructor)

    OptionalRecordLabels(const OptionalRecordLabels& other);
    OptionalRecordLabels(OptionalRecordLabels&& other) noexcept : word_(other.word_) { other.word_ = 0; }
    OptionalRecordLabels& operator=(const OptionalRecordLabels& other);
    OptionalRecordLabels& operator=(OptionalRecordLabels&& other) noexcept;
    ~OptionalRecordLabels() { reset(); }

    bool has_value() const { return word_ != 0; }
    explicit operator bool() const { return has_value(); }
    void reset();

    // The list; empty when absent.
    std::vector<RecordLabel> operator*() const;
    // The list, which must be present.
    std::vector<RecordLabel> value() const;
    std::vector<RecordLabel> value_or(const std::vector<RecordLabel>& otherwise) const
    {
        return has_value() ? **this : otherwise;
    }

    friend bool operator==(const OptionalRecordLabels& a, const OptionalRecordLabels& b);
    friend bool operator==(const OptionalRecordLabels& a, const std::vector<RecordLabel>& b)
    {
        return a == OptionalRecordLabels(b);
    }
    friend bool operator==(const OptionalRecordLabels& a, const std::optional<std::vector<RecordLabel>>& b)
    {
        return a == OptionalRecordLabels(b);
    }
    friend bool operator==(const OptionalRecordLabels& a, std::nullopt_t) { return !a.has_value(); }

private:
    // 0: absent. Odd: a list in the word, its length in bits 1 to 6, then a
    // bit a label (set for Personal). Even: a vector the word points to.
    std::uintptr_t word_ = 0;
};

namespace json {
// Written as the list it holds; a record leaves an absent list out.
template <>
struct Codec<OptionalRecordLabels> {
    static QJsonValue encode(const OptionalRecordLabels& v, const Context& ctx)
    {
        return Codec<std::vector<RecordLabel>>::encode(*v, ctx);
    }
    static void write(Emitter& out, const OptionalRecordLabels& v) { Codec<std::vector<RecordLabel>>::write(out, *v); }
};
} // namespace json

} // namespace tt
