#pragma once

#include "core/models/capture.h"
#include "core/models/cloud_record.h"
#include "core/models/library_items.h"
#include "core/models/notion_destinations.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace tt {

// The Notion service. It keeps no token: every operation takes the
// integration token as its last argument. `pageID` is a Notion page
// identifier as text; `destination` is the database concerned. Every
// operation throws, mostly OrlinError.
class NotionServicing {
public:
    virtual ~NotionServicing() = default;

    // Finds or creates the tasks and bookmarks databases under the parent
    // page and brings their properties in order.
    virtual QCoro::Task<DestinationSet> provisionDestinations(QString parentPageID, QString token) = 0;
    // Checks the saved destinations again and returns them refreshed.
    virtual QCoro::Task<DestinationSet> validateDestinations(DestinationSet destinations, QString token) = 0;
    // Creates one page for the capture.
    virtual QCoro::Task<NotionPageReference> deliver(Capture capture, DestinationConfiguration destination,
                                                     QString token) = 0;
    // The pages of one database as library rows; done items only with includeDone.
    virtual QCoro::Task<std::vector<NotionListItem>> fetchItems(CaptureType type, DestinationConfiguration destination,
                                                                QString token, bool includeDone) = 0;
    virtual QCoro::Task<void> setDone(QString pageID, bool isDone, QString token) = 0;
    // Moves the page to the trash.
    virtual QCoro::Task<void> deletePage(QString pageID, QString token) = 0;
    virtual QCoro::Task<void> updateTaskPriority(QString pageID, DestinationConfiguration destination,
                                                 TaskPriority priority, QString token) = 0;
    // None clears the due date.
    virtual QCoro::Task<void> updateTaskDueDate(QString pageID, DestinationConfiguration destination,
                                                std::optional<QDateTime> dueDate, QString token) = 0;
    virtual QCoro::Task<void> updateTaskProgress(QString pageID, DestinationConfiguration destination,
                                                 TaskProgress progress, QString token) = 0;
    virtual QCoro::Task<void> updateLabels(QString pageID, DestinationConfiguration destination,
                                           std::vector<RecordLabel> labels, QString token) = 0;
    virtual QCoro::Task<void> updateDetails(QString pageID, DestinationConfiguration destination,
                                            RecordDetailsUpdate details, QString token) = 0;
    // Rewrites the page's properties from the synchronised record.
    virtual QCoro::Task<void> reconcilePage(QString pageID, DestinationConfiguration destination, CloudRecord record,
                                            QString token) = 0;
    // Removes duplicate copies of the managed properties from the database.
    virtual QCoro::Task<void> repairGeneratedSchema(DestinationConfiguration destination, CaptureType type,
                                                    QString token) = 0;

protected:
    NotionServicing() = default;
    NotionServicing(const NotionServicing&) = default;
    NotionServicing& operator=(const NotionServicing&) = default;
};

} // namespace tt
