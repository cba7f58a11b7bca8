#include "support/harness/program_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "cloud/session_storage.h"
#include "support/keyring_items.h"
#include "cloud/supabase_record_client.h"
#include "core/models/account_store_document.h"
#include "core/text/uuid.h"
#include "cloud/supabase_authentication_client.h"
#include "support/harness/x_probe.h"
#include "support/machine_pace.h"
#include "support/run_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <optional>
#include <vector>

namespace tt::test {

QString programPath()
{
    return QStringLiteral(TT_PROGRAM_PATH);
}

QString sourceWindowPath()
{
    return QStringLiteral(TT_SOURCE_WINDOW_PATH);
}

QString screenshotFolder()
{
    return QStringLiteral(TT_SCREENSHOT_FOLDER);
}

namespace {

// Qt gives milliseconds, and the three literal zeros fill them up to the six fraction digits of a
// server time: .123 becomes .123000.
QString serverTimeOf(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000+00:00"));
}

QString serverTime()
{
    return serverTimeOf(QDateTime::currentDateTimeUtc());
}

// A time the program sent without a zone, which the backend reads as UTC.
QString asServerTime(const QString& sent)
{
    QDateTime time = QDateTime::fromString(sent, Qt::ISODateWithMs);
    if (!time.isValid())
        return sent;
    // Text without a zone parses as local time. Its digits are relabelled as UTC, not converted,
    // so 10:00 stays 10:00 whatever zone the machine is in. Text that does not parse has already
    // been returned as it came.
    if (time.timeSpec() == Qt::LocalTime)
        time = QDateTime(time.date(), time.time(), Qt::UTC);
    return serverTimeOf(time);
}

// A server time stamp ("2026-01-05T10:00:00.123456+00:00", any number of
// fraction digits) in microseconds since 1970.
qint64 microseconds(const QString& text)
{
    // The first 19 characters are the time to the second. The Z makes Qt read them as UTC, and an
    // offset at the end of the text is not looked at.
    const QDateTime whole = QDateTime::fromString(text.left(19) + QLatin1Char('Z'), Qt::ISODate);
    QString fraction;
    if (text.size() > 20 && text[19] == QLatin1Char('.')) {
        for (qsizetype i = 20; i < text.size() && text[i].isDigit(); ++i)
            fraction += text[i];
    }
    // Padding on the right keeps the digits' weight: ".5" becomes 500000 microseconds, not 5.
    // Digits past the sixth are dropped.
    fraction = fraction.left(6).leftJustified(6, QLatin1Char('0'));
    return whole.toSecsSinceEpoch() * 1000000 + fraction.toLongLong();
}

// The page of rows the server answers a pull with: ordered by change time
// and identifier, after the cursor the query names, at most `limit` of them.
QJsonArray pulledRows(const std::map<QString, QJsonObject>& rows, const FakeHttpRequest& request)
{
    // Pairs sort by time first and then by identifier, which gives rows changed in the same
    // microsecond a fixed order. The cursor test below depends on that order to neither repeat nor
    // skip such rows between pages.
    std::vector<std::pair<qint64, QString>> order;
    for (const auto& [id, row] : rows)
        order.emplace_back(microseconds(row.value(QStringLiteral("updated_at")).toString()), id);
    std::sort(order.begin(), order.end());
    std::optional<qint64> after;
    QString afterID;
    static const QRegularExpression time(QStringLiteral("updated_at\\.(?:gt|gte)\\.\"?([^\",)]+)"));
    static const QRegularExpression id(QStringLiteral("id\\.gt\\.([0-9a-fA-F-]+)"));
    // A plain updated_at filter arrives as "gte.<time>". Putting "updated_at." in front gives it
    // the shape it has inside an "or" condition, so one expression reads both. The "or" text comes
    // first and wins if both are there.
    const QString condition = request.queryValue(QStringLiteral("or")) + QLatin1Char(' ') + QStringLiteral("updated_at.")
                              + request.queryValue(QStringLiteral("updated_at"));
    if (const auto found = time.match(condition); found.hasMatch())
        after = microseconds(found.captured(1));
    // Row keys are lower-case and QString compares by character code, so the cursor's identifier
    // has to be lower-case too.
    if (const auto found = id.match(condition); found.hasMatch())
        afterID = found.captured(1).toLower();
    const bool inclusive = request.queryValue(QStringLiteral("updated_at")).startsWith(QLatin1String("gte."));
    const qsizetype limit = request.query.hasQueryItem(QStringLiteral("limit"))
                                ? request.queryValue(QStringLiteral("limit")).toLongLong()
                                : qsizetype(rows.size());
    QJsonArray page;
    for (const auto& [micros, rowID] : order) {
        // Without a cursor time each row passes. With one, later rows pass, and rows of exactly
        // that time pass if the plain filter was gte or their identifier sorts after the cursor's.
        // For a cursor at time T and identifier "5…", a row at T with "7…" is sent and one with
        // "3…" is not.
        if (after && !(micros > *after || (micros == *after && (inclusive || rowID > afterID))))
            continue;
        // Checked after the cursor test, so skipped rows do not use up the limit.
        if (page.size() >= limit)
            break;
        page.append(rows.at(rowID));
    }
    return page;
}

} // namespace

BackendStandIn::BackendStandIn()
    : cloudEnvironment(QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128).left(12))
{
    user = FakeBackend::userJson(QStringLiteral("11111111-1111-4111-8111-111111111111"),
                                 QStringLiteral("ada@example.com"), {QStringLiteral("email")},
                                 QStringLiteral("2025-01-02T03:04:05.000000+00:00"));
    backend.on("GET", QStringLiteral("/auth/v1/user"), [this](const FakeHttpRequest&) {
        return FakeHttpResponse::json(200, user);
    });
    // The request is not examined: each one gets the same access token, good for a day, and
    // "refresh-2", which differs from the "refresh-1" that seedSession() stores.
    backend.on("POST", QStringLiteral("/auth/v1/token"), [this](const FakeHttpRequest&) {
        return FakeHttpResponse::json(200, FakeBackend::sessionJson(accessToken, QStringLiteral("refresh-2"), 86400, user));
    });
    backend.on("GET", QStringLiteral("/rest/v1/orlin_records"), [this](const FakeHttpRequest& request) {
        return FakeHttpResponse::json(200, pulledRows(rows, request));
    });
    backend.on("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), [this](const FakeHttpRequest& request) {
        const QJsonObject call = request.json();
        const QString id = call.value(QStringLiteral("p_record_id")).toString().toLower();
        QJsonObject row = call.value(QStringLiteral("p_record")).toObject();
        // The program sends its times in UTC without a zone; the backend's
        // columns hold them with one and answer them so.
        for (const QString& key : {QStringLiteral("client_created_at"), QStringLiteral("due_date"), QStringLiteral("completed_at")}) {
            // A missing or null value reads as an empty string here and is left as it was sent.
            const QString sent = row.value(key).toString();
            if (!sent.isEmpty())
                row.insert(key, asServerTime(sent));
        }
        // Copied before the row is replaced, because the creation time and version carry over from
        // it. A stored version 3 becomes 4, while an unknown identifier starts at version 1 with
        // the current time as its creation time. Other fields come from the request alone, as the
        // new row replaces the old one whole.
        const QJsonObject stored = rows.count(id) ? rows[id] : QJsonObject();
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("owner_id"), user.value(QStringLiteral("id")));
        row.insert(QStringLiteral("created_at"), stored.value(QStringLiteral("created_at")).toString(serverTime()));
        row.insert(QStringLiteral("updated_at"), serverTime());
        row.insert(QStringLiteral("version"), stored.value(QStringLiteral("version")).toInt(0) + 1);
        // A deleted row stays in the map with its deletion time and a new change time, so later
        // pulls deliver the deletion like another change.
        if (call.value(QStringLiteral("p_operation")).toString() == QLatin1String("delete"))
            row.insert(QStringLiteral("deleted_at"), serverTime());
        // Stored before the broadcast, so that a pull made in response to it finds the new row.
        rows[id] = row;
        backend.broadcastChange();
        return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("outcome"), QStringLiteral("accepted")},
                                                       {QStringLiteral("record"), row}});
    });
}

QProcessEnvironment BackendStandIn::configuration() const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ORLIN_SUPABASE_URL"), backend.projectURL());
    environment.insert(QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"), QStringLiteral("publishable-key"));
    environment.insert(QStringLiteral("ORLIN_CLOUD_ENVIRONMENT"), cloudEnvironment);
    return environment;
}

// Unlike a mutation, this keeps the document's own versions and times and broadcasts nothing, so a
// program already running is not told of the rows. A row with the same identifier is replaced.
void BackendStandIn::addRows(const AccountStoreDocument& document)
{
    const QJsonValue owner = user.value(QStringLiteral("id"));
    auto wireDate = [](const QDateTime& date) {
        return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("+00:00");
    };
    for (const LocalRecordEnvelope& envelope : document.records) {
        const CloudRecord& record = envelope.record;
        QJsonObject row = SupabaseRecordClient::recordPayload(record);
        // Lower-case, as the mutation handler stores its keys; otherwise a later change to the
        // record would add a second row instead of replacing this one.
        const QString id = uuidTextLower(record.id);
        row.insert(QStringLiteral("client_created_at"), wireDate(record.createdAt));
        if (record.dueDate)
            row.insert(QStringLiteral("due_date"), wireDate(*record.dueDate));
        if (record.completedAt)
            row.insert(QStringLiteral("completed_at"), wireDate(*record.completedAt));
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("owner_id"), owner);
        row.insert(QStringLiteral("created_at"), wireDate(record.createdAt));
        row.insert(QStringLiteral("updated_at"), wireDate(record.updatedAt));
        row.insert(QStringLiteral("version"), record.version);
        rows[id] = row;
    }
}

// Writes to the keyring on this process's session bus, so PrivateDesktop::adoptSessionBus() has to
// come first for the program on that desktop to find the session. The expiry lies a day ahead. An
// exception while storing becomes false.
bool BackendStandIn::seedSession() const
{
    const QJsonObject session{{QStringLiteral("access_token"), accessToken},
                              {QStringLiteral("refresh_token"), QStringLiteral("refresh-1")},
                              {QStringLiteral("token_type"), QStringLiteral("bearer")},
                              {QStringLiteral("expires_at"), double(QDateTime::currentSecsSinceEpoch() + 86400)},
                              {QStringLiteral("user"), user}};
    SecretServiceSessionStorage storage(SupabaseAuthenticationClient::sessionService(cloudEnvironment), test::keyringItems());
    // The backend client's key for a project on host 127.0.0.1.
    try {
        runTask(storage.store(QStringLiteral("sb-127-auth-token"), QJsonDocument(session).toJson(QJsonDocument::Compact)));
    } catch (...) {
        return false;
    }
    return true;
}

ProgramUnderTest::ProgramUnderTest(const PrivateDesktop& desktop, QProcessEnvironment extra) : desktop_(desktop)
{
    environment_ = desktop.environment();
    // Inserted after the desktop's own variables, so an extra of the same name wins. The desktop
    // is held by reference and has to outlive this object.
    for (const QString& name : extra.keys())
        environment_.insert(name, extra.value(name));
    process_.setProcessEnvironment(environment_);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
}

ProgramUnderTest::~ProgramUnderTest()
{
    stop();
}

// With a wrapper set, the program's path becomes the wrapper's first argument, followed by the
// program's own. The variable's whole value is taken as one executable name, so it cannot carry
// options.
void ProgramUnderTest::launch(QProcess& process, const QStringList& arguments) const
{
    const QString wrapper = qEnvironmentVariable("TT_PROGRAM_WRAPPER");
    if (wrapper.isEmpty())
        process.start(path_, arguments);
    else
        process.start(wrapper, QStringList{path_} + arguments);
}

bool ProgramUnderTest::start(const QStringList& arguments)
{
    launch(process_, arguments);
    return process_.waitForStarted(scaledMsecs(std::chrono::seconds(10)));
}

bool ProgramUnderTest::waitUntilRunning(std::chrono::milliseconds timeout)
{
    // Qt keeps bus connections by name, so a fresh name gives a new connection to this desktop's
    // bus instead of one opened earlier. It is dropped by that name at the end.
    QDBusConnection bus = QDBusConnection::connectToBus(desktop_.busAddress(), QStringLiteral("probe-") + QUuid::createUuid().toString());
    const bool running = waitUntil([this, &bus] {
        // Both are required: the process may be up before it has taken its bus name, and a name
        // held by some other process does not count once this one has ended.
        return process_.state() == QProcess::Running
               && bus.interface()->isServiceRegistered(QStringLiteral("com.orlin.app")).value();
    }, timeout);
    QDBusConnection::disconnectFromBus(bus.name());
    return running;
}

// Runs a second copy to its end beside the first, with the same environment. The result is its
// exit code, or -1 if it did not start, was still running after 30 seconds and got killed, or
// crashed. The output, both channels together, is filled in just when the copy ended by itself.
int ProgramUnderTest::startAgain(const QStringList& arguments, QString* output)
{
    QProcess second;
    second.setProcessEnvironment(environment_);
    second.setProcessChannelMode(QProcess::MergedChannels);
    launch(second, arguments);
    if (!second.waitForStarted(scaledMsecs(std::chrono::seconds(10))))
        return -1;
    const bool ended = waitUntil([&second] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    if (!ended) {
        second.kill();
        second.waitForFinished(3000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(second.readAll());
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

void ProgramUnderTest::stop()
{
    // Makes a second call harmless, such as the destructor's after a test has already stopped the
    // program.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!waitUntil([this] { return process_.state() == QProcess::NotRunning; }, std::chrono::seconds(10))) {
        process_.kill();
        process_.waitForFinished(3000);
        return;
    }
    // Asked to stop, it ends on its own. Ended by another signal (an abort,
    // a fault), it crashed in its teardown: a desktop reports that to the
    // user each time they quit.
    const int signal = process_.exitCode();
    // On Unix, Qt gives the signal's number as the exit code of a crashed process. Ending by
    // SIGTERM is what terminate() asks for and passes; a segmentation fault (11) fails the test.
    if (process_.exitStatus() == QProcess::CrashExit && signal != SIGTERM && signal != SIGKILL)
        ADD_FAILURE() << "the program crashed as it stopped (signal " << signal << "):\n" << log().right(4000).toStdString();
}

QString ProgramUnderTest::log()
{
    // Reading empties the process's buffer, so the text is gathered in a field and each call
    // returns the output from the start.
    log_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return log_;
}

namespace {
// Does not own the desktop; the test environment does. It is null before SetUp() and after
// TearDown().
PrivateDesktop* sharedDesktop = nullptr;
}

void SharedDesktop::SetUp()
{
    desktop_ = std::make_unique<PrivateDesktop>(options_);
    if (desktop_->isRunning())
        desktop_->adoptSessionBus();
    // Set even when the desktop failed to start, so that ProgramTest::SetUp() can report the
    // reason in each test.
    sharedDesktop = desktop_.get();
}

void SharedDesktop::TearDown()
{
    sharedDesktop = nullptr;
    desktop_.reset();
}

PrivateDesktop* SharedDesktop::desktop()
{
    return sharedDesktop;
}

void ProgramTest::SetUp()
{
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs with the
    // probe unset.
    ASSERT_TRUE(SharedDesktop::desktop() && SharedDesktop::desktop()->isRunning())
        << "no private desktop: " << (SharedDesktop::desktop() ? SharedDesktop::desktop()->failure().toStdString() : "");
    probe = std::make_unique<XProbe>(SharedDesktop::desktop()->display());
}

bool ProgramTest::shown(const QString& title, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return probe->isShown(title); }, timeout);
}

bool ProgramTest::active(const QString& title, std::chrono::milliseconds timeout)
{
    return waitUntil([&] {
        const auto window = probe->activeWindow();
        return window && probe->title(*window) == title;
    }, timeout);
}

void ProgramTest::keepScreenshot(const QString& name)
{
    QTest::qWait(400); // let the last paint reach the screen
    EXPECT_TRUE(SharedDesktop::desktop()->screenshot(screenshotFolder() + QLatin1Char('/') + name)) << name.toStdString();
}

int runOnSharedDesktop(int argc, char** argv, PrivateDesktop::Options options)
{
    // Qt's event loop and process handling need the application object, so it exists before the
    // tests run. GoogleTest takes ownership of the environment passed to it, and the desktop
    // itself starts inside RUN_ALL_TESTS().
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SharedDesktop(options));
    return RUN_ALL_TESTS();
}

// Joins the files' contents into one text to search in. The order of the files is not fixed, files
// that cannot be opened are left out, and bytes that are not valid UTF-8 are replaced.
QString storedDataIn(const QString& dataFolder)
{
    QString all;
    QDirIterator files(dataFolder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(QLatin1String("/LocalBackend/")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

QProcessEnvironment homeEnvironment(const QString& folder, QProcessEnvironment extra)
{
    for (const char* name : {"data", "config", "runtime"})
        QDir().mkpath(folder + QLatin1Char('/') + QString::fromLatin1(name));
    // The XDG base directory specification wants the runtime folder open to its owner alone (mode
    // 0700).
    QFile::setPermissions(folder + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    extra.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    extra.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    extra.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
    return extra;
}

std::unique_ptr<SignedInProgram> SignedInProgram::start(const std::function<void(BackendStandIn&)>& prepare,
                                                       const QProcessEnvironment& extra)
{
    auto run = std::make_unique<SignedInProgram>();
    if (!run->desktop.isRunning()) {
        std::fprintf(stderr, "no private desktop: %s\n", qPrintable(run->desktop.failure()));
        return nullptr;
    }
    run->desktop.adoptSessionBus();
    // Runs before the session is stored, so a user or token changed here is also the one the
    // program signs in with.
    if (prepare)
        prepare(run->backend);
    if (!run->backend.seedSession()) {
        std::fprintf(stderr, "could not store the session in the keyring\n");
        return nullptr;
    }
    QProcessEnvironment environment = run->backend.configuration();
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));
    run->program = std::make_unique<ProgramUnderTest>(run->desktop, environment);
    run->probe = std::make_unique<XProbe>(run->desktop.display());
    // The window is waited for once the process has started. On failure the log is printed first,
    // because returning null destroys the run and the log with it.
    if (!run->program->start()
        || !waitUntil([&run] { return run->probe->isShown(kMainTitle); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the program did not start:\n%s\n", qPrintable(run->program->log()));
        return nullptr;
    }
    return run;
}

bool SignedInProgram::waitForRecordPages(int records, std::chrono::seconds timeout)
{
    // Rounds up to pages of 2000, with at least one: 4500 records need 3 requests, 2000 need 1,
    // and 0 still need 1. What is counted is requests since the backend began recording them, not
    // rows received.
    const std::size_t pages = std::max<std::size_t>(1, (std::size_t(std::max(records, 0)) + 1999) / 2000);
    if (waitUntil([&] { return backend.backend.requestsTo(QStringLiteral("/rest/v1/orlin_records")).size() >= pages; },
                  timeout))
        return true;
    std::fprintf(stderr, "the program did not pull every page of its records; it printed:\n%s\n",
                 qPrintable(program->log().right(4000)));
    return false;
}

} // namespace tt::test
