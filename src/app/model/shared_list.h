#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <initializer_list>
#include <memory>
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
template <typename T>
class SharedList {
public:
    using List = std::vector<T>;

    SharedList() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a list is published as it is built.
    SharedList(List items)
        : items_(std::make_shared<const List>(std::move(items))), revision_(nextListRevision())
    {
    }

    const List& items() const { return items_ ? *items_ : none(); }
    // NOLINTNEXTLINE(google-explicit-constructor): reads like the list it holds.
    operator const List&() const { return items(); }
    // Keeps this list alive, whatever is published after it.
    std::shared_ptr<const List> shared() const { return items_ ? items_ : std::make_shared<const List>(); }
    SharedList(std::initializer_list<T> items) : SharedList(List(items)) {}
    // The same list again (see DerivedList).
    SharedList(std::shared_ptr<const List> items, quint64 revision) : items_(std::move(items)), revision_(revision) {}
    // Differs between any two lists made, even of equal contents.
    quint64 revision() const { return revision_; }

    // What made this list from another one: that list's revision, and the
    // identifiers of every element that may differ from it (changed, added
    // or gone), so that what was worked out from that list is brought up to
    // date from these alone.
    struct Step {
        quint64 from = 0;
        std::vector<QString> touched;
    };
    SharedList(List items, Step step) : SharedList(std::move(items))
    {
        step_ = std::make_shared<const Step>(std::move(step));
    }
    // The same list again, with what made it.
    SharedList(std::shared_ptr<const List> items, quint64 revision, std::shared_ptr<const Step> step)
        : items_(std::move(items)), step_(std::move(step)), revision_(revision)
    {
    }
    // Nothing when the list was made whole.
    const Step* step() const { return step_.get(); }
    std::shared_ptr<const Step> sharedStep() const { return step_; }

    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    auto begin() const { return items().begin(); }
    auto end() const { return items().end(); }
    const T& operator[](std::size_t index) const { return items()[index]; }
    const T& at(std::size_t index) const { return items().at(index); }
    const T& front() const { return items().front(); }
    const T& back() const { return items().back(); }

    friend bool operator==(const SharedList& list, const List& items) { return list.items() == items; }

private:
    static const List& none()
    {
        static const List none;
        return none;
    }

    std::shared_ptr<const List> items_;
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
            if (std::shared_ptr<const std::vector<T>> alive = made_.lock()) {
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
    mutable std::weak_ptr<const std::vector<T>> made_;
    mutable quint64 revision_ = 0;
};

} // namespace tt
