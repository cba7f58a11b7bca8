// Two computers of one user: two real programs, each on a desktop of its own
// (display, session bus, keyring, home), the first with the local backend it
// starts, the second pointed at that backend as a second computer would be.
// Every change is made through a window, with the mouse and keyboard, and
// looked for in the other program's store and window. How long each change
// took to arrive is printed.
#include "core/models/account_store_document.h"
#include "core/persistence/account_file_store.h"
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace tt::test {
namespace {

const QString kEmail = QStringLiteral("two.computers@example.com");
const QString kPassword = QStringLiteral("Correct-Horse-9");
const QString kTourTitle = QStringLiteral("Welcome to TackTrove");
const QString kEditTitle = QStringLiteral("Edit Task");

// One computer: its desktop, its home and the program on it.
struct Device {
    explicit Device(QString name) : name(std::move(name))
    {
        // The main window at full size shows every column of the library.
        QDir().mkpath(desktop.configHome() + QStringLiteral("/Orlin"));
        QFile settings(desktop.configHome() + QStringLiteral("/Orlin/TackTrove.conf"));
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[General]\norlin.presentationMode=maximum\n");
    }

    QString name;
    PrivateDesktop desktop;
    std::unique_ptr<XProbe> probe = std::make_unique<XProbe>(desktop.display());
    QProcessEnvironment extra;
    std::unique_ptr<ProgramUnderTest> program;

    QString dataFolder() const { return desktop.dataHome(); }

    bool start()
    {
        QProcessEnvironment environment = extra;
        // The windows' controls are found on the accessibility bus, as a
        // screen reader finds them, and clicked where they are shown.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        program = std::make_unique<ProgramUnderTest>(desktop, environment);
        return program->start();
    }

    void stop()
    {
        if (program)
            program->stop();
    }

    std::string log() const { return program ? program->log().toStdString() : std::string(); }

    // The signed-in account's stored document, as the next start of the
    // program reads it (the main file and its journal), or the main file
    // alone, as another version of the program reads it. Read through links
    // of their own in another folder: a reader tidies the folder it reads,
    // which is the running program's, and the journal counts only over the
    // very main file it was written over.
    std::optional<AccountStoreDocument> store(bool mainFileOnly = false) const
    {
        const QString root = dataFolder() + QStringLiteral("/OrlinCommercial");
        for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QUuid id(folder);
            const QString from = root + QLatin1Char('/') + folder + QStringLiteral("/account-store.json");
            if (id.isNull() || !QFile::exists(from))
                continue;
            QTemporaryDir links;
            const QString to = links.filePath(folder);
            QDir().mkpath(to);
            for (const char* suffix : {"", ".journal"}) {
                if (mainFileOnly && *suffix)
                    continue;
                const QString name = QStringLiteral("/account-store.json") + QString::fromLatin1(suffix);
                ::link(QFile::encodeName(root + QLatin1Char('/') + folder + name).constData(),
                       QFile::encodeName(to + name).constData());
            }
            try {
                AccountFileStore reader(id, links.path());
                return runTask(reader.load());
            } catch (...) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<LocalRecordEnvelope> record(const QString& title, bool mainFileOnly = false) const
    {
        const auto document = store(mainFileOnly);
        if (!document)
            return std::nullopt;
        for (const LocalRecordEnvelope& envelope : document->records)
            if (envelope.record.title == title)
                return envelope;
        return std::nullopt;
    }

    std::size_t pendingChanges() const
    {
        const auto document = store();
        return document ? document->pendingMutations.size() : 0;
    }

    // Where a control of the program is shown, found by its accessible name.
    // A role ("text", "push button") tells apart controls of one name.
    std::optional<QRect> control(const QString& accessibleName, const QString& role = {}) const
    {
        QProcess finder;
        finder.setProcessEnvironment(desktop.environment());
        QStringList arguments{QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"),
                              QString::number(program->processId()), QStringLiteral("--name"), accessibleName};
        if (!role.isEmpty())
            arguments << QStringLiteral("--role") << role;
        finder.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!finder.waitForFinished(20000) || finder.exitCode() != 0)
            return std::nullopt;
        const QStringList parts = QString::fromUtf8(finder.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
        if (parts.size() != 5)
            return std::nullopt;
        const QRect shown(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        if (shown.isEmpty())
            return std::nullopt;
        return shown;
    }

    QString dump() const
    {
        QProcess finder;
        finder.setProcessEnvironment(desktop.environment());
        finder.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"),
                                                 QString::number(program->processId()), QStringLiteral("--dump")});
        finder.waitForFinished(30000);
        return QString::fromUtf8(finder.readAllStandardOutput());
    }

    bool shows(const QString& accessibleName) const { return control(accessibleName).has_value(); }

    bool isChecked(const QString& accessibleName, const QString& role) const
    {
        QProcess finder;
        finder.setProcessEnvironment(desktop.environment());
        finder.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"), QString::number(program->processId()),
                      QStringLiteral("--name"), accessibleName, QStringLiteral("--role"), role});
        return finder.waitForFinished(20000) && finder.exitCode() == 0
               && QString::fromUtf8(finder.readAllStandardOutput()).simplified().endsWith(QLatin1String(" 1"));
    }

    // Clicks the control once it stands still: a window just shown may
    // still be placed by the window manager.
    bool click(const QString& accessibleName, const QString& role = {})
    {
        std::optional<QRect> found;
        std::optional<QRect> before;
        const bool settled = waitUntil([&] {
            before = found;
            found = control(accessibleName, role);
            return found && before == found;
        }, std::chrono::seconds(20));
        if (!settled)
            return false;
        probe->click(found->center());
        return true;
    }

    bool activate(const QString& title, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::optional<unsigned long> window;
        if (!waitUntil([&] { return (window = probe->findWindow(title, program->processId())) && probe->isViewable(*window); },
                       timeout))
            return false;
        probe->activate(*window);
        return waitUntil([&] { return probe->activeWindow() == window; });
    }

    bool gone(const QString& title)
    {
        return waitUntil([&] { return !probe->isShown(title, program->processId()); });
    }

    bool pressAll(std::initializer_list<const char*> keys)
    {
        for (const char* key : keys)
            if (!probe->pressKeys(QString::fromLatin1(key)))
                return false;
        return true;
    }

    // The tour a first start shows is put away, and the library is in
    // front, showing done tasks too.
    bool library()
    {
        if (activate(kTourTitle, std::chrono::seconds(5)) && !click(QStringLiteral("Skip")))
            return false;
        if (!activate(kMainTitle))
            return false;
        const QString all = QStringLiteral("All");
        const QString checkBox = QStringLiteral("check box");
        return waitUntil([&] { return isChecked(all, checkBox) || (click(all, checkBox) && isChecked(all, checkBox)); });
    }

    // The footer's sync indicator, as it reads.
    bool footerReads(const QString& text) const { return shows(text); }

    QString backendPath() const { return dataFolder() + QStringLiteral("/TackTrove/LocalBackend/backend.json"); }
};

// Prints how long a change took to reach the other program, and whether it did.
// The time runs from `since` when given (started as the change was made),
// otherwise from now.
bool arrives(const char* change, const Device& from, const Device& to, const std::function<bool()>& arrived,
             std::chrono::seconds timeout = std::chrono::seconds(30), const QElapsedTimer* since = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    if (since)
        timer = *since;
    const bool done = waitUntil(arrived, timeout);
    std::printf("%-44s %s -> %s: %s after %lld ms\n", change, qPrintable(from.name), qPrintable(to.name),
                done ? "arrived" : "NOT arrived", static_cast<long long>(timer.elapsed()));
    std::fflush(stdout);
    return done;
}

class TwoDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        a = new Device(QStringLiteral("A"));
        b = new Device(QStringLiteral("B"));
        if (!a->desktop.isRunning() || !b->desktop.isRunning()) {
            failure = "no private desktop: " + a->desktop.failure().toStdString() + b->desktop.failure().toStdString();
            return;
        }
        failure = prepare();
    }

    static void TearDownTestSuite()
    {
        delete b;
        delete a;
        b = a = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(failure.empty()) << failure; }

    // The first computer makes the account and three tasks; the second
    // signs in to it and has them.
    static std::string prepare()
    {
        if (!a->start() || !a->activate(kProfileTitle, std::chrono::seconds(90)))
            return "no profile window on A\n" + a->log();
        if (!a->probe->typeText(kEmail) || !a->probe->pressKeys(QStringLiteral("Tab")) || !a->probe->typeText(kPassword)
            || !a->pressAll({"shift+Tab", "shift+Tab", "Right", "Tab", "Tab", "Return"}) || !a->gone(kProfileTitle))
            return "no account made on A\n" + a->log();
        if (!a->library())
            return "no library on A\n" + a->log();
        for (const QString& title : kTitles) {
            const auto opened = [] {
                return a->activate(kMainTitle) && a->probe->pressKeys(QStringLiteral("ctrl+n"))
                       && a->activate(QStringLiteral("New Task"), std::chrono::seconds(5));
            };
            // A key pressed as the last sheet goes may reach no window.
            if (!(opened() || opened()) || !a->probe->typeText(title) || !a->click(QStringLiteral("Create Task"))
                || !waitUntil([&] { return a->record(title).has_value(); }))
                return "no task made on A: " + title.toStdString() + "\n" + a->log();
        }
        QFile state(a->backendPath());
        if (!state.open(QIODevice::ReadOnly))
            return "A's backend tells nothing";
        const QJsonObject running = QJsonDocument::fromJson(state.readAll()).object();
        b->extra.insert(QStringLiteral("ORLIN_SUPABASE_URL"), running.value(QStringLiteral("url")).toString());
        b->extra.insert(QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"),
                        running.value(QStringLiteral("publishableKey")).toString());
        if (!b->start() || !b->activate(kProfileTitle, std::chrono::seconds(90)))
            return "no profile window on B\n" + b->log();
        if (!b->probe->typeText(kEmail) || !b->probe->pressKeys(QStringLiteral("Tab")) || !b->probe->typeText(kPassword)
            || !b->probe->pressKeys(QStringLiteral("Return")))
            return "B could not sign in";
        for (const QString& title : kTitles) {
            if (!arrives("signing in", *a, *b, [&] { return b->record(title).has_value(); }))
                return "B does not have " + title.toStdString() + "\n" + b->log();
        }
        if (!b->library() || !a->library())
            return "no library\n" + b->log();
        return {};
    }

    // Opens the task's sheet from its row, makes the change, saves. Says
    // which step failed (with a picture of the desktop kept), or nothing.
    static std::string editTask(Device& device, const QString& title, const std::function<bool()>& change)
    {
        const char* failed = !device.activate(kMainTitle)                                     ? "no library"
                             : !device.click(QStringLiteral("Open details for ") + title)     ? "no row"
                             : !device.activate(kEditTitle)                                   ? "no sheet"
                             : !change()                                                      ? "no change"
                             : !device.click(QStringLiteral("Save Changes"), QStringLiteral("push button")) ? "no save"
                             : !device.gone(kEditTitle)                                       ? "the sheet stays"
                                                                                              : nullptr;
        if (!failed)
            return {};
        device.desktop.screenshot(screenshotFolder() + QStringLiteral("/two-devices-") + device.name + QStringLiteral(".png"));
        return std::string(failed) + " (" + title.toStdString() + ")\n" + device.log();
    }

    // Replaces the text of a field of the open sheet.
    static bool typeInto(Device& device, const QString& field, const QString& text)
    {
        return device.click(field, QStringLiteral("text")) && device.probe->pressKeys(QStringLiteral("ctrl+a"))
               && device.probe->typeText(text);
    }

    static bool tick(Device& device, const QString& title, bool done)
    {
        return device.activate(kMainTitle)
               && device.click(QStringLiteral("Mark ") + title + (done ? QStringLiteral(" done") : QStringLiteral(" incomplete")));
    }

    static bool isDone(const Device& device, const QString& title)
    {
        const auto envelope = device.record(title);
        return envelope && envelope->record.done.value_or(false);
    }

    // The row's done cell reads as the record is: "Mark … incomplete" once done.
    static bool rowShowsDone(const Device& device, const QString& title, bool done)
    {
        return device.shows(QStringLiteral("Mark ") + title + (done ? QStringLiteral(" incomplete") : QStringLiteral(" done")));
    }

    static inline const QStringList kTitles{QStringLiteral("Water the office plants"), QStringLiteral("Book the train"),
                                            QStringLiteral("Call the plumber"), QStringLiteral("Renew the passport"),
                                            QStringLiteral("Pack for the trip"), QStringLiteral("Pay the invoice")};
    static inline Device* a = nullptr;
    static inline Device* b = nullptr;
    static inline std::string failure;
};

TEST_F(TwoDevices, doneTickedOnEitherComputerReachesTheOther)
{
    const QString title = QStringLiteral("Water the office plants");
    ASSERT_TRUE(tick(*b, title, true));
    ASSERT_TRUE(waitUntil([&] { return isDone(*b, title); })) << b->log();
    EXPECT_TRUE(arrives("done", *b, *a, [&] { return isDone(*a, title) && rowShowsDone(*a, title, true); })) << b->log();
    EXPECT_TRUE(waitUntil([&] { return b->pendingChanges() == 0 && b->footerReads(QStringLiteral("Synced")); }));

    ASSERT_TRUE(tick(*a, title, false));
    EXPECT_TRUE(arrives("not done", *a, *b, [&] { return !isDone(*b, title) && rowShowsDone(*b, title, false); }))
        << a->log();
}

TEST_F(TwoDevices, eachFieldEditedInTheSheetReachesTheOtherComputer)
{
    struct Edit {
        const char* field;
        bool fromA;
        QString title;
        std::function<bool(Device&)> change;
        std::function<bool(const CloudRecord&)> arrived;
    };
    const QString train = QStringLiteral("Book the train");
    const QString nightTrain = QStringLiteral("Book the night train");
    const QString plumber = QStringLiteral("Call the plumber");
    const std::vector<Edit> edits{
        {"title", true, train,
         [&](Device& d) { return typeInto(d, QStringLiteral("Name"), nightTrain); },
         [&](const CloudRecord& r) { return r.title == nightTrain; }},
        {"notes", false, nightTrain,
         [&](Device& d) { return typeInto(d, QStringLiteral("Notes (optional)"), QStringLiteral("Window seat, please")); },
         [&](const CloudRecord& r) { return r.body == QStringLiteral("Window seat, please"); }},
        {"source link", true, nightTrain,
         [&](Device& d) {
             return typeInto(d, QStringLiteral("Source URL or absolute file path (optional)"),
                             QStringLiteral("https://example.com/timetable"));
         },
         [&](const CloudRecord& r) { return r.source.displaySource() == QStringLiteral("https://example.com/timetable"); }},
        {"priority", false, plumber,
         // The list opens on the chosen "Medium"; one step down is "High".
         [&](Device& d) {
             return d.click(QStringLiteral("Medium"), QStringLiteral("combo box"))
                    && waitUntil([&] { return d.probe->shownPopups() > 0; }) && d.pressAll({"Down", "Return"})
                    && waitUntil([&] { return d.shows(QStringLiteral("High")); });
         },
         [&](const CloudRecord& r) { return r.priority == TaskPriority::high; }},
        {"labels", true, plumber,
         [&](Device& d) { return d.click(QStringLiteral("Personal"), QStringLiteral("check box")); },
         [&](const CloudRecord& r) {
             const std::vector<RecordLabel> labels = r.recordLabels();
             return std::find(labels.begin(), labels.end(), RecordLabel::personal) != labels.end();
         }},
        {"due date", false, plumber,
         [&](Device& d) { return d.click(QStringLiteral("Has due date")); },
         [&](const CloudRecord& r) { return r.dueDate.has_value(); }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.field);
        Device& from = edit.fromA ? *a : *b;
        Device& to = edit.fromA ? *b : *a;
        QElapsedTimer sent;
        ASSERT_EQ("", editTask(from, edit.title, [&] {
            const bool changed = edit.change(from);
            sent.start();
            return changed;
        }));
        const auto stored = [&](const Device& device) {
            const auto document = device.store();
            if (!document)
                return false;
            for (const LocalRecordEnvelope& envelope : document->records)
                if (edit.arrived(envelope.record))
                    return true;
            return false;
        };
        ASSERT_TRUE(waitUntil([&] { return stored(from); })) << "saved where it was made\n" << from.log();
        EXPECT_TRUE(arrives(edit.field, from, to, [&] { return stored(to); }, std::chrono::seconds(30), &sent)) << from.log();
    }
    // The windows show what arrived.
    EXPECT_TRUE(a->shows(QStringLiteral("Open details for ") + nightTrain)) << "A's row of the renamed task";
    EXPECT_TRUE(b->shows(QStringLiteral("Open details for ") + nightTrain)) << "B's row of the renamed task";
    EXPECT_TRUE(waitUntil([&] { return a->shows(QStringLiteral("Priority, High. Change priority")); }));
}

TEST_F(TwoDevices, aDeletedTaskLeavesTheOtherComputer)
{
    const QString title = QStringLiteral("Renew the passport");
    ASSERT_TRUE(b->activate(kMainTitle));
    // The row's delete button sits second in its Actions cell, after the
    // edit button (each 28 pixels, 6 apart, 6 in from the cell's edge).
    std::optional<QRect> row;
    std::optional<QRect> actions;
    ASSERT_TRUE(waitUntil([&] { return (row = b->control(QStringLiteral("Open details for ") + title)).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return (actions = b->control(QStringLiteral("Actions"), QStringLiteral("table column header"))).has_value(); }));
    b->probe->click(QPoint(actions->left() + 6 + 28 + 6 + 14, row->center().y()));
    ASSERT_TRUE(b->click(QStringLiteral("Delete"), QStringLiteral("push button"))) << "the confirmation";
    const auto deletedIn = [&](const Device& device) {
        const auto envelope = device.record(title);
        return !envelope || envelope->record.deletedAt.has_value();
    };
    ASSERT_TRUE(waitUntil([&] { return deletedIn(*b); })) << b->log();
    EXPECT_TRUE(arrives("delete", *b, *a,
                        [&] { return deletedIn(*a) && !a->shows(QStringLiteral("Open details for ") + title); }))
        << b->log();
}

TEST_F(TwoDevices, aChangeMadeWhileTheBackendIsAwayWaitsAndArrivesOnceBothAreBack)
{
    const QString title = QStringLiteral("Call the plumber");
    // The first computer ends, and the backend with it.
    a->stop();
    ASSERT_TRUE(tick(*b, title, true));
    ASSERT_TRUE(waitUntil([&] { return isDone(*b, title) && b->pendingChanges() == 1; })) << b->log();
    EXPECT_TRUE(waitUntil([&] { return b->footerReads(QStringLiteral("Not Synced")); }))
        << "the footer says the change waits";
    // The second computer ends with the change still waiting and starts again.
    b->stop();
    ASSERT_EQ(b->pendingChanges(), 1u) << "the change is kept";
    ASSERT_TRUE(b->start());
    ASSERT_TRUE(b->library()) << b->log();
    // The first computer, and its backend, come back.
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(a->library()) << a->log();
    EXPECT_TRUE(arrives("done, kept while the backend was away", *b, *a,
                        [&] { return isDone(*a, title) && rowShowsDone(*a, title, true); }, std::chrono::seconds(60)))
        << b->log();
    EXPECT_TRUE(waitUntil([&] { return b->pendingChanges() == 0 && b->footerReads(QStringLiteral("Synced")); }))
        << b->log();
}

TEST_F(TwoDevices, afterTheBackendWasKilledAndRestartedChangesArriveAgain)
{
    QFile state(a->backendPath());
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const qint64 killed = qint64(QJsonDocument::fromJson(state.readAll()).object().value(QStringLiteral("pid")).toDouble());
    state.close();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    // The program starts its backend again.
    ASSERT_TRUE(waitUntil([&] {
        QFile again(a->backendPath());
        return again.open(QIODevice::ReadOnly)
               && qint64(QJsonDocument::fromJson(again.readAll()).object().value(QStringLiteral("pid")).toDouble()) != killed;
    }, std::chrono::seconds(60))) << a->log();
    const QString title = QStringLiteral("Water the office plants");
    ASSERT_TRUE(tick(*b, title, true));
    EXPECT_TRUE(arrives("done, after the backend restarted", *b, *a, [&] { return isDone(*a, title); },
                        std::chrono::seconds(60)))
        << b->log();
    ASSERT_TRUE(tick(*a, title, false));
    EXPECT_TRUE(arrives("not done, after the backend restarted", *a, *b, [&] { return !isDone(*b, title); },
                        std::chrono::seconds(60)))
        << a->log();
}

TEST_F(TwoDevices, aConflictResolvedEitherWayEndsTheSameOnBothComputers)
{
    const QString title = QStringLiteral("Pack for the trip");
    // Both computers rename the task while they cannot reach each other: B
    // while A (and the backend) is away, then A before B is back.
    a->stop();
    ASSERT_EQ("", editTask(*b, title, [&] { return typeInto(*b, QStringLiteral("Name"), QStringLiteral("Pack the big bag")); }));
    ASSERT_TRUE(waitUntil([&] { return b->pendingChanges() == 1; }));
    b->stop();
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(a->library()) << a->log();
    ASSERT_EQ("", editTask(*a, title, [&] { return typeInto(*a, QStringLiteral("Name"), QStringLiteral("Pack the small bag")); }));
    ASSERT_TRUE(waitUntil([&] { return a->pendingChanges() == 0 && a->record(QStringLiteral("Pack the small bag")); }));
    ASSERT_TRUE(b->start());
    ASSERT_TRUE(b->library()) << b->log();
    // B's change meets A's on the backend: B asks which to keep, and B's
    // own version, restored, reaches A.
    ASSERT_TRUE(b->click(QStringLiteral("Restore Local"))) << b->log();
    EXPECT_TRUE(arrives("conflict kept local", *b, *a, [&] { return a->record(QStringLiteral("Pack the big bag")).has_value(); }))
        << b->log();

    // The same once more, and this time B keeps the cloud's version: both
    // end with A's.
    a->stop();
    ASSERT_EQ("", editTask(*b, QStringLiteral("Pay the invoice"),
                         [&] { return typeInto(*b, QStringLiteral("Name"), QStringLiteral("Pay the invoice today")); }));
    ASSERT_TRUE(waitUntil([&] { return b->pendingChanges() == 1; }));
    b->stop();
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(a->library()) << a->log();
    ASSERT_EQ("", editTask(*a, QStringLiteral("Pay the invoice"),
                         [&] { return typeInto(*a, QStringLiteral("Name"), QStringLiteral("Pay the invoice tomorrow")); }));
    ASSERT_TRUE(waitUntil([&] { return a->pendingChanges() == 0 && a->record(QStringLiteral("Pay the invoice tomorrow")); }));
    ASSERT_TRUE(b->start());
    ASSERT_TRUE(b->library()) << b->log();
    ASSERT_TRUE(b->click(QStringLiteral("Keep Cloud"))) << b->log();
    EXPECT_TRUE(waitUntil([&] { return b->record(QStringLiteral("Pay the invoice tomorrow")).has_value() && b->pendingChanges() == 0; }))
        << b->log();
    EXPECT_TRUE(a->record(QStringLiteral("Pay the invoice tomorrow")).has_value());
    EXPECT_TRUE(waitUntil([&] { return b->footerReads(QStringLiteral("Synced")); }));
}

TEST_F(TwoDevices, onceBothHaveQuitTheStoreFileAloneHoldsEveryChange)
{
    // What arrived from the other computer is kept in a journal beside the
    // store's file while the program runs; the file holds it all once the
    // program has ended, for any program that reads the file alone.
    a->stop();
    b->stop();
    for (const Device* device : {a, b}) {
        SCOPED_TRACE(device->name.toStdString());
        const auto document = device->store(true);
        ASSERT_TRUE(document.has_value());
        EXPECT_TRUE(document->pendingMutations.empty());
        const auto water = device->record(QStringLiteral("Water the office plants"), true);
        ASSERT_TRUE(water.has_value());
        EXPECT_FALSE(water->record.done.value_or(false));
        EXPECT_TRUE(device->record(QStringLiteral("Pay the invoice tomorrow"), true).has_value());
        const auto plumber = device->record(QStringLiteral("Call the plumber"), true);
        ASSERT_TRUE(plumber.has_value());
        EXPECT_TRUE(plumber->record.done.value_or(false));
        EXPECT_EQ(plumber->record.priority, TaskPriority::high);
    }
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
