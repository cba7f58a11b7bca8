#pragma once

#include "app/model/shared_list.h"
#include "core/models/account_store_document.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace tt {

// The account's live records, newest `updatedAt` first. Never changed once
// made; copies share it. Each list made gets a revision of its own (see
// SharedList).
//
// A list is made again for every change of the store, so it is built from
// the one before: the records stay where they are (in blocks shared by
// every list made from them) and only the changed ones are added, in a
// block of their own. A change of one record in a large account costs the
// copy of the order (pointers), not of the records, and the store is never
// held: it changes its document in place instead of copying it for a
// reader.
class CloudRecordList {
    struct Entry {
        Entry(const LocalRecordEnvelope* envelope, quint64 place)
            : envelope(envelope), place(place), key(keyOf(envelope->record.id)), type(envelope->record.type),
              live(!envelope->record.deletedAt), sourceNamesCategory(envelope->record.source.isNormalizedForAnalytics())
        {
        }
        const LocalRecordEnvelope* envelope;
        // Where the record is stored: keeps the stored order among equal
        // times, as the stable sort of a whole list does.
        quint64 place;
        // Held beside the pointer, so that finding a few records among
        // thousands reads the order alone, not every record.
        quint64 key;
        CaptureType type;
        bool live;
        // Told while the record is at hand: every start asks it of every
        // record, and reading it here spares that pass a visit to each.
        bool sourceNamesCategory;
    };

public:
    static quint64 keyOf(const QUuid& id) { return RecordEnvelopes::keyOf(id); }
    // The keys of a few record IDs: a record whose key is not among them is
    // none of them.
    class Keys {
    public:
        explicit Keys(const std::vector<QUuid>& ids)
        {
            for (const QUuid& id : ids)
                keys_.push_back(keyOf(id));
            std::sort(keys_.begin(), keys_.end());
        }
        bool mayHold(quint64 key) const
        {
            if (keys_.size() <= 4)
                return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
            return std::binary_search(keys_.begin(), keys_.end(), key);
        }

    private:
        std::vector<quint64> keys_;
    };
    // The key, type and liveness of the record at `index` (and whether its
    // source is normalised), read without the record.
    quint64 keyAt(std::size_t index) const { return data_->order[index].key; }
    CaptureType typeAt(std::size_t index) const { return data_->order[index].type; }
    bool liveAt(std::size_t index) const { return data_->order[index].live; }
    // Whether the record's source names its analytics category already.
    bool sourceNamesCategoryAt(std::size_t index) const { return data_->order[index].sourceNamesCategory; }

    using Order = std::vector<Entry>;

    static const LocalRecordEnvelope* envelopeOf(const Entry& entry) { return entry.envelope; }
    using Iterator = OrderIterator<LocalRecordEnvelope, Entry, &CloudRecordList::envelopeOf>;

    CloudRecordList() = default;
    // The live records of a store's document, in the order records(false)
    // of the record service gives them.
    explicit CloudRecordList(std::shared_ptr<const AccountStoreDocument> document);
    // A list of its own records, as given (an empty list, say).
    // NOLINTNEXTLINE(google-explicit-constructor): published as it is built.
    CloudRecordList(std::vector<LocalRecordEnvelope> records);

    // The live ones of a store's records, given in stored order.
    static CloudRecordList ofStored(RecordEnvelopes stored);
    // This list with `changed` records (as stored now; a deleted one
    // leaves) in place of their earlier copies, and the `removed` IDs gone.
    CloudRecordList updated(RecordEnvelopes changed, const std::vector<QUuid>& removed) const;

    // What made this list from another one (see updated()): that list's
    // revision and the IDs of every record that may differ from it.
    struct Step {
        quint64 from = 0;
        std::vector<QUuid> touched;
    };
    const std::optional<Step>& step() const
    {
        static const std::optional<Step> none;
        return data_ ? data_->step : none;
    }

    // Made from this very document (the store hands out the same one while
    // nothing changes).
    bool isFrom(const std::shared_ptr<const AccountStoreDocument>& document) const
    {
        return data_ && document && data_->owners.size() == 1
            && data_->owners.front().get() == &document->records;
    }
    // Differs between any two lists made, even of equal contents.
    quint64 revision() const { return revision_; }

    std::size_t size() const { return order().size(); }
    bool empty() const { return order().empty(); }
    Iterator begin() const { return Iterator(order().begin()); }
    Iterator end() const { return Iterator(order().end()); }
    const LocalRecordEnvelope& operator[](std::size_t index) const { return *order()[index].envelope; }
    const LocalRecordEnvelope& at(std::size_t index) const { return *order().at(index).envelope; }
    const LocalRecordEnvelope& front() const { return *order().front().envelope; }
    const LocalRecordEnvelope& back() const { return *order().back().envelope; }

private:
    struct Data {
        // What keeps the records alive: blocks of records (a document's
        // among them), which share the records with the store.
        std::vector<std::shared_ptr<const RecordEnvelopes>> owners;
        Order order;
        std::optional<Step> step;
        // One past the highest stored place in the order.
        quint64 nextPlace = 0;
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
