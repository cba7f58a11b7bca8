// Two computers of one user: two real programs, each on a desktop of its own
// (display, session bus, keyring, home), the first with the local backend it
// starts, the second pointed at that backend as a second computer would be.
// Every change is made through a window, with the mouse and keyboard, and
// looked for in the other program's store and window. How long each change
// took to arrive is printed.
#include "support/harness/two_devices.h"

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
        if (!a->start())
            return "A did not start\n" + a->log();
        // The first start of the backend creates its database: the account
        // is asked for once it answers.
        if (!waitUntil([] { return QFile::exists(a->backendPath()); }, std::chrono::seconds(180)))
            return "A's backend did not start\n" + a->log();
        if (!a->makeAccount(kEmail, kPassword))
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
        if (!b->pointAt(*a))
            return "A's backend tells nothing";
        if (!b->start() || !b->signIn(kEmail, kPassword))
            return "B could not sign in\n" + b->log();
        for (const QString& title : kTitles) {
            if (!arrives("signing in", *a, *b, [&] { return b->record(title).has_value(); }))
                return "B does not have " + title.toStdString() + "\n" + b->log();
        }
        if (!b->library() || !a->library())
            return "no library\n" + b->log();
        return {};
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
