#pragma once

#include "core/library/library_service.h"
#include "core/models/orlin_error.h"
#include "core/persistence/file_capture_store.h"
#include "support/in_memory_credential_store.h"
#include "support/run_task.h"
#include "support/scripted_notion_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

namespace tt {

inline void PrintTo(const OrlinError& error, std::ostream* out)
{
    *out << "OrlinError(case " << int(error.kind()) << ", \"" << error.errorDescription().toStdString() << "\")";
}

} // namespace tt

namespace tt::test {

// Handles events until `done` holds (the capture store works off the main
// thread, so a service's first reads start a moment after it is called), for
// at most ten seconds; then handles what is still queued, so that anything
// that was going to follow has had its chance.
template <typename Done>
bool settleUntil(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
    return done();
}

using R = ScriptedNotionService::Requirement;

inline QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

inline DestinationConfiguration destinationNamed(const QString& which)
{
    const NotionPropertyMap map{{"title", "Name"}, {"src", "Source"}};
    return DestinationConfiguration{"db-" + which, "ds-" + which, "TackTrove " + which, map,
                                    at("2026-03-01T09:00:00Z"), kNotionAPIVersion};
}

inline DestinationSet sampleDestinations()
{
    return DestinationSet{"0123456789abcdef0123456789abcdef", destinationNamed("Tasks"), destinationNamed("Bookmarks"),
                          at("2026-03-01T09:00:00Z"), kNotionAPIVersion};
}

// A library service over a real capture store in a temporary folder, an
// in-memory token and a scripted Notion client.
struct LibraryOptions {
    bool connected = true;
    std::optional<QString> token = QStringLiteral("secret-token");
    bool corruptStore = false;
    QTimeZone timeZone = QTimeZone::utc();
};

struct LibraryFixture {
    using Options = LibraryOptions;

    LibraryFixture() : LibraryFixture(Options{}) {}
    explicit LibraryFixture(Options options)
    {
        const QString path = dir.filePath("orlin-store.json");
        if (options.corruptStore) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("{ not a store");
        }
        store = std::make_shared<FileCaptureStore>(path);
        if (options.connected && !options.corruptStore) {
            runTask(store->saveDestinations(sampleDestinations()));
        }
        credentials = std::make_shared<InMemoryCredentialStore>(options.token);
        notion = std::make_shared<ScriptedNotionService>();
        service = std::make_unique<LibraryService>(store, credentials, notion, options.timeZone);
    }

    QTemporaryDir dir;
    std::shared_ptr<FileCaptureStore> store;
    std::shared_ptr<InMemoryCredentialStore> credentials;
    std::shared_ptr<ScriptedNotionService> notion;
    std::unique_ptr<LibraryService> service;
};

// The OrlinError the task ends with, or none when it ends otherwise.
template <typename T>
std::optional<OrlinError> orlinErrorOf(QCoro::Task<T>&& task)
{
    try {
        runTask(std::move(task));
    } catch (const OrlinError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    return std::nullopt;
}

} // namespace tt::test
