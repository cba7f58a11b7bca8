/*
 * Builds the shared setup of the capture pipeline tests: sample destinations, drafts, captures and
 * page references, plus a world that wires a CaptureService to in-memory and scripted
 * collaborators. Times and identifiers come from fixed values or counters, so results can be
 * compared literally. A test scripts the fakes through the world's shared pointers, runs the
 * service and then inspects the same objects.
 */
#pragma once

#include "core/models/capture.h"
#include "core/models/capture_draft.h"
#include "core/models/notion_destinations.h"
#include "core/models/orlin_error.h"
#include "core/services/capture_service.h"
#include "support/fake_clock.h"
#include "support/gate.h"
#include "support/in_memory_capture_repository.h"
#include "support/in_memory_credential_store.h"
#include "support/run_task.h"
#include "support/scripted_answers.h"
#include "support/scripted_notion_service.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace tt::test {

using Requirement = ScriptedNotionService::Requirement;

// Queues `error` as the next answer of `answers` (the errors tests use here:
// OrlinError and std::runtime_error).
template <typename T>
void pushFailure(ScriptedAnswers<T>& answers, const std::exception_ptr& error)
{
    // An exception_ptr hides its type, so the error is rethrown and caught again to call pushError
    // with the concrete type. Any other type escapes to the caller, and `error` must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const OrlinError& e) {
        answers.pushError(e);
    } catch (const std::runtime_error& e) {
        answers.pushError(e);
    }
}

// A trailing Z in the text gives a UTC time. Text that does not parse gives an invalid QDateTime
// rather than an error.
inline QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Maps only the name and source properties and leaves the others at their defaults. A database
// "tasks-db" gets the data source "tasks-db-source".
inline DestinationConfiguration destinationNamed(const QString& name, const QString& databaseID)
{
    DestinationConfiguration destination;
    destination.databaseID = databaseID;
    destination.dataSourceID = databaseID + QStringLiteral("-source");
    destination.dataSourceName = name;
    destination.propertyMap.name = {QStringLiteral("title"), QStringLiteral("Name")};
    destination.propertyMap.source = {QStringLiteral("src"), QStringLiteral("Source")};
    destination.validatedAt = at("2026-02-01T08:00:00Z");
    destination.apiVersion = QString::fromLatin1(kNotionAPIVersion);
    return destination;
}

inline DestinationSet sampleDestinations(const QString& parent = QStringLiteral("11111111-2222-3333-4444-555555555555"))
{
    DestinationSet set;
    set.parentPageID = parent;
    set.tasks = destinationNamed(QStringLiteral("TackTrove Tasks"), QStringLiteral("tasks-db"));
    set.bookmarks = destinationNamed(QStringLiteral("TackTrove Bookmarks"), QStringLiteral("bookmarks-db"));
    set.provisionedAt = at("2026-02-01T08:00:00Z");
    set.apiVersion = QString::fromLatin1(kNotionAPIVersion);
    return set;
}

inline CaptureDraft sampleDraft(QString title = QStringLiteral("Reply to Ana"), CaptureType type = CaptureType::task)
{
    // The values are matched by position, so their order must follow that of CaptureDraft.
    return CaptureDraft{std::move(title), QStringLiteral("Body text"), type, SourceContext::unknown(), std::nullopt,
                        std::nullopt, {}, {}};
}

// A stored-looking capture; `n` picks its identifier, `createdAt` its place.
inline Capture sampleCapture(quint64 n, QDateTime createdAt = FakeClock::defaultStart(),
                             DeliveryState delivery = DeliveryState::pending, CaptureType type = CaptureType::task)
{
    Capture capture = Capture::make(Capture{});
    // The offset keeps stored captures apart from the identifiers that SequentialUUIDs hands out
    // from 1 upwards: n = 1 becomes number 1001.
    capture.id = SequentialUUIDs::nth(1000 + n);
    capture.title = QStringLiteral("Capture %1").arg(n);
    capture.type = type;
    capture.source = SourceContext::unknown();
    capture.labels = std::vector<RecordLabel>{};
    capture.createdAt = createdAt;
    // Starts equal to createdAt, so a later difference shows that the capture was changed.
    capture.updatedAt = createdAt;
    capture.delivery = delivery;
    return capture;
}

inline NotionPageReference pageReference(const QString& id, std::optional<QString> url = std::nullopt)
{
    NotionPageReference page;
    page.id = id;
    if (url) {
        page.url = Url::parse(*url);
    }
    return page;
}

// Everything a capture service needs, connected to Notion with a token.
struct PipelineWorld {
    std::shared_ptr<InMemoryCaptureRepository> repository = std::make_shared<InMemoryCaptureRepository>();
    std::shared_ptr<InMemoryCredentialStore> credentials =
        std::make_shared<InMemoryCredentialStore>(QStringLiteral("secret_token"));
    std::shared_ptr<ScriptedNotionService> notion = std::make_shared<ScriptedNotionService>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SequentialUUIDs> uuids = std::make_shared<SequentialUUIDs>();
    // Members are initialised in declaration order, so the service has to come after the five
    // pointers it receives.
    std::shared_ptr<CaptureService> service =
        std::make_shared<CaptureService>(repository, credentials, notion, clock, uuids);

    // Sets the destinations straight in the repository's document, so no provisioning call ends up
    // in the Notion call log.
    PipelineWorld() { repository->document.destinations = sampleDestinations(); }

    // Goes to the repository directly and not through the service, so storing a capture does not
    // also try to deliver it.
    void store(const Capture& capture) { runTask(repository->upsert(capture)); }
};

} // namespace tt::test
