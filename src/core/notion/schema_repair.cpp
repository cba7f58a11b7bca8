// Keeping the managed properties of a data source usable: adding the missing
// ones, refusing unusable ones with a precise issue, and removing numbered
// copies that hold nothing of the user's.

#include "core/notion/notion_client.h"

#include "core/notion/notion_payload_builder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

namespace tt {

// Drives the schema work from a table: an entry pairs a property's name and type with the options
// it must offer and the builder of the body that adds it. ensureManaged() checks one entry against
// a data source and hands it back unchanged, throws, or sends that body. Each answer replaces the
// data source in hand, so the next check or removal works on the schema as it then stands. Removal
// uses the same entries to find numbered copies, asks by query whether each holds values, and
// patches out those that do not.
struct NotionClient::ManagedProperty {
    const char* name;
    const char* type;
    std::vector<const char*> options; // required, in order; read from select or multi_select
    // Called only when the property is absent; one that is present is either accepted as it stands
    // or refused.
    QByteArray (*additionBody)();
};

namespace {

using ManagedProperty = NotionClient::ManagedProperty;

const ManagedProperty kCreatedDate{"Created Date", "created_time", {}, &NotionPayloadBuilder::makeAddCreatedDatePropertyBody};
const ManagedProperty kDone{"Done", "checkbox", {}, &NotionPayloadBuilder::makeAddDonePropertyBody};
const ManagedProperty kProgress{"Progress",
                                "select",
                                {"Not Started", "Working", "Waiting", "Completed", "Failed"},
                                &NotionPayloadBuilder::makeAddProgressPropertyBody};
const ManagedProperty kLabels{"Labels", "multi_select", {"Work", "Personal"}, &NotionPayloadBuilder::makeAddLabelsPropertyBody};

// The managed properties whose numbered copies are removed, per type.
std::vector<const ManagedProperty*> copiesManagedFor(CaptureType type)
{
    if (type == CaptureType::task) {
        return {&kCreatedDate, &kDone, &kProgress, &kLabels};
    }
    // Progress is left out here, so a "Progress 2" column stays in place for every type but task.
    return {&kCreatedDate, &kDone, &kLabels};
}

// Names, types and options in the table must stay within Latin-1: a UTF-8 literal beyond ASCII
// would be read byte by byte and match nothing.
QString latin(const char* text) { return QString::fromLatin1(text); }

QString dataSourcePath(const QString& id) { return QStringLiteral("data_sources/") + id; }

// No container gives an empty list, so every required option then counts as missing.
std::vector<QString> optionNames(const std::optional<notion::OptionContainer>& container)
{
    std::vector<QString> names;
    if (container) {
        for (const auto& option : container->options) {
            names.push_back(option.name);
        }
    }
    return names;
}

// The platform's standard string order: canonical composition, then Unicode
// scalar values ("Done 10" before "Done 2").
bool standardLess(const QString& a, const QString& b)
{
    // Comparing QStrings directly would go by UTF-16 units, where U+1F600 (first unit D83D) sorts
    // before U+FF01; as scalar values it sorts after.
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

// `property` is kept as a bare pointer across the suspension, so it must outlive the coroutine;
// the callers pass the constants above. The other arguments are held by value for the same reason.
QCoro::Task<NotionClient::DataSource> NotionClient::ensureManaged(DataSource dataSource, const ManagedProperty* property,
                                                                  QString token)
{
    const QString name = latin(property->name);
    const QString type = latin(property->type);
    if (auto it = dataSource.properties.find(name); it != dataSource.properties.end()) {
        const notion::PropertySchema& present = it->second;
        // A wrong type ends the check with this one issue; options are compared only once the type
        // is right.
        if (present.type != type) {
            throw OrlinError::incompatibleSchema(
                {SchemaIssue{name, type, present.type, QStringLiteral("%1 must be %2.").arg(name, type)}});
        }
        // Existing options are never changed: the user may have renamed or
        // recoloured them, and a missing one is theirs to restore.
        const std::vector<QString> offered =
            optionNames(type == QLatin1String("select") ? present.select : present.multiSelect);
        // Missing options are collected before anything is thrown: a Progress without "Waiting"
        // and "Failed" reports two issues at once. Types without required options skip the loop.
        std::vector<SchemaIssue> issues;
        for (const char* option : property->options) {
            // The match is exact, case included, so "working" does not stand in for "Working".
            // Extra options and the order they are offered in make no difference.
            if (std::find(offered.begin(), offered.end(), latin(option)) == offered.end()) {
                issues.push_back(SchemaIssue{name, type, type,
                                             QStringLiteral("%1 needs the %2 option.").arg(name, latin(option))});
            }
        }
        if (!issues.empty()) {
            throw OrlinError::incompatibleSchema(std::move(issues));
        }
        co_return dataSource;
    }

    DataSource answered = co_await requester_.sendDecoding<DataSource>(HTTPMethod::patch, dataSourcePath(dataSource.id),
                                                                       property->additionBody(), token);
    // The answer must itself show the new property with the right type; otherwise callers would go
    // on with a schema that lacks it.
    const auto added = answered.properties.find(name);
    if (added == answered.properties.end() || added->second.type != type) {
        throw OrlinError::invalidResponse();
    }
    co_return answered;
}

QCoro::Task<NotionClient::DataSource> NotionClient::ensureCreatedDate(DataSource dataSource, QString token)
{
    co_return co_await ensureManaged(std::move(dataSource), &kCreatedDate, std::move(token));
}

QCoro::Task<NotionClient::DataSource> NotionClient::ensureDone(DataSource dataSource, QString token)
{
    co_return co_await ensureManaged(std::move(dataSource), &kDone, std::move(token));
}

QCoro::Task<NotionClient::DataSource> NotionClient::ensureLabels(DataSource dataSource, QString token)
{
    co_return co_await ensureManaged(std::move(dataSource), &kLabels, std::move(token));
}

QCoro::Task<NotionClient::DataSource> NotionClient::ensureProgress(DataSource dataSource, QString token)
{
    co_return co_await ensureManaged(std::move(dataSource), &kProgress, std::move(token));
}

QCoro::Task<NotionClient::DataSource> NotionClient::retrieveAndEnsureManagedProperties(QString dataSourceID, QString token)
{
    DataSource dataSource = co_await requester_.sendDecoding<DataSource>(HTTPMethod::get, dataSourcePath(dataSourceID),
                                                                         std::nullopt, token);
    // One after another, each on the schema the last returned. A failure ends the chain, but
    // properties already added stay. Progress is not covered here; that takes ensureProgress().
    dataSource = co_await ensureCreatedDate(std::move(dataSource), token);
    dataSource = co_await ensureDone(std::move(dataSource), token);
    dataSource = co_await ensureLabels(std::move(dataSource), token);
    co_return dataSource;
}

// Types other than checkbox, select and multi_select answer false without a request, so a
// created_time copy always counts as empty.
QCoro::Task<bool> NotionClient::propertyHoldsValues(QString dataSourceID, notion::PropertySchema property, QString token)
{
    QJsonObject condition;
    if (property.type == QLatin1String("checkbox")) {
        condition.insert(QStringLiteral("equals"), true); // an unticked box holds nothing
    } else if (property.type == QLatin1String("select") || property.type == QLatin1String("multi_select")) {
        condition.insert(QStringLiteral("is_not_empty"), true);
    } else {
        // Created-time values are Notion's own, never the user's.
        co_return false;
    }
    // One matching page settles the question, hence a page size of 1. The condition sits under the
    // type's own name: for a select, {"property": id, "select": {"is_not_empty": true}}.
    const QJsonObject body{
        {QStringLiteral("page_size"), 1},
        {QStringLiteral("filter"), QJsonObject{{QStringLiteral("property"), property.id}, {property.type, condition}}},
    };
    const auto answer = co_await requester_.sendDecoding<notion::DataSourceQueryResponse>(
        HTTPMethod::post, dataSourcePath(dataSourceID) + QStringLiteral("/query"), json::serialize(body), token);
    co_return !answer.results.empty();
}

QCoro::Task<NotionClient::DataSource> NotionClient::removeDuplicateManagedProperties(DataSource dataSource,
                                                                                     CaptureType type, QString token)
{
    // Held by value: the removal loop replaces `dataSource`, which would leave references into its
    // properties dangling.
    struct Copy {
        QString name;
        notion::PropertySchema schema;
    };
    std::vector<Copy> copies;
    if (!dataSource.properties.empty()) {
        for (const ManagedProperty* managed : copiesManagedFor(type)) {
            const QString name = latin(managed->name);
            const QString managedType = latin(managed->type);
            const auto original = dataSource.properties.find(name);
            if (original == dataSource.properties.end() || original->second.type != managedType) {
                continue; // without a usable original, a copy may be the column in use
            }
            // Anchored as a whole: "$" alone would also accept a trailing line break.
            const QRegularExpression numbered(
                QRegularExpression::anchoredPattern(QRegularExpression::escape(name) + QStringLiteral(" [0-9]+")));
            // For Done, "Done 2" and "Done 10" match; "Done", "Done2" and "Done 2a" do not. A
            // match of another type is left alone.
            for (const auto& [candidate, schema] : dataSource.properties) {
                if (schema.type == managedType && numbered.match(candidate).hasMatch()) {
                    copies.push_back({candidate, schema});
                }
            }
        }
    }
    if (copies.empty()) {
        co_return dataSource;
    }
    // Fixes the order of the requests, and so which copies are already gone if a later one fails.
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return standardLess(a.name, b.name); });

    for (const Copy& copy : copies) {
        // A copy that holds the user's data is the user's column now, however
        // it came about; only empty copies go.
        if (co_await propertyHoldsValues(dataSource.id, copy.schema, token)) {
            continue;
        }
        // Reached only after the query has answered: an exception from it leaves the loop with
        // this copy still in place. Copies removed earlier are not restored.
        dataSource = co_await requester_.sendDecoding<DataSource>(
            HTTPMethod::patch, dataSourcePath(dataSource.id), NotionPayloadBuilder::makeRemovePropertyBody(copy.schema.id),
            token);
    }
    co_return dataSource;
}

QCoro::Task<void> NotionClient::repairGeneratedSchema(DestinationConfiguration destination, CaptureType type,
                                                      QString token)
{
    DataSource dataSource = co_await requester_.sendDecoding<DataSource>(
        HTTPMethod::get, dataSourcePath(destination.dataSourceID), std::nullopt, token);
    // The resulting schema is dropped; callers learn only that the repair finished or threw.
    co_await removeDuplicateManagedProperties(std::move(dataSource), type, std::move(token));
}

} // namespace tt
