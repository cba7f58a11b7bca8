#include "app/model/cloud_record_list.h"

#include "app/model/shared_list.h"

#include "core/sync/cloud_record_service.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tt {

namespace {

using Block = std::vector<LocalRecordEnvelope>;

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

// Whether an ID is one of a few or many, looked up the cheaper way for each.
class IDs {
public:
    explicit IDs(const std::vector<QUuid>& ids) : few_(ids)
    {
        if (ids.size() > 8)
            many_ = QSet<QUuid>(ids.begin(), ids.end());
    }
    bool contains(const QUuid& id) const
    {
        if (few_.size() > 8)
            return many_.contains(id);
        return std::find(few_.begin(), few_.end(), id) != few_.end();
    }

private:
    const std::vector<QUuid>& few_;
    QSet<QUuid> many_;
};

} // namespace

CloudRecordList::CloudRecordList(std::shared_ptr<const AccountStoreDocument> document) : revision_(nextListRevision())
{
    auto data = std::make_shared<Data>();
    if (document) {
        const std::vector<LocalRecordEnvelope>& records = document->records;
        data->order.reserve(std::size_t(std::count_if(records.begin(), records.end(), [](const LocalRecordEnvelope& e) {
            return !e.record.deletedAt;
        })));
        for (std::size_t i = 0; i < records.size(); ++i)
            if (!records[i].record.deletedAt)
                data->order.push_back({&records[i], i});
        std::stable_sort(data->order.begin(), data->order.end(),
                         [](const Entry& a, const Entry& b) { return updatedLater(*a.envelope, *b.envelope); });
    }
    data->owners.push_back(std::move(document));
    data_ = std::move(data);
}

CloudRecordList::CloudRecordList(std::vector<LocalRecordEnvelope> records) : revision_(nextListRevision())
{
    auto owned = std::make_shared<const Block>(std::move(records));
    auto data = std::make_shared<Data>();
    data->order.reserve(owned->size());
    for (std::size_t i = 0; i < owned->size(); ++i)
        data->order.push_back({&(*owned)[i], i});
    data->owners.push_back(std::move(owned));
    data_ = std::move(data);
}

CloudRecordList CloudRecordList::ofStored(std::vector<LocalRecordEnvelope> stored)
{
    auto owned = std::make_shared<const Block>(std::move(stored));
    auto data = std::make_shared<Data>();
    for (std::size_t i = 0; i < owned->size(); ++i)
        if (!(*owned)[i].record.deletedAt)
            data->order.push_back({&(*owned)[i], i});
    std::stable_sort(data->order.begin(), data->order.end(),
                     [](const Entry& a, const Entry& b) { return updatedLater(*a.envelope, *b.envelope); });
    data->owners.push_back(std::move(owned));
    CloudRecordList list;
    list.revision_ = nextListRevision();
    list.data_ = std::move(data);
    return list;
}

CloudRecordList CloudRecordList::updated(std::vector<LocalRecordEnvelope> changed, const std::vector<QUuid>& removed) const
{
    Step step{revision_, removed};
    for (const LocalRecordEnvelope& envelope : changed)
        step.touched.push_back(envelope.record.id);
    const IDs touched(step.touched);

    auto data = std::make_shared<Data>();
    const Order& earlier = order();
    data->order.reserve(earlier.size() + changed.size());
    // A changed record keeps its stored place; a new one is stored last.
    QHash<QUuid, quint64> places;
    quint64 next = 0;
    for (const Entry& entry : earlier) {
        next = std::max(next, entry.place + 1);
        if (touched.contains(entry.envelope->record.id))
            places.insert(entry.envelope->record.id, entry.place);
        else
            data->order.push_back(entry);
    }
    auto block = std::make_shared<const Block>(std::move(changed));
    std::vector<Entry> arriving;
    for (const LocalRecordEnvelope& envelope : *block) {
        if (envelope.record.deletedAt)
            continue;
        const auto known = places.constFind(envelope.record.id);
        arriving.push_back({&envelope, known != places.cend() ? *known : next++});
    }
    if (arriving.size() <= 16) {
        for (const Entry& entry : arriving)
            data->order.insert(std::upper_bound(data->order.begin(), data->order.end(), entry, before<Entry>), entry);
    } else {
        data->order.insert(data->order.end(), arriving.begin(), arriving.end());
        std::sort(data->order.begin(), data->order.end(), before<Entry>);
    }
    if (data_)
        data->owners = data_->owners;
    data->owners.push_back(std::move(block));
    if (data->owners.size() > kMostBlocks) {
        // Gathered into one block: the replaced copies kept alive by the
        // older blocks go.
        auto gathered = std::make_shared<Block>();
        gathered->reserve(data->order.size());
        for (const Entry& entry : data->order)
            gathered->push_back(*entry.envelope);
        for (std::size_t i = 0; i < data->order.size(); ++i)
            data->order[i].envelope = &(*gathered)[i];
        data->owners.assign(1, std::move(gathered));
    }
    data->step = std::move(step);
    CloudRecordList list;
    list.revision_ = nextListRevision();
    list.data_ = std::move(data);
    return list;
}

} // namespace tt
