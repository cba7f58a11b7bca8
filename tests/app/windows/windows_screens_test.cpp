// Every window on a real X screen with a plain window manager, run three
// times by ctest: at 1280x800, at 1920x1080 scaled twice (a 960x540 screen
// to the windows), and at 1280x800 with a larger font. Each window fits
// the screen's free area, and every control in it can be seen and reached
// without scrolling sideways; checked by geometry, and kept as pictures in
// test-output/windows/<configuration>.

#include "shown_windows.h"
#include "window_checks.h"

#include "app/account/account_fixture.h"
#include "app/account/user_profile_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/capture/capture_form_fixture.h"
#include "app/capture/capture_panel_coordinator.h"
#include "app/dashboard/productivity_dashboard_view.h"
#include "app/library/library_binding.h"
#include "app/library/sheets/edit_details_view.h"
#include "app/library/sheets/manual_entry_view.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app/shell/launch.h"
#include "app/shell/main_window_coordinator.h"
#include "app/shell/panel_coordinators.h"
#include "app/shell/window_contents.h"
#include "core/sync/cloud_record_service.h"
#include "onboarding/onboarding_store.h"
#include "onboarding/onboarding_window.h"
#include "app/focus/quiet_focus_timer.h"

#include <QDialog>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>

#include <QGuiApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <set>

namespace tt::test {
namespace {

// The application as the program sets it up: its style, palette and keys.
struct Configured : ::testing::Environment {
    void SetUp() override { shell::configureApplication(*qApp); }
};
const auto* const kConfigured = ::testing::AddGlobalTestEnvironment(new Configured);

TEST(WindowsOnScreen, theScreenIsReady)
{
    // The screen maps windows before the checks start: on a busy machine
    // the first one takes a while.
    QWidget first;
    first.resize(200, 100);
    first.show();
    if (!QTest::qWaitForWindowExposed(&first, scaledMsecs(std::chrono::milliseconds(8000)))) {
        first.hide();
        first.show();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first, scaledMsecs(std::chrono::milliseconds(12000))));
    const QScreen* screen = QGuiApplication::primaryScreen();
    std::cout << "screen " << screen->geometry().width() << "x" << screen->geometry().height() << " free "
              << screen->availableGeometry().width() << "x" << screen->availableGeometry().height() << " ratio "
              << screen->devicePixelRatio() << " font " << QApplication::font().pointSizeF() << "pt "
              << QFontMetrics(QApplication::font()).height() << "px\n";
}

// The windows are measured and pictured in the font a bare machine draws
// them in: a fontconfig file that left Qt's "Sans Serif" to chance drew
// them in DejaVu's math font, a serif without bold, where that was installed.
TEST(WindowsOnScreen, theWindowsDrawInDejaVuSans)
{
    QFont font = QApplication::font();
    for (const bool bold : {false, true}) {
        font.setBold(bold);
        EXPECT_EQ(QFontInfo(font).family().toStdString(), "DejaVu Sans") << (bold ? "bold" : "regular");
    }
}

// Titles in Chinese, Japanese and Korean are drawn with glyphs, not boxes:
// the fonts the dependencies install cover them.
TEST(WindowsOnScreen, chineseJapaneseAndKoreanTitlesHaveGlyphs)
{
    for (const QString& title : {QStringLiteral("季度报告草稿"), QStringLiteral("会議の準備をする"),
                                 QStringLiteral("회의 준비하기")}) {
        QTextLayout layout(title, QApplication::font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (const quint32 glyph : run.glyphIndexes()) {
                ++glyphs;
                EXPECT_NE(glyph, 0u) << title.toStdString() << " has a box in " << run.rawFont().familyName().toStdString();
            }
        }
        EXPECT_GE(glyphs, title.size() - 1) << title.toStdString();
    }
}

struct SettingsWindow {
    SettingsFixture fixture;
    std::unique_ptr<shell::SettingsWindowCoordinator> coordinator;

    SettingsWindow()
    {
        fixture.build();
        coordinator = settingsCoordinator(fixture);
    }
    shell::HostWindow& show()
    {
        coordinator->show();
        shell::HostWindow& window = coordinator->window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, scaledMsecs(std::chrono::milliseconds(12000))));
        auto* view = window.findChild<SettingsView*>();
        EXPECT_TRUE(view);
        EXPECT_TRUE(QTest::qWaitFor([view] { return view && view->hasLoaded(); }, scaledMsecs(std::chrono::milliseconds(10000))));
        settleWindows();
        return window;
    }
};

// The controls users could not reach when the settings' content was wider
// than its window.
const char* const kOnceHidden[] = {
    "checkAccessibilityButton", "checkProvidersButton",    "aiProviderTabs",          "claudeSaveButton",
    "syncNowButton",            "notionTokenGuideButton", "notionPageGuideButton",   "restartOnboardingButton",
    "agentAPIRegenerateButton",
};

TEST(WindowsOnScreen, settingsShowsEveryControlAtEverySize)
{
    SettingsWindow settings;
    shell::HostWindow& window = settings.show();
    auto* view = window.findChild<SettingsView*>();
    ASSERT_TRUE(view);
    const QRect available = window.screen()->availableGeometry();
    // It can be resized: its smallest size is smaller than it opens, and it
    // fits the screen.
    EXPECT_LT(window.minimumWidth(), window.maximumWidth());
    EXPECT_LE(window.minimumWidth(), available.width());
    EXPECT_LE(window.minimumHeight(), available.height());
    // The window's own size where the screen has room for it.
    if (available.height() >= 800) {
        EXPECT_GE(window.height(), 680);
    }
    if (available.width() >= 700) {
        EXPECT_GE(window.width(), 620);
    }

    struct Size {
        const char* name;
        std::function<QSize()> size;
    };
    const Size sizes[] = {
        {"as opened", [&] { return window.size(); }},
        {"smallest", [&] { return window.minimumSize(); }},
        {"wide", [&] { return QSize(std::min(available.width() - 80, 1100), window.height()); }},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        window.resize(size.size());
        window.move(available.topLeft() + QPoint(10, 10));
        settleWindows();
        keepPicture(&window, QStringLiteral("settings-") + QString::fromLatin1(size.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        expectFrameOnScreen(&window, "Settings");
        // The column follows the window's width: nothing scrolls sideways.
        QScrollArea* scroll = view->scrollArea();
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_GE(scroll->widget()->width(), scroll->viewport()->width() - 1) << "the column does not fill the window";
        for (const char* name : kOnceHidden) {
            auto* control = view->findChild<QWidget*>(QString::fromLatin1(name));
            EXPECT_TRUE(control) << name;
        }
        EXPECT_GT(expectControlsReachable(&window, "Settings"), 20);
        std::cout << "Settings " << size.name << ": lowest button text contrast "
                  << expectButtonTextContrast(&window, "Settings") << ":1, other text "
                  << expectLabelTextContrast(&window, "Settings") << ":1\n";
        // Tab reaches every control, each brought into view whole, and
        // never moves the column sideways.
        std::set<QString> reached;
        view->findChild<QWidget*>(QStringLiteral("requestAccessButton"))->setFocus(Qt::TabFocusReason);
        for (int press = 0; press < 120; ++press) {
            QWidget* focused = QApplication::focusWidget();
            if (!focused || focused->window() != &window)
                break;
            reached.insert(focused->objectName());
            EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0) << describe(focused);
            if (press > 0 && scroll->isAncestorOf(focused)) {
                EXPECT_EQ(shownPartOf(focused).size(), focused->size()) << describe(focused) << " is cut off with the focus";
            }
            QTest::keyClick(focused, Qt::Key_Tab);
            QCoreApplication::processEvents();
        }
        for (const char* name : kOnceHidden) {
            auto* control = view->findChild<QWidget*>(QString::fromLatin1(name));
            if (std::string(name) != "aiProviderTabs" && control && control->isEnabled()) {
                EXPECT_TRUE(reached.count(QString::fromLatin1(name))) << name << " is not reached by Tab";
            }
        }
    }
    // Maximised, the column takes the whole width. On a busy machine
    // openbox once left the window as it was after the request (seen once in
    // hundreds of runs); the request is made again then, and what the window
    // manager had said is printed, so that a window that never maximises
    // still fails with its state in hand.
    const auto maximised = [&] { return window.width() > 700 || window.width() >= available.width() - 40; };
    for (int request = 0; request < 3 && !maximised(); ++request) {
        if (request > 0) {
            std::cout << "maximise request " << request << " not applied: state " << int(window.windowState())
                      << ", " << window.width() << "x" << window.height() << "\n";
            window.showNormal();
            settleWindows();
        }
        window.showMaximized();
        (void)QTest::qWaitFor(maximised, scaledMsecs(std::chrono::milliseconds(6000)));
    }
    ASSERT_TRUE(maximised()) << "state " << int(window.windowState()) << ", width " << window.width();
    settleWindows();
    EXPECT_GE(view->scrollArea()->widget()->width(), view->scrollArea()->viewport()->width() - 1);
    window.showNormal();
    window.close();
}


bool exposed(QWidget* window)
{
    if (!QTest::qWaitForWindowExposed(window, scaledMsecs(std::chrono::milliseconds(8000)))) {
        window->hide();
        window->show();
    }
    return QTest::qWaitForWindowExposed(window, scaledMsecs(std::chrono::milliseconds(12000)));
}

// A window as it opens: on the screen's free area, every control whole.
void expectWhole(QWidget* window, const QString& name)
{
    ASSERT_TRUE(exposed(window)) << name.toStdString();
    settleWindows();
    keepPicture(window, name);
    expectFrameOnScreen(window, name.toUtf8().constData());
    expectControlsReachable(window, name.toUtf8().constData());
    const double lowest = expectButtonTextContrast(window, name.toUtf8().constData());
    const double other = expectLabelTextContrast(window, name.toUtf8().constData());
    std::cout << name.toStdString() << ": lowest button text contrast " << lowest << ":1, other text " << other
              << ":1\n";
}

TEST(WindowsOnScreen, theProfileAndItsSignInFormFitTheScreen)
{
    AccountFixture f;
    runTask(f.model->load());
    AppModel* model = f.model;
    shell::ProfileWindowCoordinator profile([model](QWidget* parent) { return new UserProfileView(*model, parent); });
    profile.show();
    expectWhole(&profile.window(), QStringLiteral("profile-sign-in"));
    profile.window().close();
}

// The notice of this computer's own account service names the file its
// recovery link is in: the whole of it shows, the file's name last.
TEST(WindowsOnScreen, theRecoveryNoticeShowsWhole)
{
    const QString log = QStringLiteral("/home/ada/.local/share/tacktrove-backend/links.log");
    AccountFixture f(QStringLiteral("local"), std::chrono::minutes(5), log);
    runTask(f.model->load());
    runTask(f.model->sendPasswordRecovery(QStringLiteral("ada@example.com")));
    AppModel* model = f.model;
    shell::ProfileWindowCoordinator profile([model](QWidget* parent) { return new UserProfileView(*model, parent); });
    profile.show();
    expectWhole(&profile.window(), QStringLiteral("profile-recovery-notice"));
    auto* banner = profile.window().findChild<OrlinStatusBanner*>(QStringLiteral("authenticationBanner"));
    ASSERT_TRUE(banner);
    QLabel* text = banner->messageLabel();
    ASSERT_TRUE(text->text().endsWith(log + QStringLiteral(".")));
    scrollIntoView(banner);
    settleWindows();
    keepPicture(&profile.window(), QStringLiteral("profile-recovery-notice-scrolled"));
    EXPECT_EQ(shownPartOf(banner).size(), banner->size()) << "the notice is cut off";
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the notice's last lines are cut";
    // Every word of it in the width it has, the file's path too.
    const QRect needed = text->fontMetrics().boundingRect(text->contentsRect(), Qt::TextWordWrap, text->text());
    EXPECT_LE(needed.width(), text->contentsRect().width()) << "a line runs past the notice's edge";
    EXPECT_LE(needed.height(), text->contentsRect().height()) << "the notice's last lines are cut";
    profile.window().close();
}

// The dashboard's chart with a month of records, kept as a picture for the
// eye: its axis numbers whole at every size.
TEST(WindowsOnScreen, theDashboardShowsItsChart)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 15), QTime(10, 0)));
    std::vector<CloudRecord> records;
    for (int day = 0; day < 30; ++day) {
        for (int i = 0; i <= day % 7; ++i) {
            CloudRecord record;
            record.type = i % 2 ? CaptureType::bookmark : CaptureType::task;
            record.createdAt = QDateTime(QDate(2026, 2, 14).addDays(day), QTime(9, 0));
            record.updatedAt = record.createdAt;
            record.source.applicationName = QStringLiteral("Notes");
            records.push_back(record);
        }
    }
    ProductivityDashboardView dashboard(std::move(records), {clock, {}, {}});
    dashboard.resize(dashboard.sizeHint().boundedTo(dashboard.screen()->availableGeometry().size() - QSize(40, 80)));
    dashboard.show();
    ASSERT_TRUE(exposed(&dashboard));
    settleWindows();
    keepPicture(&dashboard, QStringLiteral("dashboard"));
}

TEST(WindowsOnScreen, theTourFitsTheScreen)
{
    ModelFixture f;
    f.build();
    auto store = std::make_shared<UserDefaultsOnboardingStore>(f.defaults, QStringLiteral("tour"));
    shell::OnboardingWindowCoordinator tour(OnboardingGate(OnboardingConfiguration::tackTrove(), store),
                                            [](OnboardingStep::Action) {}, [] {});
    tour.show();
    expectWhole(&tour.window(), QStringLiteral("tour"));
    // The picture gives way: the step's words are in view without scrolling.
    auto* scroll = tour.window().findChild<QScrollArea*>(QStringLiteral("stepScroll"));
    ASSERT_TRUE(scroll);
    const auto wordsInView = [&] {
        for (const char* name : {"titleLabel", "detailLabel"}) {
            const auto* words = tour.window().findChild<QLabel*>(QLatin1String(name));
            if (!words || !words->isVisible())
                return false;
            const QRect shown(words->mapTo(scroll->viewport(), QPoint()), words->size());
            if (!scroll->viewport()->rect().contains(shown))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(wordsInView, scaledMsecs(std::chrono::milliseconds(5000)))) << "the welcome's words are scrolled out of view";
    // Every step, its demonstrations too: its words and its button whole,
    // scrolled to where they do not fit, and Skip, Back and Continue in view.
    auto* next = tour.window().findChild<QPushButton*>(QStringLiteral("primaryButton"));
    ASSERT_TRUE(next);
    const int steps = int(OnboardingConfiguration::tackTrove().steps().size());
    for (int step = 1; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step + 1));
        next->click();
        settleWindows();
        const QString name = QStringLiteral("tour-step-%1").arg(step + 1);
        keepPicture(&tour.window(), name);
        expectFrameOnScreen(&tour.window(), name.toUtf8().constData());
        expectControlsReachable(&tour.window(), name.toUtf8().constData());
        for (const char* part : {"titleLabel", "detailLabel", "actionButton", "primaryButton", "backButton"}) {
            auto* widget = tour.window().findChild<QWidget*>(QLatin1String(part));
            if (!widget || !widget->isVisibleTo(&tour.window()))
                continue;
            scrollIntoView(widget);
            EXPECT_EQ(shownPartOf(widget).size(), widget->size()) << part << " cannot be brought into view";
        }
        keepPicture(&tour.window(), name + QStringLiteral("-scrolled"));
        expectLabelTextContrast(&tour.window(), name.toUtf8().constData());
    }
    tour.window().hide();
}

TEST(WindowsOnScreen, theCapturePanelFitsTheScreen)
{
    FakePasteboard pasteboard;
    FakeClock clock;
    ConfirmRecorder confirm;
    CapturePanelCoordinator coordinator(confirm.function(), pasteboard, clock, nullptr);
    PreparedCapture prepared = browserCapture();
    prepared.notice = CapturePreparationNotice::permissionDenied;
    coordinator.show(prepared);
    expectWhole(coordinator.panel(), QStringLiteral("capture-panel"));
    coordinator.panel()->hide();
}

// The library in the main window as the program places it, and its sheets.
struct MainWindow {
    ModelFixture f;
    UserAccount user = account(1);
    std::unique_ptr<shell::MainWindowCoordinator> coordinator;

    explicit MainWindow(int tasks = 1)
    {
        AppModel& model = f.build();
        f.signedInLoad(user);
        CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
        runTask(service.create(draft(QStringLiteral("Write the report"))));
        for (int task = 1; task < tasks; ++task)
            runTask(service.create(draft(QStringLiteral("Task %1").arg(task))));
        runTask(model.reconcileCloud(false));
        AppModel* m = &model;
        coordinator = std::make_unique<shell::MainWindowCoordinator>(
            model,
            [m](QWidget* parent) {
                // The focus timer counts real seconds: the test watches it count.
                return LibraryBinding::makeBoundView(
                    *m, test::quietLibraryEnvironment(test::FocusBeat::everySecond), parent);
            },
            shell::ShellCommands{},
            [] { return true; });
        coordinator->show(OrlinPresentationMode::medium);
    }
    QMainWindow& window() { return coordinator->window(); }
    LibraryView* view() { return window().findChild<LibraryView*>(); }
    LibraryBinding* binding() { return view()->findChild<LibraryBinding*>(); }
};

TEST(WindowsOnScreen, theLibraryAndItsSheetsFitTheScreen)
{
    MainWindow main;
    ASSERT_TRUE(exposed(&main.window()));
    settleWindows(10);
    keepPicture(&main.window(), QStringLiteral("library"));
    // It opens with its top area at its start: the title and the timer first.
    auto* top = main.window().findChild<QScrollArea*>(QStringLiteral("libraryHeaderArea"));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->verticalScrollBar()->value(), 0);
    expectFrameOnScreen(&main.window(), "the main window");
    expectControlsReachable(&main.window(), "the library");
    // On a screen 1280 wide (or wider), the window opens showing every
    // column of the table.
    LibraryTableView* table = main.view()->taskTable();
    std::cout << "table columns " << table->horizontalHeader()->length() << " in " << table->viewport()->width()
              << ", window " << main.window().width() << "\n";
    // Every column's title shows whole (on two lines where the font is
    // large), the sorted one with its arrow beside it.
    QHeaderView* header = table->horizontalHeader();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int section = 0; section < header->count(); ++section) {
        const QString title = table->model()->headerData(section, Qt::Horizontal).toString();
        int needed = 0;
        for (const QString& line : title.split(QLatin1Char('\n')))
            needed = std::max(needed, header->fontMetrics().horizontalAdvance(line) + 2 * margin);
        if (header->sortIndicatorSection() == section)
            needed += header->fontMetrics().height();
        EXPECT_GE(header->sectionSize(section), needed) << "the title \"" << title.toStdString() << "\" is cut";
    }
    if (main.window().screen()->availableGeometry().width() >= 1280) {
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0)
            << "columns " << table->horizontalHeader()->length() << " in " << table->viewport()->width();
    }
    // The focus timer's button in each of its states, and every other one.
    // The window opened with its top area at its start, the timer in view:
    // the walk above left that area scrolled to its last control.
    auto* timer = main.window().findChild<QPushButton*>(QStringLiteral("startPauseButton"));
    ASSERT_TRUE(timer);
    scrollIntoView(timer);
    for (const char* state : {"Start", "Pause", "Resume"}) {
        SCOPED_TRACE(state);
        EXPECT_EQ(timer->text(), QString::fromLatin1(state));
        const QImage picture = main.window().grab().toImage();
        const double contrast = drawnTextContrast(picture, &main.window(), timer);
        std::cout << "focus timer " << state << ": " << contrast << ":1\n";
        EXPECT_GE(contrast, 4.5);
        timer->click();
        // A second off the clock: paused then, it offers to resume.
        if (std::string(state) == "Start") {
            auto* time = main.window().findChild<QLabel*>(QStringLiteral("timeLabel"));
            ASSERT_TRUE(time);
            const QString start = time->text();
            EXPECT_TRUE(QTest::qWaitFor([&] { return time->text() != start; }, scaledMsecs(std::chrono::milliseconds(10000))));
        }
        settleWindows();
    }
    timer->setFocus(Qt::TabFocusReason);
    settleWindows();
    EXPECT_GE(drawnTextContrast(main.window().grab().toImage(), &main.window(), timer), 4.5) << "with the focus";
    const double lowest = expectButtonTextContrast(&main.window(), "the library");
    std::cout << "library: lowest button text contrast " << lowest << ":1, other text "
              << expectLabelTextContrast(&main.window(), "the library") << ":1\n";

    main.view()->setSelectedType(CaptureType::task);
    main.view()->setShowingNewEntry(true);
    ASSERT_TRUE(main.binding()->newEntrySheet());
    expectWhole(main.binding()->newEntrySheet(), QStringLiteral("new-task"));
    main.binding()->newEntrySheet()->close();
    settleWindows();

    main.view()->setEditingItem(main.f.model->notionTasks().front());
    ASSERT_TRUE(main.binding()->editSheet());
    expectWhole(main.binding()->editSheet(), QStringLiteral("edit-task"));
    main.binding()->editSheet()->close();
}

// Maximised, however small the screen, the library shows its tabs, its
// search and filters whole and at least five rows of the list: what stands
// above them gives way first.
TEST(WindowsOnScreen, theMaximisedLibraryShowsItsFiltersAndFiveRows)
{
    MainWindow main(8);
    ASSERT_TRUE(exposed(&main.window()));
    const QRect available = main.window().screen()->availableGeometry();
    main.window().showMaximized();
    const auto maximised = [&] { return main.window().height() >= available.height() - 80; };
    ASSERT_TRUE(QTest::qWaitFor(maximised, scaledMsecs(std::chrono::milliseconds(10000))))
        << main.window().width() << "x" << main.window().height() << " in " << available.width() << "x"
        << available.height();
    settleWindows(10);
    keepPicture(&main.window(), QStringLiteral("library-maximised"));
    for (const char* name : {"tasksTab", "bookmarksTab", "completionControl", "searchField", "statusMenu", "tagMenu"}) {
        auto* control = main.window().findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_TRUE(control) << name;
        EXPECT_EQ(shownPartOf(control).size(), control->size()) << name << " is not in view";
    }
    LibraryTableView* table = main.view()->taskTable();
    ASSERT_EQ(table->model()->rowCount(), 8);
    EXPECT_EQ(shownPartOf(table).size(), table->size()) << "the list is cut off";
    int whole = 0;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        whole += table->viewport()->rect().contains(table->visualRect(table->model()->index(row, 0)));
    EXPECT_GE(whole, 5) << "rows in view, " << table->viewport()->height() << " high";
    // What gave way can still be scrolled to.
    expectControlsReachable(&main.window(), "the maximised library");
    main.window().showNormal();
}

// Signed in with a month of records: the profile's dashboard, its figures
// and chart, whole in the profile's window.
TEST(WindowsOnScreen, theSignedInProfileShowsItsDashboardWhole)
{
    ModelFixture f;
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);
    CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
    for (int day = 0; day < 30; ++day) {
        f.clock->set(QDateTime(QDate(2026, 2, 14).addDays(day), QTime(9, 0)));
        for (int i = 0; i <= day % 7; ++i)
            runTask(service.create(draft(QStringLiteral("Record %1.%2").arg(day).arg(i),
                                         i % 2 ? CaptureType::bookmark : CaptureType::task)));
    }
    f.clock->set(QDateTime(QDate(2026, 3, 15), QTime(10, 0)));
    runTask(model.reconcileCloud(false));
    ASSERT_GT(model.cloudRecords().size(), 100u);
    shell::ProfileWindowCoordinator profile([&model](QWidget* parent) { return new UserProfileView(model, parent); });
    profile.show();
    expectWhole(&profile.window(), QStringLiteral("profile-dashboard"));
    // Its lower half, the records by source, as a picture for the eye.
    for (QScrollArea* scroll : profile.window().findChildren<QScrollArea*>())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    keepPicture(&profile.window(), QStringLiteral("profile-dashboard-end"));
    profile.window().close();
}

} // namespace
} // namespace tt::test
