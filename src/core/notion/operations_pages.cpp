// Creating a page for a capture and the edits of one page.

#include "core/notion/notion_client.h"

#include "core/notion/notion_payload_builder.h"

namespace tt {

// Creates the Notion page for one capture and returns its id and link. The label check comes
// before the POST, so an error there means that no page was requested yet. The final true is
// passed by no other request in these sources; the caller has to expect an unclear outcome as well
// as plain success or failure.
QCoro::Task<NotionPageReference> NotionClient::deliver(Capture capture, DestinationConfiguration destination,
                                                       QString token)
{
    // Only the side effect counts here, as the returned data source is dropped. The destination
    // keeps its empty labels entry, so the schema is read again on the next call with the same
    // destination.
    if (!destination.propertyMap.labels) {
        // The body writes Labels by name; make sure the property is there.
        co_await retrieveAndEnsureManagedProperties(destination.dataSourceID, token);
    }
    QByteArray body = NotionPayloadBuilder::makeCreatePageBody(capture, destination);
    // The request layer turns every failure after which the page may exist
    // (transport failures, 409, 500, 502-504) into ambiguousDelivery.
    const auto page = co_await requester_.sendDecoding<notion::PageResponse>(HTTPMethod::post, QStringLiteral("pages"),
                                                                             std::move(body), token, true);
    // A missing url is no failure: the page exists by now, so the reference carries the id without
    // a link.
    std::optional<Url> url;
    if (page.url) {
        url = Url::parse(*page.url);
    }
    co_return NotionPageReference{page.id, std::move(url)};
}

// Last step of every edit below. The id is put into the path as it comes, so callers must
// normalize it first. The answer is not handed back; an edit that returns without an error is all
// the caller learns.
QCoro::Task<void> NotionClient::patchPage(QString normalizedPageID, QByteArray body, QString token)
{
    co_await requester_.send(HTTPMethod::patch, QStringLiteral("pages/") + normalizedPageID, std::move(body),
                             std::move(token));
}

// Needs no destination, since the builder gets nothing but the flag. No schema is read, and one
// PATCH is the only request.
QCoro::Task<void> NotionClient::setDone(QString pageID, bool isDone, QString token)
{
    const QString id = notion::normalizeIdentifier(pageID);
    co_await patchPage(id, NotionPayloadBuilder::makeSetDoneBody(isDone), std::move(token));
}

// Sends a PATCH with a trash body through the same path as the other edits, not an HTTP DELETE.
QCoro::Task<void> NotionClient::deletePage(QString pageID, QString token)
{
    const QString id = notion::normalizeIdentifier(pageID);
    co_await patchPage(id, NotionPayloadBuilder::makeTrashPageBody(), std::move(token));
}

// The builder works from the destination as the caller holds it. Unlike updateTaskProgress,
// nothing is read from the live schema first.
QCoro::Task<void> NotionClient::updateTaskPriority(QString pageID, DestinationConfiguration destination,
                                                   TaskPriority priority, QString token)
{
    const QString id = notion::normalizeIdentifier(pageID);
    QByteArray body = NotionPayloadBuilder::makeSetTaskPriorityBody(priority, destination);
    co_await patchPage(id, std::move(body), std::move(token));
}

// An empty dueDate is not a reason to skip the call: it goes to the builder as it is, and the
// PATCH is still sent.
QCoro::Task<void> NotionClient::updateTaskDueDate(QString pageID, DestinationConfiguration destination,
                                                  std::optional<QDateTime> dueDate, QString token)
{
    const QString id = notion::normalizeIdentifier(pageID);
    QByteArray body = NotionPayloadBuilder::makeSetTaskDueDateBody(dueDate, destination);
    co_await patchPage(id, std::move(body), std::move(token));
}

QCoro::Task<void> NotionClient::updateTaskProgress(QString pageID, DestinationConfiguration destination,
                                                   TaskProgress progress, QString token)
{
    const QString id = notion::normalizeIdentifier(pageID);
    // The live property id, not the stored map's: the user may have recreated the column.
    DataSource dataSource = co_await retrieveAndEnsureManagedProperties(destination.dataSourceID, token);
    // The returned data source replaces the earlier one because the property id is taken from it
    // below.
    dataSource = co_await ensureProgress(std::move(dataSource), token);
    const auto property = dataSource.properties.find(QStringLiteral("Progress"));
    // Stops before the end iterator is dereferenced and before the page is touched.
    if (property == dataSource.properties.end()) {
        throw OrlinError::invalidResponse();
    }
    // If the stored map still says id "a1" but the live column has "b2", the body is built with
    // "b2".
    QByteArray body = NotionPayloadBuilder::makeSetTaskProgressBody(progress, property->second.id);
    co_await patchPage(id, std::move(body), std::move(token));
}

// The builder gets the labels alone, without the destination, so the stored map has no part in the
// body. An empty list is sent too.
QCoro::Task<void> NotionClient::updateLabels(QString pageID, DestinationConfiguration destination,
                                             std::vector<RecordLabel> labels, QString token)
{
    const QString id = notion::normalizeIdentifier(pageID);
    // Same precondition as in deliver: without a stored reference, the property is ensured before
    // the page is patched.
    if (!destination.propertyMap.labels) {
        co_await retrieveAndEnsureManagedProperties(destination.dataSourceID, token);
    }
    co_await patchPage(id, NotionPayloadBuilder::makeSetLabelsBody(labels), std::move(token));
}

// All changed details go out in one PATCH, after the label check, so an error in that check leaves
// the page as it was.
QCoro::Task<void> NotionClient::updateDetails(QString pageID, DestinationConfiguration destination,
                                              RecordDetailsUpdate details, QString token)
{
    const QString id = notion::normalizeIdentifier(pageID);
    if (!destination.propertyMap.labels) {
        co_await retrieveAndEnsureManagedProperties(destination.dataSourceID, token);
    }
    QByteArray body = NotionPayloadBuilder::makeUpdateDetailsBody(details, destination);
    co_await patchPage(id, std::move(body), std::move(token));
}

// Builds one PATCH from the whole record. It makes no schema request of its own, so the given
// destination is all the builder has to go by.
QCoro::Task<void> NotionClient::reconcilePage(QString pageID, DestinationConfiguration destination, CloudRecord record,
                                              QString token)
{
    const QString id = notion::normalizeIdentifier(pageID);
    QByteArray body = NotionPayloadBuilder::makeReconcilePageBody(record, destination);
    co_await patchPage(id, std::move(body), std::move(token));
}

} // namespace tt
