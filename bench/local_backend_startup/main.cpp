// local_backend_startup [later starts]
//
// Starts the real program on a private desktop with no hosted project, so
// that it runs its local backend, and times from the program's start to its
// tray icon and to its first window: on the very first start (a fresh home,
// where the backend creates its database; signed out, so the first window is
// the profile) and on later starts (signed in to an account made on that
// backend, so the first window is the library). Beside each, from the same
// run, the time until the backend answers: what the program used to wait
// for before it showed anything.
#include "cloud/session_storage.h"
#include "cloud/supabase_authentication_client.h"
#include "support/keyring_items.h"
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tt;
using namespace tt::test;

namespace {

const QString kProfile = QStringLiteral("User Profile");

struct Start {
    std::optional<qint64> tray;
    std::optional<qint64> window;
    std::optional<qint64> backend;
};

QJsonObject backendState(const QString& home)
{
    QFile file(home + QStringLiteral("/data/TackTrove/LocalBackend/backend.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// One start of the program, watched until its tray icon, `window` and an
// answering backend are all there (or a minute has passed).
Start timeStart(PrivateDesktop& desktop, XProbe& probe, const QString& home, const QString& window)
{
    QNetworkAccessManager network;
    ProgramUnderTest program(desktop, homeEnvironment(home));
    Start start;
    QElapsedTimer clock;
    clock.start();
    if (!program.start()) {
        std::fprintf(stderr, "the program did not start\n");
        return start;
    }
    QNetworkReply* asking = nullptr;
    waitUntil([&] {
        const qint64 now = clock.elapsed();
        if (!start.tray && probe.showsTrayIconOf(program.processId()))
            start.tray = now;
        if (!start.window && probe.isShown(window, program.processId()))
            start.window = now;
        if (!start.backend) {
            if (asking && asking->isFinished()) {
                if (asking->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                    start.backend = now;
                asking->deleteLater();
                asking = nullptr;
            }
            const QString url = backendState(home).value(QStringLiteral("url")).toString();
            if (!start.backend && !asking && !url.isEmpty())
                asking = network.get(QNetworkRequest(QUrl(url + QStringLiteral("/auth/v1/health"))));
        }
        return start.tray && start.window && start.backend;
    }, std::chrono::seconds(60));
    if (!start.window)
        std::fprintf(stderr, "no %s window:\n%s\n", qPrintable(window), qPrintable(program.log()));
    delete asking;
    program.stop();
    return start;
}

// An account on the running backend of `home`, its session stored in the
// keyring the way the program keeps the local backend's.
bool signUpOnBackend(const QString& home)
{
    QNetworkAccessManager network;
    const QJsonObject state = backendState(home);
    QNetworkRequest request(QUrl(state.value(QStringLiteral("url")).toString() + QStringLiteral("/auth/v1/signup")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("apikey", state.value(QStringLiteral("publishableKey")).toString().toUtf8());
    const QJsonObject body{{QStringLiteral("email"), QStringLiteral("bench.user@example.com")},
                           {QStringLiteral("password"), QStringLiteral("Correct-Horse-9")}};
    QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(30));
    QJsonObject session = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    if (!session.contains(QStringLiteral("access_token"))) {
        std::fprintf(stderr, "the backend made no session: %s\n", QJsonDocument(session).toJson().constData());
        return false;
    }
    if (!session.contains(QStringLiteral("expires_at")))
        session.insert(QStringLiteral("expires_at"),
                       double(QDateTime::currentSecsSinceEpoch() + session.value(QStringLiteral("expires_in")).toInt(3600)));
    SecretServiceSessionStorage storage(SupabaseAuthenticationClient::sessionService(QStringLiteral("local")),
                                        test::keyringItems());
    try {
        runTask(storage.store(QStringLiteral("sb-127-auth-token"), QJsonDocument(session).toJson(QJsonDocument::Compact)));
    } catch (...) {
        std::fprintf(stderr, "the keyring refused the session\n");
        return false;
    }
    return true;
}

QString ms(const std::optional<qint64>& value)
{
    return value ? QStringLiteral("%1 ms").arg(*value, 6) : QStringLiteral("     —   ");
}

void print(const char* what, const Start& start)
{
    std::printf("%-26s tray icon %s   first window %s   backend answers %s\n", what, qPrintable(ms(start.tray)),
                qPrintable(ms(start.window)), qPrintable(ms(start.backend)));
}

std::optional<qint64> median(std::vector<Start>& starts, std::optional<qint64> Start::*member)
{
    std::vector<qint64> values;
    for (const Start& start : starts)
        if (start.*member)
            values.push_back(*(start.*member));
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int later = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    PrivateDesktop desktop;
    if (!desktop.isRunning()) {
        std::fprintf(stderr, "no private desktop: %s\n", qPrintable(desktop.failure()));
        return 1;
    }
    desktop.adoptSessionBus();
    XProbe probe(desktop.display());
    QTemporaryDir home;

    std::printf("From the program's start (the backend's time is what start-up used to wait for):\n");
    // The first start: the backend creates its database. The account is
    // made on the backend while the program still runs it.
    Start first;
    {
        QNetworkAccessManager keepAlive;
        ProgramUnderTest program(desktop, homeEnvironment(home.path()));
        QElapsedTimer clock;
        clock.start();
        program.start();
        waitUntil([&] {
            if (!first.tray && probe.showsTrayIconOf(program.processId()))
                first.tray = clock.elapsed();
            if (!first.window && probe.isShown(kProfile, program.processId()))
                first.window = clock.elapsed();
            if (!first.backend && !backendState(home.path()).value(QStringLiteral("url")).toString().isEmpty())
                first.backend = clock.elapsed();
            return first.tray && first.window && first.backend;
        }, std::chrono::seconds(120));
        print("first start (signed out)", first);
        if (!first.backend || !signUpOnBackend(home.path())) {
            std::fprintf(stderr, "%s\n", qPrintable(program.log()));
            return 1;
        }
        program.stop();
    }
    // A returning user: the tour is behind them, so the library is the
    // first window.
    {
        QSettings settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("tacktrove.onboarding.completedVersion"), 1000);
    }
    std::vector<Start> starts;
    for (int i = 0; i < later; ++i) {
        starts.push_back(timeStart(desktop, probe, home.path(), kMainTitle));
        print(qPrintable(QStringLiteral("later start %1 (signed in)").arg(i + 1)), starts.back());
    }
    Start middle{median(starts, &Start::tray), median(starts, &Start::window), median(starts, &Start::backend)};
    print("later starts, median", middle);
    return 0;
}
