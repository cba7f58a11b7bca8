#pragma once

#include "core/models/account_store_document.h"

#include <QtGlobal>

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace tt {

// The account's live records, newest `updatedAt` first, read straight from
// the store's shared document: the list holds the document alive and only
// the order of its records, so a large account's records are kept once in
// memory, not once by the store and again by the lists. Never changed once
// made; copies share it. Each list made gets a revision of its own (see
// SharedList).
class CloudRecordList {
public:
    using Order = std::vector<const LocalRecordEnvelope*>;

    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = LocalRecordEnvelope;
        using difference_type = std::ptrdiff_t;
        using pointer = const LocalRecordEnvelope*;
        using reference = const LocalRecordEnvelope&;

        Iterator() = default;
        explicit Iterator(Order::const_iterator at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        reference operator[](difference_type n) const { return *at_[n]; }
        Iterator& operator++() { ++at_; return *this; }
        Iterator operator++(int) { return Iterator(at_++); }
        Iterator& operator--() { --at_; return *this; }
        Iterator operator--(int) { return Iterator(at_--); }
        Iterator& operator+=(difference_type n) { at_ += n; return *this; }
        Iterator& operator-=(difference_type n) { at_ -= n; return *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

    private:
        Order::const_iterator at_;
    };

    CloudRecordList() = default;
    // The live records of a store's document, in the order records(false)
    // of the record service gives them.
    explicit CloudRecordList(std::shared_ptr<const AccountStoreDocument> document);
    // A list of its own records, as given (an empty list, say).
    // NOLINTNEXTLINE(google-explicit-constructor): published as it is built.
    CloudRecordList(std::vector<LocalRecordEnvelope> records);

    // Made from this very document (the store hands out the same one while
    // nothing changes).
    bool isFrom(const std::shared_ptr<const AccountStoreDocument>& document) const
    {
        return data_ && document && data_->owner.get() == static_cast<const void*>(document.get());
    }
    // Differs between any two lists made, even of equal contents.
    quint64 revision() const { return revision_; }

    std::size_t size() const { return order().size(); }
    bool empty() const { return order().empty(); }
    Iterator begin() const { return Iterator(order().begin()); }
    Iterator end() const { return Iterator(order().end()); }
    const LocalRecordEnvelope& operator[](std::size_t index) const { return *order()[index]; }
    const LocalRecordEnvelope& at(std::size_t index) const { return *order().at(index); }
    const LocalRecordEnvelope& front() const { return *order().front(); }
    const LocalRecordEnvelope& back() const { return *order().back(); }

private:
    struct Data {
        std::shared_ptr<const void> owner;
        Order order;
    };
    const Order& order() const
    {
        static const Order none;
        return data_ ? data_->order : none;
    }

    std::shared_ptr<const Data> data_;
    quint64 revision_ = 0;
};

} // namespace tt
