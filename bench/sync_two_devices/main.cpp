// Run by hand: build/bench/sync_two_devices/sync_two_devices [records...]
// (200 and 10000 when none are given). For each count, two real programs
// on desktops of their own: A makes the account in its window and starts
// the local backend; the account is filled with that many records through
// the backend's mutation procedure, as the signed-in user; B, pointed at
// A's backend, signs in. Once both hold every record, a handful of changes
// are made through each window (Done ticked, a title edited) and the time
// from the click to the change's arrival in the other program's store and
// in its window is printed, with medians; and on the way, when the sender's
// own store held it ("saved") and when it held no pending change ("sent").
//
// A store's time is when its files were written with the change (as the
// file system tells), so the benchmark's own reading of a large store does
// not count; the window is looked at through the accessibility bus, which
// takes a while of its own (printed as "window look"), so a window time is
// late by up to one look.

#include "support/harness/two_devices.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace tt;
using namespace tt::test;

namespace {

const QString kEmail = QStringLiteral("bench.two.computers@example.com");
const QString kPassword = QStringLiteral("Correct-Horse-9");
const QString kSearch = QStringLiteral("Search tasks and bookmarks by name or ID");
constexpr int kTargets = 6;

QString target(int index)
{
    return QStringLiteral("Bench target %1").arg(index);
}

// The account's access token, signed in as any client of the backend is.
QString accessToken(const QString& url, const QString& key)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(url + QStringLiteral("/auth/v1/token?grant_type=password")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("apikey", key.toUtf8());
    QNetworkReply* reply = network.post(
        request, QJsonDocument(QJsonObject{{QStringLiteral("email"), kEmail}, {QStringLiteral("password"), kPassword}})
                     .toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("access_token")).toString();
}

// Fills the account through the mutation procedure, several requests at a
// time. The targets of the changes come last, so they are the newest.
int seed(const QString& url, const QString& key, const QString& token, int count)
{
    QNetworkAccessManager network;
    int sent = 0;
    int done = 0;
    int failed = 0;
    QEventLoop loop;
    std::function<void()> sendNext = [&] {
        if (sent >= count)
            return;
        ++sent;
        const int fillers = count - kTargets;
        const QString title = sent <= fillers ? QStringLiteral("Seeded record %1").arg(sent) : target(sent - fillers);
        QNetworkRequest request(QUrl(url + QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("apikey", key.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        const QJsonObject record{{QStringLiteral("record_type"), QStringLiteral("task")},
                                 {QStringLiteral("title"), title},
                                 {QStringLiteral("body"), QStringLiteral("Some notes of a realistic length for a captured task.")},
                                 {QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("Firefox")},
                                                                        {QStringLiteral("sourceURL"), QStringLiteral("https://example.com/page")}}},
                                 {QStringLiteral("tags"), QJsonArray{QStringLiteral("bench")}},
                                 {QStringLiteral("labels"), QJsonArray{QStringLiteral("Work")}},
                                 {QStringLiteral("progress"), QStringLiteral("Not Started")},
                                 {QStringLiteral("is_done"), false},
                                 {QStringLiteral("ai_assisted"), false},
                                 {QStringLiteral("client_created_at"), QStringLiteral("2026-01-01T00:00:00.000")}};
        const QJsonObject body{{QStringLiteral("p_mutation_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                               {QStringLiteral("p_record_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                               {QStringLiteral("p_operation"), QStringLiteral("create")},
                               {QStringLiteral("p_base_version"), QJsonValue()},
                               {QStringLiteral("p_record"), record}};
        QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
                if (failed++ == 0)
                    std::printf("seeding failed: %s\n", reply->readAll().constData());
            }
            reply->deleteLater();
            if (++done >= count)
                loop.quit();
            sendNext();
        });
    };
    for (int i = 0; i < 6; ++i)
        sendNext();
    if (count > 0)
        loop.exec();
    return failed;
}

// The account store, loaded again only when one of its files changed.
class StoreWatch {
public:
    explicit StoreWatch(const Device& device) : device_(device) {}

    const std::optional<AccountStoreDocument>& document()
    {
        QString stamp = stampNow();
        // Read again while the files change under the reading: the document
        // is then the one written when the files say.
        for (int tries = 0; (!document_ || stamp != stamp_) && tries < 5; ++tries) {
            QElapsedTimer reading;
            reading.start();
            document_ = device_.store();
            stamp_ = stamp;
            written = lastWrite_;
            longestRead = std::max(longestRead, reading.elapsed());
            stamp = stampNow();
        }
        return document_;
    }

    // When the files of the document last read were written (ms since the
    // epoch, as the file system tells).
    qint64 written = 0;

    // The longest a reading of the store took.
    qint64 longestRead = 0;

    std::size_t records() { return document() ? document()->records.size() : 0; }

    const CloudRecord* record(const QString& title)
    {
        if (!document())
            return nullptr;
        for (const LocalRecordEnvelope& envelope : document()->records)
            if (envelope.record.title == title)
                return &envelope.record;
        return nullptr;
    }

private:
    QString stampNow()
    {
        QString stamp;
        lastWrite_ = 0;
        const QString root = device_.dataFolder() + QStringLiteral("/OrlinCommercial");
        for (const QFileInfo& folder : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const char* file : {"/account-store.json", "/account-store.json.journal"}) {
                const QFileInfo info(folder.filePath() + QString::fromLatin1(file));
                const qint64 modified = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
                lastWrite_ = std::max(lastWrite_, modified);
                stamp += QStringLiteral("%1:%2:%3;").arg(info.filePath()).arg(info.size()).arg(modified);
            }
        return stamp;
    }

    const Device& device_;
    QString stamp_;
    qint64 lastWrite_ = 0;
    std::optional<AccountStoreDocument> document_;
};

double median(std::vector<qint64> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? double(values[middle]) : (values[middle - 1] + values[middle]) / 2.0;
}

struct Change {
    const char* kind;
    bool fromA;
    int target;
};

struct Timing {
    qint64 saved = -1;  // in the sender's own store
    qint64 sent = -1;   // the sender's store holds no pending change
    qint64 store = -1;  // in the receiver's store
    qint64 window = -1; // in the receiver's window
};

// Both programs show only the target's row: a large library is not walked
// on the accessibility bus at every look.
// The filter is waited for: until it applies, a look walks every row.
// A key pressed as a sheet goes may reach no window: the field is emptied
// and typed again until the row shows.
bool showOnly(Device& device, const QString& text, const QString& title)
{
    for (int tries = 0; tries < 4; ++tries) {
        if (device.activate(kMainTitle) && device.click(kSearch, QStringLiteral("text"))
            && device.pressAll({"ctrl+a", "BackSpace"}) && device.probe->typeText(text)
            && waitUntil([&] { return device.shows(QStringLiteral("Open details for ") + title); }, std::chrono::seconds(30)))
            return true;
    }
    return false;
}

// Says which step failed, with a picture of the desktop kept.
bool fail(Device& device, const char* step, const QString& title)
{
    const QString picture = screenshotFolder() + QStringLiteral("/sync-two-devices-") + device.name + QStringLiteral(".png");
    device.desktop.screenshot(picture);
    std::printf("%s for %s on %s (picture: %s)\n%s\n", step, qPrintable(title), qPrintable(device.name), qPrintable(picture),
                device.log().c_str());
    return false;
}

// Clicks the control and starts the clock at the click.
bool clickTimed(Device& device, const QString& name, const QString& role, QElapsedTimer& clock, qint64& clickedAt)
{
    std::optional<QRect> found;
    std::optional<QRect> before;
    if (!waitUntil([&] {
            before = found;
            found = device.control(name, role);
            return found && before == found;
        }, std::chrono::seconds(30)))
        return false;
    device.probe->click(found->center());
    clock.start();
    clickedAt = QDateTime::currentMSecsSinceEpoch();
    return true;
}

// The time from the click to the change in the receiver's store and in
// its window (the row of that name shown); -1 for one not seen within a
// minute. The store is looked at while the window's look runs.
Timing follow(const QElapsedTimer& clock, qint64 clickedAt, StoreWatch& senderStore, StoreWatch& receiverStore,
              const std::function<bool(const CloudRecord&)>& changed, const QString& title, Device& receiver,
              const QString& rowName, qint64& lookMs)
{
    Timing timing;
    QProcess look;
    look.setProcessEnvironment(receiver.desktop.environment());
    QElapsedTimer lookClock;
    while (clock.elapsed() < 60000 && (timing.store < 0 || timing.window < 0 || timing.sent < 0)) {
        if (timing.sent < 0) {
            const CloudRecord* record = senderStore.record(title);
            if (record && changed(*record)) {
                if (timing.saved < 0)
                    timing.saved = senderStore.written - clickedAt;
                if (senderStore.document()->pendingMutations.empty())
                    timing.sent = senderStore.written - clickedAt;
            }
        }
        if (timing.store < 0) {
            const CloudRecord* record = receiverStore.record(title);
            if (record && changed(*record))
                timing.store = receiverStore.written - clickedAt;
        }
        if (timing.window < 0 && look.state() == QProcess::NotRunning) {
            if (lookClock.isValid()) {
                lookMs = std::max(lookMs, lookClock.elapsed());
                if (look.exitStatus() == QProcess::NormalExit && look.exitCode() == 0
                    && Device::shownAt(look.readAllStandardOutput()))
                    timing.window = clock.elapsed();
            }
            if (timing.window < 0) {
                look.start(QStringLiteral("/usr/bin/python3"), receiver.finderArguments(rowName));
                look.waitForStarted();
                lookClock.start();
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(2);
    }
    if (look.state() != QProcess::NotRunning) {
        look.kill();
        look.waitForFinished();
    }
    return timing;
}

bool run(int count)
{
    std::printf("\n== %d records ==\n", count);
    Device a(QStringLiteral("A"));
    Device b(QStringLiteral("B"));
    if (!a.desktop.isRunning() || !b.desktop.isRunning()) {
        std::printf("no private desktop: %s %s\n", qPrintable(a.desktop.failure()), qPrintable(b.desktop.failure()));
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    if (!a.start() || !a.makeAccount(kEmail, kPassword) || !a.library()) {
        std::printf("no account made on A\n%s\n", a.log().c_str());
        return false;
    }
    std::printf("A started, account made, library shown: %.1f s\n", clock.elapsed() / 1000.0);

    QFile state(a.backendPath());
    if (!state.open(QIODevice::ReadOnly)) {
        std::printf("A's backend tells nothing\n");
        return false;
    }
    const QJsonObject running = QJsonDocument::fromJson(state.readAll()).object();
    const QString url = running.value(QStringLiteral("url")).toString();
    const QString key = running.value(QStringLiteral("publishableKey")).toString();
    const QString token = accessToken(url, key);
    if (token.isEmpty()) {
        std::printf("no access token from A's backend\n");
        return false;
    }
    StoreWatch storeA(a);
    StoreWatch storeB(b);
    const std::size_t before = storeA.records();
    clock.restart();
    const int refused = seed(url, key, token, count);
    std::printf("seeded: %d records through the mutation procedure in %.1f s (%d refused)\n", count, clock.elapsed() / 1000.0,
                refused);
    const std::size_t all = before + std::size_t(count);
    const bool aHolds = waitUntil([&] { return storeA.records() >= all; }, std::chrono::minutes(10));
    std::printf("A holds all %zu records: %s %.1f s after seeding began\n", all, aHolds ? "yes," : "NO, held only", clock.elapsed() / 1000.0);

    if (!b.pointAt(a)) {
        std::printf("no backend.json on A\n");
        return false;
    }
    clock.restart();
    if (!b.start() || !b.signIn(kEmail, kPassword)) {
        std::printf("B could not sign in\n%s\n", b.log().c_str());
        return false;
    }
    const bool bHolds = waitUntil([&] { return storeB.records() >= all; }, std::chrono::minutes(10));
    std::printf("B holds all %zu records: %s %.1f s after its start (sign-in included)\n", all, bHolds ? "yes," : "NO,",
                clock.elapsed() / 1000.0);
    if (!b.library() || !a.library()) {
        std::printf("no library\n%s\n", b.log().c_str());
        return false;
    }

    const std::vector<Change> changes{
        {"done", false, 1}, {"done", true, 2}, {"title", false, 3}, {"title", true, 4},
        {"done", false, 5}, {"done", true, 6}, {"title", false, 1}, {"title", true, 2},
        {"done", false, 3}, {"done", true, 4}, {"title", false, 5}, {"title", true, 6},
    };
    std::map<std::string, std::vector<qint64>> saved;
    std::map<std::string, std::vector<qint64>> sentOut;
    std::map<std::string, std::vector<qint64>> stores;
    std::map<std::string, std::vector<qint64>> windows;
    std::map<int, QString> titles;
    for (int i = 1; i <= kTargets; ++i)
        titles[i] = target(i);
    qint64 lookMs = 0;
    int lost = 0;
    storeA.longestRead = storeB.longestRead = 0;
    for (const Change& change : changes) {
        Device& from = change.fromA ? a : b;
        Device& to = change.fromA ? b : a;
        StoreWatch& toStore = change.fromA ? storeB : storeA;
        StoreWatch& fromStore = change.fromA ? storeA : storeB;
        const QString title = titles[change.target];
        if (!showOnly(to, target(change.target), title))
            return fail(to, "no row found by searching", title);
        if (!showOnly(from, target(change.target), title))
            return fail(from, "no row found by searching", title);
        QElapsedTimer sent;
        qint64 clickedAt = 0;
        Timing timing;
        if (QLatin1String(change.kind) == QLatin1String("done")) {
            const bool wasDone = toStore.record(title) && toStore.record(title)->done.value_or(false);
            if (!from.activate(kMainTitle)
                || !clickTimed(from, QStringLiteral("Mark ") + title + (wasDone ? QStringLiteral(" incomplete") : QStringLiteral(" done")), {}, sent, clickedAt))
                return fail(from, "no done cell", title);
            timing = follow(sent, clickedAt, fromStore, toStore, [&](const CloudRecord& r) { return r.done.value_or(false) != wasDone; }, title, to,
                            QStringLiteral("Mark ") + title + (wasDone ? QStringLiteral(" done") : QStringLiteral(" incomplete")),
                            lookMs);
        } else {
            const QString renamed = title + QStringLiteral(", edited");
            if (!from.activate(kMainTitle) || !from.click(QStringLiteral("Open details for ") + title))
                return fail(from, "no row to open", title);
            if (!from.activate(kEditTitle))
                return fail(from, "no sheet", title);
            if (!typeInto(from, QStringLiteral("Name"), renamed))
                return fail(from, "no name field", title);
            if (!clickTimed(from, QStringLiteral("Save Changes"), QStringLiteral("push button"), sent, clickedAt))
                return fail(from, "no save button", title);
            titles[change.target] = renamed;
            timing = follow(sent, clickedAt, fromStore, toStore, [](const CloudRecord&) { return true; }, renamed, to,
                            QStringLiteral("Open details for ") + renamed, lookMs);
            from.gone(kEditTitle);
        }
        const std::string name = std::string(change.kind) + (change.fromA ? " A -> B" : " B -> A");
        if (timing.store < 0 || timing.window < 0)
            ++lost;
        const auto ms = [](qint64 value) {
            return value < 0 ? std::string("  never") : QStringLiteral("%1 ms").arg(value, 5).toStdString();
        };
        std::printf("%-14s %-26s saved %s  sent %s  | other's store %s  window %s\n", name.c_str(), qPrintable(title),
                    ms(timing.saved).c_str(), ms(timing.sent).c_str(), ms(timing.store).c_str(), ms(timing.window).c_str());
        for (const std::string& key : {name, std::string("every change")}) {
            for (auto& [series, value] : {std::pair{&saved, timing.saved}, {&sentOut, timing.sent}, {&stores, timing.store},
                                          {&windows, timing.window}})
                if (value >= 0)
                    (*series)[key].push_back(value);
        }
    }
    std::printf("medians at %d records (from the click):\n", count);
    for (const auto& [name, values] : stores)
        std::printf("  %-14s saved here %5.0f ms, sent %5.0f ms, in the other's store %5.0f ms, in its window %5.0f ms"
                    " (%zu changes)\n",
                    name.c_str(), median(saved[name]), median(sentOut[name]), median(values), median(windows[name]),
                    values.size());
    std::printf("  a window look (accessibility bus) took up to %lld ms\n", static_cast<long long>(lookMs));
    std::printf("  a reading of the store took up to %lld ms\n",
                static_cast<long long>(std::max(storeA.longestRead, storeB.longestRead)));
    std::printf("  changes that did not arrive: %d of %zu\n", lost, changes.size());
    b.stop();
    a.stop();
    return lost == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication application(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(kTargets, std::atoi(argv[i])));
    if (counts.empty())
        counts = {200, 10000};
    bool allArrived = true;
    for (int count : counts)
        allArrived = run(count) && allArrived;
    return allArrived ? 0 : 1;
}
