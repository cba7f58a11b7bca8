#include "app/model/cloud_record_list.h"

#include "app/model/shared_list.h"

#include "core/sync/cloud_record_service.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tt {

namespace {

using Block = RecordEnvelopes;

// Lists made by updated() before their blocks are gathered into one: each
// change adds a block, and the copies it replaced stay alive in the older
// ones until then.
constexpr std::size_t kMostBlocks = 64;

// The order of the record service's records(false): newest first, and
// among equal times as stored.
template <typename Entry>
bool before(const Entry& a, const Entry& b)
{
    if (updatedLater(*a.envelope, *b.envelope))
        return true;
    if (updatedLater(*b.envelope, *a.envelope))
        return false;
    return a.place < b.place;
}

// Sorts a whole list into the order of before(). Each record's time is read
// once into a number: a large account's sort compares each record about
// twenty times, and comparing two dates costs several calls into Qt. What
// is sorted is the numbers with the places the entries stood at, a third
// the size of the entries: ties broken by that place, so that any sort
// keeps equal times in the order given, as a stable one does.
template <typename Entry>
void sortNewestFirst(std::vector<Entry>& order)
{
    struct Keyed {
        qint64 msecs;
        quint32 at;
        // Orders as QDateTime does: an invalid time before every valid one.
        bool valid;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const QDateTime& updated = order[i].envelope->record.updatedAt;
        const bool valid = updated.isValid();
        keyed.push_back({valid ? updated.toMSecsSinceEpoch() : 0, quint32(i), valid});
    }
    const auto newer = [](const Keyed& a, const Keyed& b) {
        if (a.valid != b.valid)
            return a.valid;
        return a.msecs != b.msecs ? a.msecs > b.msecs : a.at < b.at;
    };
    // A store that has only taken records in keeps them as they came,
    // oldest first: the order is then that one turned round.
    if (std::is_sorted(keyed.rbegin(), keyed.rend(), newer))
        std::reverse(keyed.begin(), keyed.end());
    else
        std::sort(keyed.begin(), keyed.end(), newer);
    std::vector<Entry> sorted;
    sorted.reserve(order.size());
    for (const Keyed& k : keyed)
        sorted.push_back(order[k.at]);
    order = std::move(sorted);
}

} // namespace

CloudRecordList::CloudRecordList(std::shared_ptr<const AccountStoreDocument> document) : revision_(nextListRevision())
{
    auto data = std::make_shared<Data>();
    if (document) {
        const RecordEnvelopes& records = document->records;
        data->order.reserve(std::size_t(std::count_if(records.begin(), records.end(), [](const LocalRecordEnvelope& e) {
            return !e.record.deletedAt;
        })));
        for (std::size_t i = 0; i < records.size(); ++i)
            if (!records[i].record.deletedAt)
                data->order.push_back({&records[i], i});
        sortNewestFirst(data->order);
        data->nextPlace = records.size();
    }
    if (document)
        data->owners.push_back(std::shared_ptr<const RecordEnvelopes>(document, &document->records));
    data_ = std::move(data);
}

CloudRecordList::CloudRecordList(std::vector<LocalRecordEnvelope> records) : revision_(nextListRevision())
{
    auto owned = std::make_shared<const Block>(std::move(records));
    auto data = std::make_shared<Data>();
    data->order.reserve(owned->size());
    for (std::size_t i = 0; i < owned->size(); ++i)
        data->order.push_back({&(*owned)[i], i});
    data->nextPlace = owned->size();
    data->owners.push_back(std::move(owned));
    data_ = std::move(data);
}

CloudRecordList CloudRecordList::ofStored(RecordEnvelopes stored)
{
    auto owned = std::make_shared<const Block>(std::move(stored));
    auto data = std::make_shared<Data>();
    data->order.reserve(owned->size());
    for (std::size_t i = 0; i < owned->size(); ++i)
        if (!(*owned)[i].record.deletedAt)
            data->order.push_back({&(*owned)[i], i});
    sortNewestFirst(data->order);
    data->nextPlace = owned->size();
    data->owners.push_back(std::move(owned));
    CloudRecordList list;
    list.revision_ = nextListRevision();
    list.data_ = std::move(data);
    return list;
}

CloudRecordList CloudRecordList::updated(RecordEnvelopes changed, const std::vector<QUuid>& removed) const
{
    Step step{revision_, removed};
    for (const LocalRecordEnvelope& envelope : changed)
        step.touched.push_back(envelope.record.id);
    const Keys keys(step.touched);
    const auto touched = [&](const Entry& entry) {
        return keys.mayHold(entry.key)
            && std::find(step.touched.begin(), step.touched.end(), entry.envelope->record.id) != step.touched.end();
    };

    auto data = std::make_shared<Data>();
    const Order& earlier = order();
    data->order.reserve(earlier.size() + changed.size());
    // A changed record keeps its stored place; a new one is stored last.
    // The untouched entries are taken over in runs.
    QHash<QUuid, quint64> places;
    quint64 next = data_ ? data_->nextPlace : 0;
    auto run = earlier.begin();
    for (auto it = earlier.begin(); it != earlier.end(); ++it) {
        if (!touched(*it))
            continue;
        places.insert(it->envelope->record.id, it->place);
        data->order.insert(data->order.end(), run, it);
        run = it + 1;
    }
    data->order.insert(data->order.end(), run, earlier.end());
    auto block = std::make_shared<const Block>(std::move(changed));
    std::vector<Entry> arriving;
    for (const LocalRecordEnvelope& envelope : *block) {
        if (envelope.record.deletedAt)
            continue;
        const auto known = places.constFind(envelope.record.id);
        arriving.emplace_back(&envelope, known != places.cend() ? *known : next++);
    }
    if (arriving.size() <= 16) {
        for (const Entry& entry : arriving)
            data->order.insert(std::upper_bound(data->order.begin(), data->order.end(), entry, before<Entry>), entry);
    } else {
        // The entries taken over are in order already: a burst of changes
        // costs a sort of its own records and one pass over the rest.
        std::sort(arriving.begin(), arriving.end(), before<Entry>);
        const auto kept = std::ptrdiff_t(data->order.size());
        data->order.insert(data->order.end(), arriving.begin(), arriving.end());
        std::inplace_merge(data->order.begin(), data->order.begin() + kept, data->order.end(), before<Entry>);
    }
    if (data_)
        data->owners = data_->owners;
    data->owners.push_back(std::move(block));
    if (data->owners.size() > kMostBlocks) {
        // Gathered into one block: the replaced records kept alive by the
        // older blocks go. The listed ones stay where they are, shared.
        QSet<const LocalRecordEnvelope*> listed;
        listed.reserve(qsizetype(data->order.size()));
        for (const Entry& entry : data->order)
            listed.insert(entry.envelope);
        auto gathered = std::make_shared<Block>();
        gathered->reserve(data->order.size());
        for (const std::shared_ptr<const Block>& owner : data->owners)
            for (std::size_t i = 0; i < owner->size(); ++i)
                if (listed.remove(&(*owner)[i]))
                    gathered->pushShared(*owner, i);
        data->owners.assign(1, std::move(gathered));
    }
    data->step = std::move(step);
    data->nextPlace = next;
    CloudRecordList list;
    list.revision_ = nextListRevision();
    list.data_ = std::move(data);
    return list;
}

} // namespace tt
