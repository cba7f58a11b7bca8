#pragma once

#include "core/base/order_iterator.h"
#include "core/json/json.h"
#include "core/models/sync_state.h"

#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tt {

// The records of a stored document, used as a vector of records is. Each
// record is held once and shared by every copy of the list (the store's
// document, its snapshots, the lists the windows show), so a copy costs a
// pointer per record instead of the records. Changing a record through a
// copy that shares it copies that one record first; the other copies keep
// what they had.
//
// Reading never copies: iterators and operator[] read. edit() and set()
// change a record, copying it first when it is shared.
class RecordEnvelopes {
    using Record = std::shared_ptr<LocalRecordEnvelope>;
    using Records = std::vector<Record>;

public:
    // Part of a record ID: records with different keys differ, records with
    // the same key are told apart by their IDs.
    static quint64 keyOf(const QUuid& id) { return (quint64(id.data1) << 32) | (quint64(id.data2) << 16) | id.data3; }

    static const LocalRecordEnvelope* recordOf(const Record& record) { return record.get(); }
    // Reads only: a record is changed through edit() or set().
    using Iterator = OrderIterator<LocalRecordEnvelope, Record, &RecordEnvelopes::recordOf>;

    using value_type = LocalRecordEnvelope;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const LocalRecordEnvelope&;
    using const_reference = const LocalRecordEnvelope&;
    using iterator = Iterator;
    using const_iterator = Iterator;

    RecordEnvelopes() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): stands where a vector of records did.
    RecordEnvelopes(std::vector<LocalRecordEnvelope> records)
    {
        reserve(records.size());
        for (LocalRecordEnvelope& record : records)
            append(std::move(record));
    }
    RecordEnvelopes(std::initializer_list<LocalRecordEnvelope> records)
    {
        reserve(records.size());
        for (const LocalRecordEnvelope& record : records)
            append(record);
    }

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    void reserve(std::size_t size)
    {
        records_.reserve(size);
        keys_.reserve(size);
    }
    void clear()
    {
        records_.clear();
        keys_.clear();
        edited_ = kNone;
    }

    const LocalRecordEnvelope& operator[](std::size_t index) const { return *records_[index]; }
    const LocalRecordEnvelope& at(std::size_t index) const { return *records_.at(index); }
    const LocalRecordEnvelope& front() const { return *records_.front(); }
    const LocalRecordEnvelope& back() const { return *records_.back(); }
    // The record at `index` to change, this list's own. The reference is for
    // the change at hand: a copy of the list made later shares the record.
    LocalRecordEnvelope& edit(std::size_t index)
    {
        settle();
        LocalRecordEnvelope& record = own(records_.at(index));
        edited_ = index;
        return record;
    }

    const_iterator begin() const { return const_iterator(records_.cbegin()); }
    const_iterator end() const { return const_iterator(records_.cend()); }
    // Where `place` stands in the list.
    std::size_t position(const_iterator place) const { return std::size_t(place - begin()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // Where the record with `id` is first held from `from` on, or size().
    std::size_t indexOf(const QUuid& id, std::size_t from = 0) const
    {
        // The record handed out by edit() is compared by its ID, since its
        // key may no longer be its own.
        const std::size_t edited = edited_ >= from && edited_ < size() && records_[edited_]->record.id == id ? edited_ : size();
        const quint64 key = keyOf(id);
        for (auto at = keys_.begin() + std::ptrdiff_t(std::min(from, edited)), end = keys_.begin() + std::ptrdiff_t(edited);
             (at = std::find(at, end, key)) != end; ++at) {
            const auto index = std::size_t(at - keys_.begin());
            if (index != edited_ && records_[index]->record.id == id)
                return index;
        }
        return edited;
    }
    // Where the records with `ids` are first held, in stored order; the IDs
    // not held are left in `ids`. One pass over the keys, however many are
    // wanted.
    std::vector<std::size_t> indicesOf(std::vector<QUuid>& ids) const
    {
        std::vector<std::size_t> found;
        if (ids.size() == 1) {
            const std::size_t index = indexOf(ids.front());
            if (index < size()) {
                found.push_back(index);
                ids.clear();
            }
            return found;
        }
        std::vector<quint64> keys;
        keys.reserve(ids.size());
        for (const QUuid& id : ids)
            keys.push_back(keyOf(id));
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 0; i < size() && !ids.empty(); ++i) {
            if (i != edited_ && !std::binary_search(keys.begin(), keys.end(), keys_[i]))
                continue;
            const auto at = std::find(ids.begin(), ids.end(), records_[i]->record.id);
            if (at != ids.end()) {
                found.push_back(i);
                ids.erase(at);
            }
        }
        return found;
    }

    void push_back(LocalRecordEnvelope record)
    {
        settle();
        append(std::move(record));
    }
    // Adds a record that `fill` writes into a new, empty record in place.
    template <typename Fill>
    void appendFilled(Fill&& fill)
    {
        settle();
        auto record = std::make_shared<LocalRecordEnvelope>();
        fill(*record);
        keys_.push_back(keyOf(record->record.id));
        records_.push_back(std::move(record));
    }
    void shrinkToFit()
    {
        records_.shrink_to_fit();
        keys_.shrink_to_fit();
    }
    // The record at `index` of `other`, shared instead of copied.
    void pushShared(const RecordEnvelopes& other, std::size_t index)
    {
        settle();
        records_.push_back(other.records_[index]);
        keys_.push_back(keyOf(records_.back()->record.id));
    }
    const_iterator insert(const_iterator place, LocalRecordEnvelope record)
    {
        settle();
        const auto index = std::ptrdiff_t(position(place));
        keys_.insert(keys_.begin() + index, keyOf(record.record.id));
        return const_iterator(
            records_.insert(records_.cbegin() + index, std::make_shared<LocalRecordEnvelope>(std::move(record))));
    }
    const_iterator erase(const_iterator place) { return erase(place, place + 1); }
    const_iterator erase(const_iterator first, const_iterator last)
    {
        settle();
        const auto from = std::ptrdiff_t(position(first)), to = std::ptrdiff_t(position(last));
        keys_.erase(keys_.begin() + from, keys_.begin() + to);
        return const_iterator(records_.erase(records_.cbegin() + from, records_.cbegin() + to));
    }
    // Puts `record` at `index`, without copying the record it replaces.
    void set(std::size_t index, LocalRecordEnvelope record)
    {
        settle();
        Record& held = records_.at(index);
        keys_[index] = keyOf(record.record.id);
        if (held.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            *held = std::move(record);
        } else {
            held = std::make_shared<LocalRecordEnvelope>(std::move(record));
        }
    }
    // Takes out the records from `from` on that `drop` holds for (reading
    // them only); returns how many.
    template <typename Predicate>
    std::size_t removeIf(Predicate&& drop, std::size_t from = 0)
    {
        settle();
        std::size_t kept = std::min(from, size());
        for (std::size_t i = kept; i < size(); ++i) {
            if (drop(std::as_const(*records_[i])))
                continue;
            if (i != kept) {
                records_[kept] = std::move(records_[i]);
                keys_[kept] = keys_[i];
            }
            ++kept;
        }
        const std::size_t removed = size() - kept;
        records_.resize(kept);
        keys_.resize(kept);
        return removed;
    }

    std::vector<LocalRecordEnvelope> toVector() const { return {begin(), end()}; }

    // Equal records in equal order; a record both lists share is not read.
    friend bool operator==(const RecordEnvelopes& a, const RecordEnvelopes& b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a.records_[i] != b.records_[i] && *a.records_[i] != *b.records_[i])
                return false;
        return true;
    }

private:
    static constexpr std::size_t kNone = std::size_t(-1);

    void append(LocalRecordEnvelope record)
    {
        keys_.push_back(keyOf(record.record.id));
        records_.push_back(std::make_shared<LocalRecordEnvelope>(std::move(record)));
    }

    // The record in `held`, made this list's own first when another list
    // holds it too.
    static LocalRecordEnvelope& own(Record& held)
    {
        if (held.use_count() != 1) {
            held = std::make_shared<LocalRecordEnvelope>(std::as_const(*held));
        } else {
            // The other holders' last reads happen before this write.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *held;
    }

    // The record last handed out by edit() may have another ID by now; its
    // key is taken again before anything else changes the list.
    void settle()
    {
        if (edited_ < size())
            keys_[edited_] = keyOf(records_[edited_]->record.id);
        edited_ = kNone;
    }

    Records records_;
    // The records' keys in a row of their own, so that looking for an ID
    // reads them instead of every record.
    std::vector<quint64> keys_;
    std::size_t edited_ = kNone;
};

namespace json {

template <>
struct Codec<RecordEnvelopes> {
    static RecordEnvelopes decode(const QJsonValue& v, const QString& path, const Context& ctx)
    {
        return RecordEnvelopes(Codec<std::vector<LocalRecordEnvelope>>::decode(v, path, ctx));
    }
    static RecordEnvelopes read(const TextValue& v)
    {
        if (!v.isArray()) {
            failType(v.path(), "an array");
        }
        // Each record is read straight into the block the list keeps it
        // in. The list grows as they come instead of counting them first:
        // counting walks to the end of every record once more.
        RecordEnvelopes result;
        v.forEachElement([&result](const TextValue& item) {
            // The check went through the whole text before, so a large
            // store's records have left the cache again: the bytes of the
            // next records are asked for while this one is read.
            const std::ptrdiff_t room = item.limit() - item.begin();
            for (std::ptrdiff_t ahead = 2048; ahead < std::min<std::ptrdiff_t>(4096, room); ahead += 64)
                __builtin_prefetch(item.begin() + ahead);
            result.appendFilled([&item](LocalRecordEnvelope& record) {
                const ObjectReader reader(item);
                fromJson(reader, record);
            });
        });
        result.shrinkToFit();
        return result;
    }
    static QJsonValue encode(const RecordEnvelopes& v, const Context& ctx)
    {
        QJsonArray array;
        for (const LocalRecordEnvelope& item : v) {
            array.append(Codec<LocalRecordEnvelope>::encode(item, ctx));
        }
        return array;
    }
    static void write(Emitter& out, const RecordEnvelopes& v)
    {
        out.array(v, [&out](const LocalRecordEnvelope& item) { Codec<LocalRecordEnvelope>::write(out, item); });
    }
};

} // namespace json

} // namespace tt
