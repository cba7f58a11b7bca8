// The backend's answers about records: a pulled page of rows, read straight
// from its bytes as the record client reads it, against reading Qt's tree
// row by row; and the answer of the mutation procedure.

#include "json_oracle.h"

#include "cloud/backend_client.h"
#include "cloud/supabase_record_client.h"

#include <fuzzer/FuzzedDataProvider.h>

TT_FUZZ_QUIET_QT

namespace {

using namespace tt;
using Row = SupabaseRecordClient::PulledRow;

qint64 floorDivide(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

void checkPage(const QByteArray& answer)
{
    (void)fuzz::checkSyntax(answer);
    const fuzz::Decoded<std::vector<Row>> rows =
        fuzz::attempt<std::vector<Row>>([&] { return SupabaseRecordClient::pulledRows(answer); });

    // The same rows read one by one from Qt's tree.
    const fuzz::Decoded<std::vector<CloudRecord>> records = fuzz::attempt<std::vector<CloudRecord>>([&] {
        const QJsonValue tree = json::parse(answer);
        if (!tree.isArray()) {
            throw json::DecodingError(QString(), QStringLiteral("not an array"));
        }
        std::vector<CloudRecord> list;
        for (const QJsonValue& row : tree.toArray()) {
            list.push_back(SupabaseRecordClient::recordFromRow(row));
        }
        return list;
    });
    // Qt's tree drops U+FEFF where it opens a string (an ID, a case name),
    // so it reads such a page differently and is no reference for it.
    const bool treeIsReference = !fuzz::markOpensString(answer);
    if (!rows.value) {
        // The page reader refuses a superset of what Qt's parser refuses.
        fuzz::require(!treeIsReference || !records.value || !rows.refusal.startsWith(QStringLiteral("DecodingError")),
                      "a page of rows refused that reads row by row from the tree", rows.refusal);
        return;
    }
    if (treeIsReference) {
        fuzz::require(records.value.has_value(), "a page of rows read that the tree refuses", records.refusal);
        fuzz::require(records.value->size() == rows.value->size(), "a different number of rows");
    }
    for (size_t i = 0; i < rows.value->size(); ++i) {
        const Row& row = (*rows.value)[i];
        if (treeIsReference) {
            fuzz::require(row.record == (*records.value)[i], "a row read differently from the bytes and from the tree");
        }
        // The time stamp at the server's precision names the record's millisecond.
        fuzz::require(floorDivide(row.micros, 1000) == row.record.updatedAt.toMSecsSinceEpoch(),
                      "a row's microseconds disagree with its update time",
                      QString::number(row.micros) + QStringLiteral(" / ") + row.record.updatedAt.toString(Qt::ISODateWithMs));
    }
}

void checkMutationAnswer(const QByteArray& answer)
{
    QJsonValue tree;
    try {
        tree = json::parse(answer);
    } catch (const json::DecodingError&) {
        return;
    }
    (void)fuzz::attempt<MutationResult>([&] { return SupabaseRecordClient::mutationResult(tree); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool mutation = provider.ConsumeBool();
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QByteArray answer(rest.data(), qsizetype(rest.size()));
    if (mutation) {
        checkMutationAnswer(answer);
    } else {
        checkPage(answer);
    }
    return 0;
}
