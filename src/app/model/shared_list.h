#pragma once

#include "core/base/order_iterator.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tt {

// The revision of a list just made: every list the model publishes (see
// SharedList, CloudRecordList) draws from one counter.
inline quint64 nextListRevision()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

// A published list that is never changed once made: every reader shares the
// one copy, and a new list replaces it whole. Each list made gets a revision
// of its own, so a view tells whether it still shows the current list by
// comparing one number instead of every element (a large account's lists
// hold thousands of records).
//
// A list is an order of pointers into blocks of elements, and the lists made
// from one another share the blocks (see Builder): a list that differs from
// the one before in a few elements costs those elements and the order, not
// a copy of every element.
template <typename T>
class SharedList {
public:
    using List = std::vector<T>;

    struct Data {
        // What keeps the elements alive.
        std::vector<std::shared_ptr<const void>> blocks;
        std::vector<const T*> order;
    };

    static const T* elementOf(const T* const& element) { return element; }
    using Iterator = OrderIterator<T, const T*, &SharedList::elementOf>;
    using const_iterator = Iterator;

    // What made this list from another one: that list's revision, and the
    // identifiers of every element that may differ from it (changed, added
    // or gone), so that what was worked out from that list is brought up to
    // date from these alone.
    struct Step {
        quint64 from = 0;
        std::vector<QString> touched;
        // When `known`: where this list holds the touched elements, and
        // which elements of that list they replace (sorted by address), so
        // that they are found without reading every element.
        bool known = false;
        std::vector<std::size_t> touchedAt;
        std::vector<const T*> replaced;
    };

    // Makes a list of elements of earlier lists (kept where they are) and
    // new ones.
    class Builder {
    public:
        // Elements of `list` may be kept.
        void holdBlocksOf(const SharedList& list)
        {
            if (!list.data_)
                return;
            for (const std::shared_ptr<const void>& block : list.data_->blocks)
                if (std::find(blocks_.begin(), blocks_.end(), block) == blocks_.end())
                    blocks_.push_back(block);
        }
        // The blocks held so far and the one new elements go to.
        std::size_t blocks() const { return blocks_.size() + (added_.empty() ? 0 : 1); }
        void reserve(std::size_t size) { order_.reserve(size); }
        // An element of a list whose blocks are held.
        void keep(const T& element) { order_.push_back(&element); }
        // Elements of lists whose blocks are held, in the order given.
        void keep(std::span<const T* const> elements) { order_.insert(order_.end(), elements.begin(), elements.end()); }
        std::size_t size() const { return order_.size(); }
        void add(T element)
        {
            addedAt_.push_back(order_.size());
            order_.push_back(nullptr);
            added_.push_back(std::move(element));
        }
        // Where the new elements stand, in the order they were added.
        const std::vector<std::size_t>& addedAt() const { return addedAt_; }
        SharedList finish(std::optional<Step> step = std::nullopt)
        {
            auto data = std::make_shared<Data>();
            data->blocks = std::move(blocks_);
            if (!added_.empty()) {
                auto block = std::make_shared<const List>(std::move(added_));
                for (std::size_t i = 0; i < block->size(); ++i)
                    order_[addedAt_[i]] = &(*block)[i];
                data->blocks.push_back(std::move(block));
            }
            data->order = std::move(order_);
            SharedList list(std::move(data), nextListRevision());
            if (step)
                list.step_ = std::make_shared<const Step>(std::move(*step));
            return list;
        }

    private:
        std::vector<std::shared_ptr<const void>> blocks_;
        std::vector<const T*> order_;
        List added_;
        std::vector<std::size_t> addedAt_;
    };

    SharedList() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a list is published as it is built.
    SharedList(List items) : SharedList(ofBlock(std::move(items)), nextListRevision()) {}
    SharedList(std::initializer_list<T> items) : SharedList(List(items)) {}
    SharedList(List items, Step step) : SharedList(std::move(items))
    {
        step_ = std::make_shared<const Step>(std::move(step));
    }
    // The same list again (see DerivedList), with what made it.
    SharedList(std::shared_ptr<const Data> data, quint64 revision, std::shared_ptr<const Step> step = nullptr)
        : data_(std::move(data)), step_(std::move(step)), revision_(revision)
    {
    }
    // Keeps this list alive, whatever is published after it.
    std::shared_ptr<const Data> shared() const { return data_ ? data_ : std::make_shared<const Data>(); }
    // Differs between any two lists made, even of equal contents.
    quint64 revision() const { return revision_; }
    // Nothing when the list was made whole.
    const Step* step() const { return step_.get(); }
    std::shared_ptr<const Step> sharedStep() const { return step_; }

    List toVector() const { return List(begin(), end()); }
    std::size_t size() const { return order().size(); }
    bool empty() const { return order().empty(); }
    Iterator begin() const { return Iterator(order().begin()); }
    Iterator end() const { return Iterator(order().end()); }
    const T& operator[](std::size_t index) const { return *order()[index]; }
    const T& at(std::size_t index) const { return *order().at(index); }
    const T& front() const { return *order().front(); }
    const T& back() const { return *order().back(); }

    // Lists made from one another share their untouched elements, so most
    // are told equal without comparing them.
    friend bool operator==(const SharedList& a, const SharedList& b)
    {
        return std::equal(a.order().begin(), a.order().end(), b.order().begin(), b.order().end(),
                          [](const T* x, const T* y) { return x == y || *x == *y; });
    }
    friend bool operator==(const SharedList& list, const List& items)
    {
        return std::equal(list.begin(), list.end(), items.begin(), items.end());
    }

private:
    static std::shared_ptr<const Data> ofBlock(List items)
    {
        auto block = std::make_shared<const List>(std::move(items));
        auto data = std::make_shared<Data>();
        data->order.reserve(block->size());
        for (const T& element : *block)
            data->order.push_back(&element);
        data->blocks.push_back(std::move(block));
        return data;
    }
    const std::vector<const T*>& order() const
    {
        static const std::vector<const T*> none;
        return data_ ? data_->order : none;
    }

    std::shared_ptr<const Data> data_;
    std::shared_ptr<const Step> step_;
    quint64 revision_ = 0;
};

// A list worked out from a published one when someone asks for it, and kept
// only as long as someone holds it: a view that shows it keeps it alive, and
// once the view lets go nothing of it stays behind.
template <typename T>
class DerivedList {
public:
    template <typename Make>
    SharedList<T> get(quint64 sourceRevision, Make&& make) const
    {
        if (sourceRevision == source_) {
            if (std::shared_ptr<const typename SharedList<T>::Data> alive = made_.lock()) {
                return SharedList<T>(std::move(alive), revision_);
            }
        }
        SharedList<T> list(make());
        source_ = sourceRevision;
        made_ = list.shared();
        revision_ = list.revision();
        return list;
    }

private:
    mutable quint64 source_ = 0;
    mutable std::weak_ptr<const typename SharedList<T>::Data> made_;
    mutable quint64 revision_ = 0;
};

} // namespace tt
