// library-screenshots OUTPUT_FOLDER
//
// Saves OUTPUT_FOLDER/<view>.png for each view, shown as a window of its
// own on the current X display with sample records, as a user would see it.
#include "app/capture/capture_view.h"
#include "app/dashboard/productivity_dashboard_view.h"
#include "app/focus/pomodoro_timer_view.h"
#include "app/library/agents/ask_agent_view.h"
#include "app/model/agent_providers/claude/claude_agent_provider.h"
#include "app/library/library_view.h"
#include "app/library/sheets/edit_details_view.h"
#include "app/library/sheets/manual_entry_view.h"
#include "app/recent/recent_captures_view.h"
#include "core/async/monotonic_clock.h"
#include "core/services/system_date_provider.h"
#include "platform/common/qt_clipboard_pasteboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace tt;

namespace {

// Negative values lie in the past. The clock is read on each call, so the samples keep their
// distance from the day of the run: -2 is two days overdue whenever the tool is started.
QDateTime daysFromNow(int days)
{
    return QDateTime::currentDateTime().addDays(days);
}

// The order matters, because main() picks tasks by index: the first for the edit sheet and the
// hand-off dialog, the third for the agent conversation, and the first three for the recent
// captures. Between them they cover an overdue, a near, a distant and a missing due date, and a
// title and source long enough to strain the layout.
std::vector<NotionListItem> sampleTasks()
{
    // Both trailing dates come from `age`, in days, so a larger number makes an older task.
    auto task = [](QString id, QString title, QString source, QString notes, std::optional<QDateTime> due,
                   std::optional<TaskPriority> priority, TaskProgress progress, std::vector<RecordLabel> labels,
                   int age) {
        return NotionListItem::make(std::move(id), std::nullopt, CaptureType::task, std::move(title), std::move(source),
                                    std::move(notes), due, priority, progress, std::move(labels), false,
                                    daysFromNow(-age), daysFromNow(-age));
    };
    return {
        task(QStringLiteral("A1B2C3D4E5F60718293A4B5C6D7E8F90"), QStringLiteral("Write the quarterly report"),
             QStringLiteral("https://docs.example.com/reports/2026/q4/drafts/quarterly-report-final-v3.html"),
             QStringLiteral("Figures from finance are due Friday.\nAsk Dana for the churn numbers.\nKeep it to four pages."),
             daysFromNow(-2), TaskPriority::high, TaskProgress::working, {RecordLabel::work}, 1),
        task(QStringLiteral("B1B2C3D4E5F60718293A4B5C6D7E8F90"), QStringLiteral("Book the dentist"), QString(),
             QString(), daysFromNow(1), TaskPriority::medium, TaskProgress::notStarted, {RecordLabel::personal}, 2),
        task(QStringLiteral("C1B2C3D4E5F60718293A4B5C6D7E8F90"),
             QStringLiteral("Reply to the design review thread about the new onboarding flow and its illustrations"),
             QStringLiteral("/home/dana/Documents/Design reviews/onboarding-flow-review-notes.md"),
             QStringLiteral("Three open questions"), daysFromNow(12), TaskPriority::low, TaskProgress::waiting,
             {RecordLabel::personal, RecordLabel::work}, 3),
        task(QStringLiteral("D1B2C3D4E5F60718293A4B5C6D7E8F90"), QStringLiteral("Plan the team offsite"),
             QStringLiteral("message://%3C1234@mail.example.com%3E"), QString(), std::nullopt, std::nullopt,
             TaskProgress::notStarted, {}, 4),
    };
}

// Its ID differs from those of the sample tasks, so the two lists share no record.
NotionListItem sampleBookmark()
{
    return NotionListItem::make(QStringLiteral("E1B2C3D4E5F60718293A4B5C6D7E8F90"), std::nullopt, CaptureType::bookmark,
                                QStringLiteral("Qt documentation"), QStringLiteral("https://doc.qt.io/qt-6/"),
                                QString(), std::nullopt, std::nullopt, TaskProgress::notStarted, {RecordLabel::work},
                                false, daysFromNow(-5), daysFromNow(-5));
}

// A season of records: tasks and bookmarks from several sources, some
// closed, a few with an agent's help.
std::vector<CloudRecord> sampleRecords()
{
    // The empty name is the case of a record whose source application isn't known.
    const QStringList apps{QStringLiteral("Slack"), QStringLiteral("Gmail"), QStringLiteral("Firefox"),
                           QStringLiteral("Files"), QString()};
    std::vector<CloudRecord> records;
    for (int i = 0; i < 60; ++i) {
        CloudRecord fields;
        fields.id = QUuid::createUuid();
        // Every fourth record is a bookmark (i = 3, 7, 11 and so on), which makes 15 bookmarks and
        // 45 tasks.
        fields.type = i % 4 == 3 ? CaptureType::bookmark : CaptureType::task;
        fields.title = QStringLiteral("Record %1").arg(i + 1);
        fields.source.applicationName = apps[i % apps.size()];
        // Spreads the records over 1 to 85 days ago, and not in order: i = 0 gives 1 day, i = 28
        // gives 85, and i = 29 wraps round to 3.
        fields.createdAt = daysFromNow(-(i * 3 % 85) - 1);
        fields.updatedAt = fields.createdAt;
        fields.labels = std::vector<RecordLabel>{i % 2 ? RecordLabel::work : RecordLabel::personal};
        // Bookmarks stay open, and so does each task whose index divides by three. Record i = 1 is
        // closed: created 4 days ago, completed 2 days after that.
        if (fields.type == CaptureType::task && i % 3 != 0) {
            fields.done = true;
            fields.completedAt = fields.createdAt.addDays(1 + i % 5);
            // Set inside this branch, so only closed tasks can carry it; six of the sixty do, the
            // first at i = 1.
            fields.aiAssisted = i % 5 == 1;
        }
        records.push_back(CloudRecord::make(std::move(fields)));
    }
    return records;
}

// Shows `widget` as a window of `size`, lets it settle and saves it.
void shoot(QWidget& widget, QSize size, const QDir& folder, const QString& name)
{
    // Sized before it is shown, so the window opens at its final size and isn't laid out twice.
    widget.resize(size);
    widget.show();
    // Runs the event loop while it waits, so pending layout, painting and timers get their turn; a
    // plain sleep would leave them undone.
    QTest::qWait(400);
    // Renders the widget itself, not the screen, so window frames and overlapping windows stay out
    // of the picture. The widget remains shown, which lets main() change it and shoot it again.
    widget.grab().save(folder.filePath(name + QStringLiteral(".png")));
    std::printf("%s\n", qPrintable(folder.filePath(name + QStringLiteral(".png"))));
}

// The focus timer card as the program makes it, on this tool's own clock.
PomodoroTimerView* focusTimer(QWidget* parent)
{
    // Static because the view keeps a callback that reads it for as long as the view lives; a
    // local clock would be gone once this function returned. For the same reason the lambda needs
    // no capture.
    static SystemMonotonicClock clock;
    // With a parent, Qt deletes the card along with it. With nullptr the caller owns it, as in the
    // last block of main().
    return new PomodoroTimerView(PomodoroTimerView::Dependencies{std::make_unique<SecondTicker>(),
                                                                 systemAudioEngineFactory(), systemAudioEngineFactory(),
                                                                 [] { return clock.now(); }, {}},
                                 parent);
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the argument check because QApplication removes the options it knows, such as
    // -platform, from argc and argv. After that argv[1] is the output folder. It must also exist
    // before the first widget is made.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: library-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates the folder itself together with missing parents; saving an image wouldn't create
    // them.
    folder.mkpath(QStringLiteral("."));
    // Declared outside the blocks since most of them use it, and the library's conversation
    // callback refers to it. Each block below ends the life of its view, so one window is gone
    // before the next opens.
    const std::vector<NotionListItem> tasks = sampleTasks();

    {
        LibraryView library(LibraryEnvironment{{}, focusTimer});
        library.setTasks(tasks);
        library.setBookmarks({sampleBookmark()});
        library.setSyncedToCloud(true, QStringLiteral("Synced"));
        AgentButtonState agents;
        agents.providers = {AIProviderKind::claude, AIProviderKind::codex};
        agents.workspacePaths = {{AIProviderKind::claude, QDir::homePath()}, {AIProviderKind::codex, QDir::homePath()}};
        agents.aiProviderAvailability.insert_or_assign(AIProviderKind::codex, AIProviderAvailability::available());
        // Puts the first task in the state of being worked on by one provider, while the callback
        // below gives the third task a conversation with the other, so one picture shows both
        // states.
        agents.workingTaskIDs[AIProviderKind::codex] = {tasks[0].id};
        // Captures by reference, which holds because `tasks` lives until main() returns.
        agents.hasAgentConversation = [&](const NotionListItem& item, AIProviderKind provider) {
            return item.id == tasks[2].id && provider == AIProviderKind::claude;
        };
        library.setAgentButtonState(agents);
        library.setStatusMessage(QStringLiteral("Task priority updated."));
        shoot(library, QSize(1280, 760), folder, QStringLiteral("library"));
        // The same window with its sample data and agent state kept; just the selected type
        // changes between the two pictures.
        library.setSelectedType(CaptureType::bookmark);
        shoot(library, QSize(1280, 760), folder, QStringLiteral("library-bookmarks"));
    }
    {
        // The first task is the one with notes, labels, a priority and a due date all set, so the
        // sheet's fields are filled.
        EditDetailsView edit(tasks[0], {QUrl::fromLocalFile(QStringLiteral("/home/dana/report-figures.xlsx"))}, {},
                             QDateTime::currentDateTime());
        shoot(edit, QSize(560, 800), folder, QStringLiteral("edit-sheet"));
    }
    {
        ManualEntryView entry(CaptureType::task, {}, QDateTime::currentDateTime());
        shoot(entry, QSize(540, 760), folder, QStringLiteral("new-entry-sheet"));
    }
    {
        AskAgentActions actions;
        actions.presentation = [] { return ClaudeAgentProvider::presentationFor(QStringLiteral("app")); };
        AskAgentView dialog(tasks[0], AIProviderKind::claude, QDir::homePath(), QStringLiteral("desktopCode"),
                            std::move(actions));
        shoot(dialog, QSize(580, 640), folder, QStringLiteral("hand-off-dialog"));
    }
    {
        RecentCapturesActions actions;
        // Ignores the ID and reports the same state for each capture, so the list needs no real
        // sync behind it.
        actions.syncState = [](QUuid) -> std::optional<RecordSyncState> { return RecordSyncState::synchronized; };
        actions.now = [] { return QDateTime::currentDateTimeUtc(); };
        RecentCapturesView recent(std::move(actions));
        std::vector<Capture> captures;
        // Must not exceed the number of sample tasks, as their titles are borrowed by index. The
        // captures are dated today, yesterday and the day before.
        for (int i = 0; i < 3; ++i) {
            Capture capture;
            capture.id = QUuid::createUuid();
            capture.title = tasks[std::size_t(i)].title;
            capture.type = CaptureType::task;
            capture.source.applicationName = i == 0 ? QStringLiteral("Firefox") : QStringLiteral("TackTrove");
            capture.createdAt = daysFromNow(-i);
            capture.delivery = DeliveryState::delivered;
            capture.remotePageURL = Url::parse(QStringLiteral("https://www.notion.so/page"));
            captures.push_back(capture);
        }
        recent.setCaptures(captures);
        shoot(recent, QSize(680, 480), folder, QStringLiteral("recent-captures"));
    }
    {
        // The pasteboard and the clock are declared before the form and so are destroyed after it,
        // which keeps them valid for the form's whole life.
        platform::QtClipboardPasteboard pasteboard;
        SystemDateProvider clock;
        PreparedCapture prepared;
        prepared.draft.title = QStringLiteral("Quarterly report figures");
        prepared.draft.body = QStringLiteral("Revenue grew 12% quarter on quarter.\nChurn fell to 2.1%.");
        prepared.draft.priority = TaskPriority::medium;
        prepared.draft.labels = {RecordLabel::work};
        prepared.draft.source.applicationName = QStringLiteral("Firefox");
        prepared.draft.source.sourceURL =
            Url::parse(QStringLiteral("https://docs.example.com/reports/2026/q4/drafts/quarterly-report-final-v3.html"));
        CaptureView form(prepared, {}, pasteboard, clock);
        shoot(form, QSize(590, 560), folder, QStringLiteral("capture-panel"));
    }
    {
        ProductivityDashboardView dashboard(sampleRecords(), {std::make_shared<SystemDateProvider>(), {}, {}});
        shoot(dashboard, QSize(720, 760), folder, QStringLiteral("dashboard"));
    }
    {
        // Made without a parent, so the smart pointer is what deletes it.
        std::unique_ptr<PomodoroTimerView> card(focusTimer(nullptr));
        PomodoroTimerView& timer = *card;
        // Looked up by object name, which gives null when no child has that name. The click is
        // then skipped and the picture is still taken, in the default mode.
        auto* picker = timer.findChild<QWidget*>(QStringLiteral("modePicker"));
        if (picker) {
            const auto buttons = picker->findChildren<QAbstractButton*>();
            // Guards the index below, which takes the second button of the picker.
            if (buttons.size() > 1)
                buttons[1]->click();
        }
        // Pressed after the mode is chosen and before the shot, so the card is captured with its
        // timer started in that mode.
        if (auto* start = timer.findChild<QAbstractButton*>(QStringLiteral("startPauseButton")))
            start->click();
        shoot(timer, QSize(640, 220), folder, QStringLiteral("timer-break"));
    }
    return 0;
}
