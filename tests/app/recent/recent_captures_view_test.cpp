/*
 * Drives the recent captures window through its widgets, found by object name, with callbacks
 * taking the place of the services behind it. The fixture's callbacks count loads and refreshes,
 * record deletions and opened addresses, and answer questions about sync state and working agents
 * from containers that a test fills. A test sets that state first, then hands over captures, then
 * reads the rows or presses their buttons, running the event loop where an action or a layout
 * needs it. The clock is fixed, so ages come out the same on every run. Later tests check that a
 * long list builds rows only near the visible part, and how ages are worded.
 */
#include "app/brand/text_colors.h"
#include "app/recent/recent_captures_view.h"

#include "app/brand/orlin_status_banner.h"

#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

using namespace tt;

namespace {

// Both the creation time of a capture and the view's clock derive from this instant. UTC has no
// daylight saving shift, so a difference of days is a whole number of 24 hours.
const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc());

// Each call draws a new id, so two captures with the same title still have their own sync state
// and deletion. The body is a marker text that the row test searches for to show that notes are
// not displayed.
Capture capture(const QString& title, CaptureType type = CaptureType::task,
                DeliveryState delivery = DeliveryState::pending, std::optional<QString> url = std::nullopt)
{
    Capture c;
    c.id = QUuid::createUuid();
    c.title = title;
    c.body = QStringLiteral("secret notes");
    c.type = type;
    c.source.applicationName = QStringLiteral("Safari");
    // 300 seconds before the view's clock, which a row has to show as "5 minutes ago".
    c.createdAt = kNow.addSecs(-5 * 60);
    c.delivery = delivery;
    // Without an address the field keeps its default, which is how a delivered capture that has no
    // page is made.
    if (url) {
        c.remotePageURL = Url::parse(*url);
    }
    return c;
}

// The callbacks hold a pointer to this object, so it has to stay where it was built: a fixture
// moved elsewhere would leave the view writing to the old one.
struct Fixture {
    Fixture()
    {
        RecentCapturesActions actions;
        actions.load = [this]() -> QCoro::Task<void> {
            ++loads;
            co_return;
        };
        actions.refresh = [this]() -> QCoro::Task<void> {
            ++refreshes;
            throw std::runtime_error("offline");
            // Not reached, but its presence makes the lambda a coroutine. The exception is then
            // kept in the returned task and comes out where the task is awaited, not at the call
            // itself.
            co_return;
        };
        actions.deleteCapture = [this](Capture c) -> QCoro::Task<void> {
            deleted.push_back(c.id);
            co_return;
        };
        // An id without an entry answers nullopt, which the view shows as "Local".
        actions.syncState = [this](QUuid id) -> std::optional<RecordSyncState> {
            const auto found = states.find(id);
            // The value is wrapped because nullopt and a bare RecordSyncState have no common type
            // for the conditional.
            return found == states.end() ? std::nullopt : std::optional(found->second);
        };
        actions.openURL = [this](const Url& url) { opened.push_back(url.text()); };
        actions.now = [] { return kNow; };
        // Looks the id up at the moment of the question, so a test can make an agent start work
        // while the confirmation is already open.
        actions.isAgentWorking = [this](QUuid id) { return working.count(id) != 0; };
        view = std::make_unique<RecentCapturesView>(std::move(actions));
    }

    // Searches the tree anew on each call, so the result reflects rows rebuilt since the last one.
    // Tests index it in model order.
    QList<QWidget*> rows() const { return view->findChildren<QWidget*>("captureRow"); }
    // Searches inside one row because all rows use the same object names. A null result means that
    // the row has no such widget, which some tests expect.
    template <typename T>
    static T* in(QWidget* row, const char* name)
    {
        return row->findChild<T*>(QString::fromLatin1(name));
    }

    std::unique_ptr<RecentCapturesView> view;
    int loads = 0;
    int refreshes = 0;
    std::vector<QUuid> deleted;
    std::set<QUuid> working;
    std::map<QUuid, RecordSyncState> states;
    std::vector<QString> opened;
};

TEST(RecentCapturesView, RefusesToBeMadeWithoutAClock)
{
    EXPECT_THROW(RecentCapturesView(RecentCapturesActions{}), std::invalid_argument);
}

TEST(RecentCapturesView, EmptyListHeaderAndLoadOnShow)
{
    Fixture f;
    EXPECT_EQ(f.view->windowTitle(), "Recent Captures");
    EXPECT_EQ(f.view->findChild<QLabel*>("title")->text(), "Recent captures");
    EXPECT_EQ(f.view->findChild<QLabel*>("subtitle")->text(), "Account records and cloud synchronization status");
    // Loading belongs to showing the window: the count is read after show and one turn of the
    // event loop, and has to be exactly 1.
    f.view->show();
    QApplication::processEvents();
    EXPECT_EQ(f.loads, 1);
    EXPECT_TRUE(f.view->findChild<QWidget*>("emptyView")->isVisible());
    EXPECT_EQ(f.view->findChild<QLabel*>("emptyTitle")->text(), "No captures yet");
    EXPECT_EQ(f.view->findChild<QLabel*>("emptyDescription")->text(),
              "Select text in another app and invoke TackTrove to create your first item.");
    EXPECT_EQ(f.view->findChild<OrlinStatusBanner*>(), nullptr);

    auto* refresh = f.view->findChild<QPushButton*>("refreshButton");
    EXPECT_EQ(refresh->text(), "Refresh");
    refresh->click(); // the failure is dropped
    refresh->click();
    QApplication::processEvents();
    // Both clicks have to reach the action although the first one failed. A button left disabled
    // by the failure would give 1.
    EXPECT_EQ(f.refreshes, 2);

    f.view->hide();
    f.view->show();
    QApplication::processEvents();
    // Each showing loads again, so hiding and showing takes the count from 1 to 2.
    EXPECT_EQ(f.loads, 2);
}

TEST(RecentCapturesView, RowsInModelOrderWithTypeSourceAndAge)
{
    Fixture f;
    f.view->setCaptures({capture("First", CaptureType::task), capture("Second", CaptureType::bookmark)});
    f.view->show();
    const auto rows = f.rows();
    // Asserted, not just expected, because the checks below index rows 0 and 1.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(f.view->findChild<QWidget*>("emptyView")->isVisible());
    EXPECT_EQ(Fixture::in<QLabel>(rows[0], "captureTitle")->text(), "First");
    // An icon has no text to compare, so the name of its symbol is read from a property of the
    // label.
    EXPECT_EQ(Fixture::in<QLabel>(rows[0], "typeIcon")->property("symbol").toString(), "checkmark.circle");
    EXPECT_EQ(Fixture::in<QLabel>(rows[1], "typeIcon")->property("symbol").toString(), "bookmark");
    EXPECT_EQ(Fixture::in<QLabel>(rows[0], "captureType")->text(), "Task");
    EXPECT_EQ(Fixture::in<QLabel>(rows[1], "captureType")->text(), "Bookmark");
    EXPECT_EQ(Fixture::in<QLabel>(rows[0], "captureSource")->text(), "Safari");
    EXPECT_EQ(Fixture::in<QLabel>(rows[0], "captureAge")->text(), "5 minutes ago");
    // Goes through every label of the row, so the body would be found wherever it was displayed.
    for (QLabel* label : rows[0]->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("secret notes"));
    }
}

TEST(RecentCapturesView, SyncLabelTable)
{
    // One row per sync state, plus nullopt for a capture without any, which has to read "Local"
    // and not "Pending".
    struct Case {
        std::optional<RecordSyncState> state;
        QString title, symbol;
    };
    const std::vector<Case> cases{
        {RecordSyncState::synchronized, "Synced", "checkmark.circle.fill"},
        {RecordSyncState::pending, "Pending", "clock"},
        {RecordSyncState::syncing, "Syncing", "arrow.triangle.2.circlepath"},
        {RecordSyncState::conflicted, "Conflict", "exclamationmark.triangle.fill"},
        {RecordSyncState::failed, "Failed", "exclamationmark.circle.fill"},
        {std::nullopt, "Local", "internaldrive"},
    };
    Fixture f;
    std::vector<Capture> captures;
    for (const Case& c : cases) {
        captures.push_back(capture(c.title));
        // The states are filled in before setCaptures, so they are there when the rows are built.
        // The nullopt case leaves its id out of the map.
        if (c.state) {
            f.states[captures.back().id] = *c.state;
        }
    }
    f.view->setCaptures(captures);
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title.toStdString());
        // The symbol and the accessible name sit on the container, while the visible word is a
        // label inside it.
        QWidget* label = Fixture::in<QWidget>(rows[int(i)], "syncLabel");
        EXPECT_EQ(Fixture::in<QLabel>(label, "syncTitle")->text(), cases[i].title);
        EXPECT_EQ(label->property("symbol").toString(), cases[i].symbol);
        EXPECT_EQ(label->accessibleName(), "Cloud status: " + cases[i].title);
    }
    // The readable text colours of the brand backdrop.
    EXPECT_EQ(syncLabel(std::nullopt, f.view->palette()).color, TextColor::secondary());
    EXPECT_EQ(syncLabel(RecordSyncState::failed, f.view->palette()).color, TextColor::red());
}

TEST(RecentCapturesView, OpenInNotionOnlyWhenDeliveredWithPage)
{
    Fixture f;
    const QString page = "https://www.notion.so/Page-0123456789abcdef0123456789abcdef";
    // Of the three rows only the first has both a delivered state and a page. The second lacks the
    // page and the third was not delivered, so each condition is tested alone.
    f.view->setCaptures({capture("a", CaptureType::task, DeliveryState::delivered, page),
                         capture("b", CaptureType::task, DeliveryState::delivered),
                         capture("c", CaptureType::task, DeliveryState::failed, page)});
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 3);
    auto* open = Fixture::in<QToolButton>(rows[0], "openInNotion");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), "Open in Notion");
    EXPECT_EQ(Fixture::in<QToolButton>(rows[1], "openInNotion"), nullptr);
    EXPECT_EQ(Fixture::in<QToolButton>(rows[2], "openInNotion"), nullptr);
    open->click();
    // The recorded text equals the original string, so parsing the address and writing it out
    // again must not change it.
    EXPECT_EQ(f.opened, std::vector<QString>{page});
    EXPECT_EQ(Fixture::in<QToolButton>(rows[1], "deleteCapture")->accessibleName(), "Delete local capture");
}

TEST(RecentCapturesView, DeleteConfirmation)
{
    Fixture f;
    const Capture first = capture("First");
    f.view->setCaptures({first, capture("Second")});
    f.view->show();

    // Cancel, then Escape: nothing deleted, pending capture cleared.
    for (int way = 0; way < 2; ++way) {
        Fixture::in<QToolButton>(f.rows()[0], "deleteCapture")->click();
        ASSERT_TRUE(f.view->captureToDelete().has_value());
        // The click has returned while the box is still open, so the confirmation must not block
        // in its own event loop, or the test could not press its buttons.
        QMessageBox* box = f.view->confirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Delete this record from TackTrove?");
        EXPECT_EQ(box->informativeText(), "This removes the record from your TackTrove account on every device. "
                                          "A separate Notion copy is not deleted.");
        if (way == 0) {
            box->findChild<QPushButton*>("cancelDelete")->click();
        } else {
            box->reject();
        }
        EXPECT_FALSE(f.view->captureToDelete().has_value());
    }
    EXPECT_TRUE(f.deleted.empty());

    // Delete goes to the capture whose button was pressed, even after the list changed.
    Fixture::in<QToolButton>(f.rows()[0], "deleteCapture")->click();
    // Row 0 is now another capture. Had the dialog remembered a row and not the capture, "Other"
    // would be deleted; the record has to hold the id of "First".
    f.view->setCaptures({capture("Other")});
    f.view->confirmation()->findChild<QPushButton*>("confirmDelete")->click();
    QApplication::processEvents();
    EXPECT_EQ(f.deleted, std::vector<QUuid>{first.id});
    EXPECT_FALSE(f.view->captureToDelete().has_value());
}

TEST(RecentCapturesView, DeletionSaysWhatItDoesAndWaitsForAWorkingAgent)
{
    Fixture f;
    const Capture busy = capture("Agent at work");
    const Capture idle = capture("Idle");
    f.working.insert(busy.id);
    // Changes the closing sentence of the confirmation: the Notion page goes to the trash, where
    // the default text says that the Notion copy is kept.
    f.view->setDeletesNotionPages(true);
    f.view->setCaptures({busy, idle});
    f.view->show();

    auto* busyDelete = Fixture::in<QToolButton>(f.rows()[0], "deleteCapture");
    // The busy id was registered before the rows were built, so its button is disabled from the
    // start and no dialog can be opened from it.
    EXPECT_FALSE(busyDelete->isEnabled());
    EXPECT_EQ(busyDelete->toolTip(), "Wait for Codex to finish before deleting");

    Fixture::in<QToolButton>(f.rows()[1], "deleteCapture")->click();
    EXPECT_EQ(f.view->confirmation()->informativeText(),
              QString::fromUtf8("This removes the record from your TackTrove account on every device. "
                                "Its Notion page moves to Notion\xE2\x80\x99s trash."));
    // An agent that takes the task up while the dialog is open still wins.
    f.working.insert(idle.id);
    f.view->confirmation()->findChild<QPushButton*>("confirmDelete")->click();
    QApplication::processEvents();
    // The idle capture had an enabled button and an open dialog, so only a second question to
    // isAgentWorking on confirming can keep this list empty.
    EXPECT_TRUE(f.deleted.empty());
}

TEST(RecentCapturesView, StatusBannerFollowsModel)
{
    Fixture f;
    f.view->setStatusMessage(QStringLiteral("Could not load captures."));
    auto* banner = f.view->findChild<OrlinStatusBanner*>();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->message(), "Could not load captures.");
    EXPECT_FALSE(banner->isError());
    f.view->setStatusMessage(std::nullopt);
    // No events are processed in between, so the banner has to leave the child tree during the
    // call itself.
    EXPECT_EQ(f.view->findChild<OrlinStatusBanner*>(), nullptr);
}

// A large account's list builds rows for what can be seen, not for every
// record: each row is a dozen widgets, and each capture is made from its
// record only when its row is.
TEST(RecentCapturesView, LargeListBuildsOnlyTheRowsNearTheVisiblePart)
{
    Fixture f;
    // Collects the indexes asked for. As a set it counts a capture made twice once, so its size is
    // the number of different records touched.
    std::set<std::size_t> made;
    f.view->resize(680, 480);
    // This overload takes a count and a function that makes the capture at an index, so 5000
    // records cost nothing until their rows are built.
    f.view->setCaptures(5000, [&made](std::size_t index) {
        made.insert(index);
        return capture(QStringLiteral("Capture %1").arg(index));
    });
    f.view->show();
    QApplication::processEvents();
    EXPECT_LE(made.size(), 60u);
    auto titles = [&f] {
        std::set<QString> shown;
        for (QWidget* row : f.rows()) {
            shown.insert(Fixture::in<QLabel>(row, "captureTitle")->text());
        }
        return shown;
    };
    EXPECT_LE(f.rows().size(), 60);
    EXPECT_TRUE(titles().contains("Capture 0"));

    auto* list = f.view->findChild<QScrollArea*>("captureList");
    // The scroll range covers all 5000 records although few rows exist, so the maximum leads
    // straight to the last one.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_LE(f.rows().size(), 60);
    EXPECT_TRUE(titles().contains("Capture 4999"));
    EXPECT_FALSE(titles().contains("Capture 0"));
    // Twice the bound of 60: one screenful at the top and one at the end. Making the captures
    // passed over by the jump would go far beyond it.
    EXPECT_LE(made.size(), 120u);
    // The last row lies inside the list's full height, at its place.
    QWidget* last = nullptr;
    for (QWidget* row : f.rows()) {
        if (Fixture::in<QLabel>(row, "captureTitle")->text() == "Capture 4999") {
            last = row;
        }
    }
    ASSERT_NE(last, nullptr);
    EXPECT_LE(last->geometry().bottom(), list->widget()->height());
    // Allows less than two row heights between the top of the last row and the end of the list.
    // With a list 1000 high and rows of 50, the top has to be over 900.
    EXPECT_GT(last->geometry().top(), list->widget()->height() - 2 * last->height());

    // New captures replace every row.
    list->verticalScrollBar()->setValue(0);
    f.view->setCaptures({capture("Only one")});
    QApplication::processEvents();
    ASSERT_EQ(f.rows().size(), 1);
    EXPECT_EQ(Fixture::in<QLabel>(f.rows()[0], "captureTitle")->text(), "Only one");
}

TEST(RecentCapturesView, RelativeAges)
{
    EXPECT_EQ(relativeAge(kNow.addSecs(-1), kNow), "1 second ago");
    // 61 seconds is one whole minute and the rest is dropped. One of a unit is written in the
    // singular.
    EXPECT_EQ(relativeAge(kNow.addSecs(-61), kNow), "1 minute ago");
    EXPECT_EQ(relativeAge(kNow.addSecs(-3 * 3600), kNow), "3 hours ago");
    EXPECT_EQ(relativeAge(kNow.addDays(-2), kNow), "2 days ago");
    // 400 days hold one full year, and the remaining 35 days are not mentioned.
    EXPECT_EQ(relativeAge(kNow.addDays(-400), kNow), "1 year ago");
}

} // namespace
