/*
 * Packs an optional list of two-valued labels into one 64-bit word and unpacks it when read.
 * wordOf picks the form: a list that fits is stored in the word with the lowest bit set, a longer
 * one in a heap vector whose even address becomes the word, and zero means no list. The lowest bit
 * and zero must therefore be checked before the word is used as a pointer. Each object owns its
 * vector alone: a copy clones it, a move takes it and leaves the source absent.
 */
#include "core/models/record_labels.h"

#include <stdexcept>

namespace tt {
namespace {

static_assert(sizeof(std::uintptr_t) == 8, "the list is kept in a 64-bit word");
// One bit tells the labels apart.
static_assert(EnumTraits<RecordLabel>::cases.size() == 2);
static_assert(alignof(std::vector<RecordLabel>) % 2 == 0, "a vector's address is even");

constexpr int kLengthShift = 1;
constexpr std::uintptr_t kLengthMask = 0x3f;
constexpr int kLabelShift = 7;
// The tag bit and six length bits leave 57 bits, one a label; six bits count to 63, so the length
// fits.
constexpr std::size_t kMostInWord = 64 - kLabelShift;

std::vector<RecordLabel>* vectorIn(std::uintptr_t word)
{
    return reinterpret_cast<std::vector<RecordLabel>*>(word); // NOLINT(performance-no-int-to-ptr)
}

std::uintptr_t wordOf(const std::vector<RecordLabel>& labels)
{
    if (labels.size() > kMostInWord)
        return reinterpret_cast<std::uintptr_t>(new std::vector<RecordLabel>(labels));
    // An empty list gives 1, which keeps it apart from an absent one. Personal, work, personal
    // gives 1 + (3 << 1) + 128 + 512 = 647.
    std::uintptr_t word = 1 | (std::uintptr_t(labels.size()) << kLengthShift);
    for (std::size_t index = 0; index < labels.size(); ++index) {
        if (labels[index] == RecordLabel::personal)
            word |= std::uintptr_t(1) << (kLabelShift + index);
    }
    return word;
}

} // namespace

OptionalRecordLabels::OptionalRecordLabels(const std::vector<RecordLabel>& labels) : word_(wordOf(labels)) {}

OptionalRecordLabels::OptionalRecordLabels(const std::optional<std::vector<RecordLabel>>& labels)
    : word_(labels ? wordOf(*labels) : 0)
{
}

// A packed word is copied as it is, but a shared pointer would be deleted twice.
OptionalRecordLabels::OptionalRecordLabels(const OptionalRecordLabels& other)
    : word_(other.word_ & 1 ? other.word_ : other.has_value() ? wordOf(*vectorIn(other.word_)) : 0)
{
}

OptionalRecordLabels& OptionalRecordLabels::operator=(const OptionalRecordLabels& other)
{
    // The copy is made before the old list is freed, so a failed allocation leaves this object
    // unchanged.
    if (this != &other)
        *this = OptionalRecordLabels(other);
    return *this;
}

OptionalRecordLabels& OptionalRecordLabels::operator=(OptionalRecordLabels&& other) noexcept
{
    // Moving onto itself would otherwise free the list and lose it.
    if (this != &other) {
        reset();
        word_ = other.word_;
        other.word_ = 0;
    }
    return *this;
}

void OptionalRecordLabels::reset()
{
    if (word_ != 0 && !(word_ & 1))
        delete vectorIn(word_);
    word_ = 0;
}

OptionalRecordLabels::operator std::optional<std::vector<RecordLabel>>() const
{
    if (!has_value())
        return std::nullopt;
    return **this;
}

// Builds a new vector on each call, so changing the result does not change the stored list.
std::vector<RecordLabel> OptionalRecordLabels::operator*() const
{
    if (!has_value())
        return {};
    if (!(word_ & 1))
        return *vectorIn(word_);
    std::vector<RecordLabel> labels((word_ >> kLengthShift) & kLengthMask);
    for (std::size_t index = 0; index < labels.size(); ++index)
        labels[index] = (word_ >> (kLabelShift + index)) & 1 ? RecordLabel::personal : RecordLabel::work;
    return labels;
}

std::vector<RecordLabel> OptionalRecordLabels::value() const
{
    if (!has_value())
        throw std::bad_optional_access();
    return **this;
}

bool operator==(const OptionalRecordLabels& a, const OptionalRecordLabels& b)
{
    // A list is in the word exactly when it is short enough, so a list in a
    // word and one in a vector always differ.
    if ((a.word_ & 1) || (b.word_ & 1) || !a.has_value() || !b.has_value())
        return a.word_ == b.word_;
    return *vectorIn(a.word_) == *vectorIn(b.word_);
}

} // namespace tt
