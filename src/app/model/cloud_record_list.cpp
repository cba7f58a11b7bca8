#include "app/model/cloud_record_list.h"

#include "app/model/shared_list.h"

#include "core/sync/cloud_record_service.h"

#include <algorithm>

namespace tt {

CloudRecordList::CloudRecordList(std::shared_ptr<const AccountStoreDocument> document) : revision_(nextListRevision())
{
    auto data = std::make_shared<Data>();
    if (document) {
        const std::vector<LocalRecordEnvelope>& records = document->records;
        data->order.reserve(std::size_t(std::count_if(records.begin(), records.end(), [](const LocalRecordEnvelope& e) {
            return !e.record.deletedAt;
        })));
        for (const LocalRecordEnvelope& envelope : records)
            if (!envelope.record.deletedAt)
                data->order.push_back(&envelope);
        std::stable_sort(data->order.begin(), data->order.end(),
                         [](const LocalRecordEnvelope* a, const LocalRecordEnvelope* b) { return updatedLater(*a, *b); });
    }
    data->owner = std::move(document);
    data_ = std::move(data);
}

CloudRecordList::CloudRecordList(std::vector<LocalRecordEnvelope> records) : revision_(nextListRevision())
{
    auto owned = std::make_shared<const std::vector<LocalRecordEnvelope>>(std::move(records));
    auto data = std::make_shared<Data>();
    data->order.reserve(owned->size());
    for (const LocalRecordEnvelope& envelope : *owned)
        data->order.push_back(&envelope);
    data->owner = std::move(owned);
    data_ = std::move(data);
}

} // namespace tt
