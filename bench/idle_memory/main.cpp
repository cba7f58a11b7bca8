// idle_memory [records]
//
// Starts the real program signed in on a private desktop, lets it settle and
// reads its resident memory (VmRSS, and the proportional set size Pss from
// /proc); then opens and closes every window a user can reach (the main
// window with the library, the profile with its dashboard, the settings,
// the tour, recent captures, the capture panel) and reads it again.
#include "shell/harness/program_harness.h"
#include "shell/harness/x_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <cstdlib>

using namespace tt::test;

namespace {

const QString kMain = QStringLiteral("TackTrove — Your Work, in Sync");

// A field of /proc/<pid>/status or smaps_rollup, in kB.
long field(qint64 pid, const char* file, const char* name)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(file)));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').front().toLong();
    }
    return -1;
}

void report(const char* when, qint64 pid)
{
    auto megabytes = [pid](const char* file, const char* name) { return double(field(pid, file, name)) / 1024.0; };
    std::printf("%-44s RSS %6.1f MB   PSS %6.1f MB   (heap and stacks %.1f, files %.1f, shared memory %.1f)\n",
                when, megabytes("status", "VmRSS:"), megabytes("smaps_rollup", "Pss:"), megabytes("status", "RssAnon:"),
                megabytes("status", "RssFile:"), megabytes("status", "RssShmem:"));
}

void settle(int ms)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

bool openAndClose(XProbe& probe, qint64 pid, const QString& title, const std::function<void()>& open)
{
    open();
    if (!waitUntil([&] { return probe.isShown(title); }, std::chrono::seconds(15))) {
        std::fprintf(stderr, "\"%s\" did not open\n", qPrintable(title));
        return false;
    }
    settle(1500);
    probe.activate(*probe.findWindow(title));
    settle(300);
    probe.pressKeys(title == QStringLiteral("Trove It") ? QStringLiteral("Escape") : QStringLiteral("alt+F4"));
    const bool closed = waitUntil([&] { return !probe.isShown(title); }, std::chrono::seconds(10));
    if (qEnvironmentVariableIsSet("TT_EACH_WINDOW"))
        report(qPrintable(QStringLiteral("  after \"%1\"").arg(title)), pid);
    return closed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // An account with records (200 unless given), so that the library and
    // recent captures have something to show.
    const int records = argc > 1 ? std::max(0, std::atoi(argv[1])) : 200;
    const auto run = SignedInProgram::start([records](BackendStandIn& backend) {
        for (int i = 0; i < records; ++i) {
            const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            backend.rows[id] = QJsonObject{
                {QStringLiteral("id"), id},
                {QStringLiteral("owner_id"), backend.user.value(QStringLiteral("id"))},
                {QStringLiteral("record_type"), i % 3 ? QStringLiteral("task") : QStringLiteral("bookmark")},
                {QStringLiteral("title"), QStringLiteral("Sample record %1").arg(i)},
                {QStringLiteral("body"), QStringLiteral("Notes of sample record %1").arg(i)},
                {QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("Web")}}},
                {QStringLiteral("tags"), QJsonArray()},
                {QStringLiteral("labels"), QJsonArray{QStringLiteral("Work")}},
                {QStringLiteral("progress"), QStringLiteral("Not Started")},
                {QStringLiteral("is_done"), i % 5 == 0},
                {QStringLiteral("ai_assisted"), false},
                {QStringLiteral("client_created_at"), QStringLiteral("2026-01-%1T10:00:00.000+00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                {QStringLiteral("created_at"), QStringLiteral("2026-01-01T10:00:00.000000+00:00")},
                {QStringLiteral("updated_at"), QStringLiteral("2026-01-01T10:00:00.%1+00:00").arg(i, 6, 10, QLatin1Char('0'))},
                {QStringLiteral("version"), 1}};
        }
    });
    if (!run)
        return 1;
    ProgramUnderTest& program = *run->program;
    XProbe& probe = *run->probe;
    // Idle with the tray icon only: the main window goes away, then rest.
    settle(3000);
    probe.activate(*probe.findWindow(kMain));
    settle(300);
    probe.pressKeys(QStringLiteral("alt+F4"));
    settle(5000);
    const qint64 pid = program.processId();
    std::printf("%d records in the account\n", records);
    report("idle after start-up (tray icon, no window)", pid);

    auto secondStart = [&] { program.startAgain({}); };
    bool all = true;
    all &= openAndClose(probe, pid, kMain, secondStart);
    auto inMain = [&](const QString& keys) {
        return [&, keys] {
            program.startAgain({});
            waitUntil([&] { return probe.isShown(kMain); });
            settle(500);
            probe.activate(*probe.findWindow(kMain));
            settle(300);
            probe.pressKeys(keys);
        };
    };
    all &= openAndClose(probe, pid, QStringLiteral("User Profile"), inMain(QStringLiteral("ctrl+shift+P")));
    all &= openAndClose(probe, pid, QStringLiteral("TackTrove Settings"), inMain(QStringLiteral("ctrl+comma")));
    all &= openAndClose(probe, pid, QStringLiteral("Recent Captures"), [&] {
        inMain(QStringLiteral("alt+w"))();
        settle(300);
        probe.pressKeys(QStringLiteral("Return"));
    });
    all &= openAndClose(probe, pid, QStringLiteral("Welcome to TackTrove"), [&] {
        inMain(QStringLiteral("ctrl+comma"))();
        waitUntil([&] { return probe.isShown(QStringLiteral("TackTrove Settings")); });
        settle(500);
        // The stand-in settings' only button restarts the tour.
        probe.pressKeys(QStringLiteral("space"));
    });
    all &= openAndClose(probe, pid, QStringLiteral("Trove It"), [&] { probe.pressKeys(QStringLiteral("ctrl+alt+c")); });
    if (probe.isShown(kMain)) {
        probe.activate(*probe.findWindow(kMain));
        settle(300);
        probe.pressKeys(QStringLiteral("alt+F4"));
    }
    settle(5000);
    report("after opening and closing every window", pid);
    if (!all)
        std::fprintf(stderr, "not every window could be opened; the figure covers those that were\n");
    return all ? 0 : 1;
}
