// idle_memory [records] [--realistic] [--restart] [--hold | --hold-at-end]
//
// Starts the real program signed in on a private desktop, lets it settle and
// reads its resident memory (VmRSS, and the proportional set size Pss from
// /proc); then opens and closes every window a user can reach (the main
// window with the library, the profile with its dashboard, the settings,
// the tour, recent captures, the capture panel) and reads it again.
//
// The records are small ones unless --realistic is given: then they are a
// busy user's (60-character titles, 500-character bodies, labels, tags,
// sources with URLs, Notion links; about 1.6 kB each in the store file).
// --restart starts the program a second time, when the records come from
// the store file, and reports that idle figure too. TT_EACH_WINDOW=1
// reports the memory after each window. --hold leaves
// the program idle after the first figure until it is killed, --hold-at-end
// after the last one (for a heap profile: TT_PROGRAM_PRELOAD below).
#include "cloud/supabase_record_client.h"
#include "core/text/uuid.h"
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"
#include "support/realistic_records.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>
#include <cstdlib>

using namespace tt::test;

namespace {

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

bool openAndClose(SignedInProgram& run, qint64 pid, const QString& title, const std::function<void()>& open)
{
    XProbe& probe = *run.probe;
    open();
    if (!waitUntil([&] { return probe.isShown(title); }, std::chrono::seconds(15))) {
        std::fprintf(stderr, "\"%s\" did not open\n", qPrintable(title));
        return false;
    }
    settle(1500);
    probe.activate(*probe.findWindow(title));
    settle(300);
    // TT_SCREENSHOT_DIR keeps a picture of each window as it was measured.
    if (const QString folder = qEnvironmentVariable("TT_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QString name = title;
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        run.desktop.screenshot(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    probe.pressKeys(title == QStringLiteral("Trove It") ? QStringLiteral("Escape") : QStringLiteral("alt+F4"));
    const bool closed = waitUntil([&] { return !probe.isShown(title); }, std::chrono::seconds(10));
    if (qEnvironmentVariableIsSet("TT_EACH_WINDOW"))
        report(qPrintable(QStringLiteral("  after \"%1\"").arg(title)), pid);
    return closed;
}

// The server's rows of a busy user's records, owned by the stand-in's user.
void addRealisticRows(BackendStandIn& backend, int records)
{
    backend.addRows(realisticAccountDocument(records));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // An account with records (200 unless given), so that the library and
    // recent captures have something to show.
    const QStringList arguments = application.arguments().mid(1);
    const bool realistic = arguments.contains(QStringLiteral("--realistic"));
    int records = 200;
    for (const QString& argument : arguments)
        if (!argument.startsWith(QLatin1Char('-')))
            records = std::max(0, argument.toInt());
    // TT_PROGRAM_PRELOAD names a library the program runs with (a heap
    // profiler's, say), TT_PROGRAM_PRELOAD_OUTPUT where that library writes.
    QProcessEnvironment extra;
    if (qEnvironmentVariableIsSet("TT_PROGRAM_PRELOAD")) {
        extra.insert(QStringLiteral("LD_PRELOAD"), qEnvironmentVariable("TT_PROGRAM_PRELOAD"));
        extra.insert(QStringLiteral("DUMP_HEAPTRACK_OUTPUT"), qEnvironmentVariable("TT_PROGRAM_PRELOAD_OUTPUT"));
    }
    const auto run = SignedInProgram::start([records, realistic](BackendStandIn& backend) {
        if (realistic) {
            addRealisticRows(backend, records);
            return;
        }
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
    }, extra);
    if (!run)
        return 1;
    ProgramUnderTest& program = *run->program;
    XProbe& probe = *run->probe;
    // Idle means synchronised.
    if (!run->waitForRecordPages(records, std::chrono::seconds(120)))
        return 1;
    // Idle with the tray icon only: the main window goes away, then rest.
    auto closeMainAndSettle = [&] {
        settle(3000);
        probe.activate(*probe.findWindow(kMainTitle));
        settle(300);
        probe.pressKeys(QStringLiteral("alt+F4"));
        settle(5000);
    };
    closeMainAndSettle();
    qint64 pid = program.processId();
    std::printf("%d %s records in the account\n", records, realistic ? "realistic" : "small");
    report("idle after start-up (tray icon, no window)", pid);
    if (arguments.contains(QStringLiteral("--restart"))) {
        // The records now come from the store file, as on every later start.
        program.stop();
        if (!program.start() || !waitUntil([&] { return probe.isShown(kMainTitle); }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "the program did not start again\n");
            return 1;
        }
        closeMainAndSettle();
        pid = program.processId();
        report("idle after a second start (tray icon)", pid);
    }
    // For a profiler attached to the program: it stays idle until killed.
    auto hold = [&] {
        std::fflush(stdout);
        while (program.isRunning())
            settle(1000);
        return 0;
    };
    if (arguments.contains(QStringLiteral("--hold")))
        return hold();

    auto secondStart = [&] { program.startAgain({}); };
    bool all = true;
    all &= openAndClose(*run, pid, kMainTitle, secondStart);
    auto inMain = [&](const QString& keys) {
        return [&, keys] {
            program.startAgain({});
            waitUntil([&] { return probe.isShown(kMainTitle); });
            settle(500);
            probe.activate(*probe.findWindow(kMainTitle));
            settle(300);
            probe.pressKeys(keys);
        };
    };
    all &= openAndClose(*run, pid, QStringLiteral("User Profile"), inMain(QStringLiteral("ctrl+shift+P")));
    all &= openAndClose(*run, pid, QStringLiteral("TackTrove Settings"), inMain(QStringLiteral("ctrl+comma")));
    all &= openAndClose(*run, pid, QStringLiteral("Recent Captures"), [&] {
        inMain(QStringLiteral("alt+w"))();
        settle(300);
        probe.pressKeys(QStringLiteral("Return"));
    });
    const QString settings = QStringLiteral("TackTrove Settings");
    all &= openAndClose(*run, pid, QStringLiteral("Welcome to TackTrove"), [&] {
        inMain(QStringLiteral("ctrl+comma"))();
        waitUntil([&] { return probe.isShown(settings); });
        settle(500);
        probe.activate(*probe.findWindow(settings));
        settle(300);
        // "Restart Onboarding" comes just before the five links of the
        // last card: backwards from the first control, past those, then
        // press it.
        for (int step = 0; step < 6; ++step)
            probe.pressKeys(QStringLiteral("shift+Tab"));
        probe.pressKeys(QStringLiteral("space"));
    });
    // The settings window the tour was started from goes too.
    if (const auto window = probe.findWindow(settings); window && probe.isShown(settings)) {
        probe.activate(*window);
        settle(300);
        probe.pressKeys(QStringLiteral("alt+F4"));
        waitUntil([&] { return !probe.isShown(settings); }, std::chrono::seconds(10));
    }
    all &= openAndClose(*run, pid, QStringLiteral("Trove It"), [&] { probe.pressKeys(QStringLiteral("ctrl+alt+c")); });
    if (probe.isShown(kMainTitle)) {
        probe.activate(*probe.findWindow(kMainTitle));
        settle(300);
        probe.pressKeys(QStringLiteral("alt+F4"));
    }
    settle(5000);
    report("after opening and closing every window", pid);
    if (arguments.contains(QStringLiteral("--hold-at-end")))
        return hold();
    if (!all)
        std::fprintf(stderr, "not every window could be opened; the figure covers those that were\n");
    return all ? 0 : 1;
}
