#pragma once

// The Notion client: finds or creates the two managed databases under a
// parent page, keeps their managed properties in order, creates and edits
// pages and reads them back as library rows.
//
// It keeps no token and no other mutable state: every operation takes the
// token and works from fresh answers of the service, so two operations may
// interleave at their awaits without a lock.

#include "core/models/capture.h"
#include "core/models/cloud_record.h"
#include "core/models/library_items.h"
#include "core/models/notion_destinations.h"
#include "core/notion/notion_request.h"
#include "core/notion/notion_responses.h"
#include "core/services/interfaces/date_providing.h"
#include "core/services/interfaces/http_transport.h"
#include "core/services/interfaces/notion_servicing.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tt {

class NotionClient final : public NotionServicing {
public:
    // The Notion API version of every request and of the destinations written.
    static constexpr const char* apiVersion = notion::kAPIVersion;

    // A fetch asks for no further page once it holds this many items.
    static constexpr qsizetype kFetchItemLimit = 10000;
    // Search pages read while looking for a managed database (100 results each).
    static constexpr int kMaximumSearchPages = 100;

    // The two managed databases.
    enum class ManagedKind { tasks, bookmarks };
    // A managed property: its name, type, required options and addition body.
    struct ManagedProperty;

    // `limiter` paces the requests; the application builds one for all of its
    // Notion traffic and hands it to every client (tests may leave it out).
    NotionClient(std::shared_ptr<HTTPTransport> transport, Url baseURL, std::shared_ptr<DateProviding> dateProvider,
                 std::shared_ptr<notion::NotionRateLimiter> limiter = nullptr);

    QCoro::Task<DestinationSet> provisionDestinations(QString parentPageID, QString token) override;
    QCoro::Task<DestinationSet> validateDestinations(DestinationSet destinations, QString token) override;
    QCoro::Task<NotionPageReference> deliver(Capture capture, DestinationConfiguration destination,
                                             QString token) override;
    QCoro::Task<std::vector<NotionListItem>> fetchItems(CaptureType type, DestinationConfiguration destination,
                                                        QString token, bool includeDone) override;
    QCoro::Task<void> setDone(QString pageID, bool isDone, QString token) override;
    QCoro::Task<void> deletePage(QString pageID, QString token) override;
    QCoro::Task<void> updateTaskPriority(QString pageID, DestinationConfiguration destination, TaskPriority priority,
                                         QString token) override;
    QCoro::Task<void> updateTaskDueDate(QString pageID, DestinationConfiguration destination,
                                        std::optional<QDateTime> dueDate, QString token) override;
    QCoro::Task<void> updateTaskProgress(QString pageID, DestinationConfiguration destination, TaskProgress progress,
                                         QString token) override;
    QCoro::Task<void> updateLabels(QString pageID, DestinationConfiguration destination,
                                   std::vector<RecordLabel> labels, QString token) override;
    QCoro::Task<void> updateDetails(QString pageID, DestinationConfiguration destination, RecordDetailsUpdate details,
                                    QString token) override;
    QCoro::Task<void> reconcilePage(QString pageID, DestinationConfiguration destination, CloudRecord record,
                                    QString token) override;
    QCoro::Task<void> repairGeneratedSchema(DestinationConfiguration destination, CaptureType type,
                                            QString token) override;

    // The schema check of one data source: the property map, or
    // OrlinError::incompatibleSchema with every issue found, in check order.
    static NotionPropertyMap validateProperties(const std::map<QString, notion::PropertySchema>& properties,
                                                ManagedKind kind);

    // One page of a query answer as a library row; never fails.
    static NotionListItem project(const notion::QueryPage& page, CaptureType type, const NotionPropertyMap& propertyMap);

private:
    using DataSource = notion::DataSourceResponse;

    // ---- provisioning ----
    QCoro::Task<DestinationConfiguration> findOrCreate(ManagedKind kind, QString parentPageID, QString token);
    QCoro::Task<std::optional<QString>> findDatabase(QString name, QString parentPageID, QString token);
    QCoro::Task<DestinationConfiguration> resolveDestination(QString databaseID, ManagedKind kind, QString token);

    // ---- schema repair ----
    QCoro::Task<DataSource> ensureManaged(DataSource dataSource, const ManagedProperty* property, QString token);
    QCoro::Task<DataSource> ensureCreatedDate(DataSource dataSource, QString token);
    QCoro::Task<DataSource> ensureDone(DataSource dataSource, QString token);
    QCoro::Task<DataSource> ensureLabels(DataSource dataSource, QString token);
    QCoro::Task<DataSource> ensureProgress(DataSource dataSource, QString token);
    QCoro::Task<DataSource> retrieveAndEnsureManagedProperties(QString dataSourceID, QString token);
    QCoro::Task<DataSource> removeDuplicateManagedProperties(DataSource dataSource, CaptureType type, QString token);
    // Whether any page of the data source holds a value in the property.
    QCoro::Task<bool> propertyHoldsValues(QString dataSourceID, notion::PropertySchema property, QString token);

    // ---- page edits ----
    QCoro::Task<void> patchPage(QString normalizedPageID, QByteArray body, QString token);

    notion::NotionRequester requester_;
    std::shared_ptr<DateProviding> dateProvider_;
};

} // namespace tt
