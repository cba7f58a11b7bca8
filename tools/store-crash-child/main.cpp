// store-crash-child capture|account <store path> <first sequence number>
//
// Loads the store, prints "ready", then saves forever: each save carries the
// next sequence number, and "saved <n>" is printed (and flushed) only once
// that save has returned. Capture mode upserts into 50 rotating captures
// whose titles carry the number; account mode writes the number into the
// account document's AI workspace path.

#include "core/models/account_store_document.h"
#include "core/models/capture.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/file_capture_store.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QUuid>

#include <cstdio>

namespace {

const QUuid kAccount("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}");
constexpr int kSlots = 50;

void report(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

tt::Capture captureFor(qint64 sequence)
{
    tt::Capture c;
    c.id = QUuid::createUuidV5(QUuid("{3b4a1c2d-0000-4000-8000-000000000000}"), QString::number(sequence % kSlots));
    c.title = QStringLiteral("capture %1").arg(sequence);
    c.body = QString(200, QLatin1Char('x'));
    c.source = tt::SourceContext::unknown();
    c.labels = std::vector<tt::RecordLabel>{};
    c.createdAt = QDateTime::fromSecsSinceEpoch(1772357400 + sequence % kSlots, Qt::UTC);
    c.updatedAt = c.createdAt;
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[1] != "capture" && args[1] != "account")) {
        std::fputs("usage: store-crash-child capture|account <store path> <first sequence number>\n", stderr);
        return 2;
    }
    const QString path = args[2];
    qint64 sequence = args[3].toLongLong();
    try {
        if (args[1] == "capture") {
            tt::FileCaptureStore store(path);
            tt::test::runTask(store.load());
            report("ready");
            for (;; ++sequence) {
                tt::test::runTask(store.upsert(captureFor(sequence)));
                report(QByteArray("saved " + QByteArray::number(sequence)).constData());
            }
        } else {
            tt::AccountFileStore store(kAccount, path);
            tt::test::runTask(store.load());
            report("ready");
            for (;; ++sequence) {
                tt::test::runTask(store.mutate([sequence](tt::AccountStoreDocument& doc) {
                    doc.aiPreference.workspacePath = QStringLiteral("/seq/%1").arg(sequence);
                }));
                report(QByteArray("saved " + QByteArray::number(sequence)).constData());
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "store-crash-child: %s\n", error.what());
        return 1;
    }
}
