// store-crash-child capture|account|records <store path> <first sequence number> [<saves>]
//
// Loads the store, prints "ready", then saves forever: each save carries the
// next sequence number, and "saved <n>" is printed (and flushed) only once
// that save has returned. Capture mode upserts into 50 rotating captures
// whose titles carry the number; account mode writes the number into the
// account document's AI workspace path. Records mode makes the local changes
// of a user through the record service, one record per slot of 50: a
// capture where the slot has no live record, otherwise in turn a new title,
// Done, a linked Notion page and a deletion; every change is stamped with
// the time "<epoch> + n seconds", and "saved <n> <kind>" is printed.
//
// Given a number of saves, records mode makes that many and ends as a kill
// would end it, the store never let go (which would fold its journal): a
// test that needs the store at a given point (a journal not yet folded)
// gets there however slowly it reads what the child prints.

#include "core/models/account_store_document.h"
#include "core/models/capture.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/file_capture_store.h"
#include "core/services/interfaces/date_providing.h"
#include "core/services/system_uuid_provider.h"
#include "core/sync/cloud_record_service.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string_view>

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

constexpr qint64 kEpoch = 1772357400;

// Each change is stamped with its sequence number, so that the checker tells
// from the stored times which change a record last went through.
class SequenceClock final : public tt::DateProviding {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(kEpoch + sequence, Qt::UTC); }
    qint64 sequence = 0;
};

int slotOfTitle(const QString& title)
{
    return title.section(' ', 1, 1).toInt();
}

[[noreturn]] void runRecords(const QString& path, qint64 sequence, qint64 saves)
{
    const qint64 end = saves < 0 ? std::numeric_limits<qint64>::max() : sequence + saves;
    auto clock = std::make_shared<SequenceClock>();
    auto store = std::make_shared<tt::AccountFileStore>(kAccount, path);
    tt::CloudRecordService service(store, clock, std::make_shared<tt::SystemUUIDProvider>());
    // The newest record of each slot, from what the last run left.
    std::map<int, tt::LocalRecordEnvelope> newest;
    for (const tt::LocalRecordEnvelope& envelope : tt::test::runTask(service.records(true))) {
        const int slot = slotOfTitle(envelope.record.title.toString());
        const auto at = newest.find(slot);
        if (at == newest.end() || envelope.record.updatedAt > at->second.record.updatedAt) {
            newest[slot] = envelope;
        }
    }
    report("ready");
    for (; sequence < end; ++sequence) {
        clock->sequence = sequence;
        const int slot = int(sequence % kSlots);
        const QString title = QStringLiteral("slot %1 seq %2").arg(slot).arg(sequence);
        const auto at = newest.find(slot);
        const char* kind = nullptr;
        if (at == newest.end() || at->second.record.deletedAt) {
            tt::CaptureDraft draft;
            draft.title = title;
            draft.body = QString(200, QLatin1Char('x'));
            newest[slot] = tt::test::runTask(service.create(draft));
            kind = "create";
        } else {
            const QUuid id = at->second.record.id;
            switch ((sequence / kSlots) % 4) {
            case 0:
                tt::test::runTask(service.change(id, [&](tt::CloudRecord& r) { r.title = title; }));
                kind = "edit";
                break;
            case 1:
                tt::test::runTask(service.change(id, [&](tt::CloudRecord& r) {
                    r.title = title;
                    r.done = !r.isDone();
                }));
                kind = "done";
                break;
            case 2:
                tt::test::runTask(service.linkNotionPage(id, QStringLiteral("page-%1").arg(sequence), std::nullopt));
                kind = "link";
                break;
            default:
                tt::test::runTask(service.deleteRecord(id));
                kind = "delete";
                break;
            }
            at->second.record.updatedAt = clock->now();
            if (std::string_view(kind) == "delete") {
                at->second.record.deletedAt = clock->now();
            }
        }
        report(QByteArray("saved " + QByteArray::number(sequence) + ' ' + kind).constData());
    }
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool known = args.size() == 4 || (args.size() == 5 && args[1] == "records");
    if (!known || (args[1] != "capture" && args[1] != "account" && args[1] != "records")) {
        std::fputs("usage: store-crash-child capture|account|records <store path> <first sequence number> [<saves>]\n",
                   stderr);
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
        } else if (args[1] == "records") {
            runRecords(path, sequence, args.size() == 5 ? args[4].toLongLong() : -1);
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
