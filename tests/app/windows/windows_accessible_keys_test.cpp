// The keyboard and the assistive technologies on a real X screen, run twice:
// with the desktop's accessibility off, and on with a screen reader
// listening (the toolkit then passes every key through the accessibility
// bus before the window sees it, and screen readers act on the controls
// through it). The tour's Return is its
// primary button's; an open list takes its own Escape; the settings' check
// boxes obey the Toggle action.

#include "shown_windows.h"

#include "support/harness/x_probe.h"
#include "support/machine_pace.h"

#include "app/capture/capture_form_fixture.h"
#include "app/capture/capture_panel_coordinator.h"
#include "app/capture/capture_view.h"
#include "app/focus/quiet_focus_timer.h"
#include "app/library/library_binding.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "app/shell/panel_coordinators.h"
#include "app/widgets/keyboard_conventions.h"
#include "app/widgets/named_text_viewports.h"
#include "core/persistence/settings_user_defaults.h"
#include "onboarding/onboarding_store.h"
#include "onboarding/onboarding_window.h"

#include <QAccessible>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QProcess>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

namespace tt::test {
namespace {

bool accessibilityOn()
{
    return qEnvironmentVariableIntValue("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") == 1;
}

// With accessibility on, a screen reader listens on the bus as Orca would:
// only while something listens does the toolkit send keys on their trip.
struct Conventions : ::testing::Environment {
    QProcess reader;

    void SetUp() override
    {
        installKeyboardConventions(*qApp);
        installNamedTextViewports();
        if (!accessibilityOn())
            return;
        reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TT_SCREEN_READER_SCRIPT)});
        const bool listening = QTest::qWaitFor(
            [&] {
                return reader.state() == QProcess::NotRunning || reader.readAllStandardOutput().contains("listening");
            },
            scaledMsecs(std::chrono::milliseconds(20000)));
        ASSERT_TRUE(listening && reader.state() == QProcess::Running)
            << "the screen reader did not start: " << reader.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        if (reader.state() == QProcess::NotRunning)
            return;
        reader.closeWriteChannel();
        if (!reader.waitForFinished(5000)) {
            reader.kill();
            reader.waitForFinished();
        }
    }
};
const auto* const kConventions = ::testing::AddGlobalTestEnvironment(new Conventions);

// A key as the window system delivers it: to the focused window, shortcuts
// first. With accessibility on it reaches the widget only after a trip
// through the accessibility bus, so callers wait for its effect.
void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    ASSERT_TRUE(window->windowHandle());
    QTest::keyClick(window->windowHandle(), key, modifiers);
}

bool eventually(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, scaledMsecs(std::chrono::milliseconds(5000)));
}

void drainKeys(QWidget* window);

struct Tour {
    QTemporaryDir dir;
    std::shared_ptr<SettingsUserDefaults> defaults =
        std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("s.ini")));
    OnboardingGate gate{OnboardingConfiguration::tackTrove(),
                        std::make_shared<UserDefaultsOnboardingStore>(defaults, kOnboardingCompletedVersionKey)};
    std::vector<OnboardingStep::Action> performed;
    int ended = 0;
    OnboardingWindow window{gate, [this](OnboardingStep::Action action) { performed.push_back(action); }};

    Tour()
    {
        window.setEndedCallback([this] { ++ended; });
        window.present();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
    }
    OnboardingView* view() const { return window.view(); }
    QPushButton* button(const char* name) const { return view()->findChild<QPushButton*>(QLatin1String(name)); }
    int step() const { return view() ? view()->stepIndex() : -1; }
};

// Return is the tour's primary button wherever the focus is; the buttons
// beside it are pressed only by Space or a click.
TEST(WindowsAccessibleKeys, theToursReturnPressesContinueWhateverHasTheFocus)
{
    Tour tour;
    press(&tour.window, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return tour.step() == 1; })) << "Return continues from the welcome";

    // The step with an action: its button is Space's, not Return's.
    QPushButton* action = tour.button("actionButton");
    ASSERT_TRUE(action && action->isVisible());
    action->setFocus(Qt::TabFocusReason);
    press(&tour.window, Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return tour.performed.size() == 1; })) << "Space presses Request Access";
    // Pressed in quick succession: each one counts.
    for (int i = 0; i < 3; ++i)
        press(&tour.window, Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return tour.step() == 4; })) << "the tour stayed on step " << tour.step() + 1;
    drainKeys(&tour.window);
    EXPECT_EQ(tour.performed.size(), 1u) << "Return pressed the action button";

    // Back and Skip focused: Return still continues.
    tour.button("backButton")->setFocus(Qt::TabFocusReason);
    press(&tour.window, Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return tour.step() == 5; }));
    drainKeys(&tour.window);
    EXPECT_EQ(tour.step(), 5) << "Return went back";
    EXPECT_EQ(tour.ended, 0);

    // The last step: Return finishes once per press.
    tour.button("backButton")->setFocus(Qt::TabFocusReason);
    press(&tour.window, Qt::Key_Enter);
    EXPECT_TRUE(eventually([&] { return tour.ended == 1; })) << "Return finishes the tour";
    EXPECT_TRUE(tour.performed.size() == 1u);
}

TEST(WindowsAccessibleKeys, skipFocusedReturnContinuesAndSkipsNothing)
{
    Tour tour;
    QPushButton* skip = tour.button("skipButton");
    ASSERT_TRUE(skip && skip->isVisible());
    skip->setFocus(Qt::TabFocusReason);
    press(&tour.window, Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return tour.step() == 1; }));
    drainKeys(&tour.window);
    EXPECT_EQ(tour.ended, 0) << "Return skipped the tour";
    EXPECT_TRUE(tour.window.isVisible());
}

QString describe(const QObject* object)
{
    if (!object)
        return QStringLiteral("none");
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(object->metaObject()->className()), object->objectName());
}

// What the keyboard met on its way, told when a key seems lost: which
// windows were active, which objects saw the key, which lists showed.
class KeyTrail final : public QObject {
public:
    explicit KeyTrail(Qt::Key key) : key_(key) { qApp->installEventFilter(this); }
    ~KeyTrail() override { qApp->removeEventFilter(this); }

    std::string report() const
    {
        QStringList lines = trail_;
        lines << QStringLiteral("now: active window %1, focus window %2, focus widget %3, modal %4, list %5")
                     .arg(describe(QApplication::activeWindow()), describe(QGuiApplication::focusWindow()),
                          describe(QApplication::focusWidget()), describe(QApplication::activeModalWidget()),
                          describe(QApplication::activePopupWidget()));
        return lines.join(QLatin1Char('\n')).toStdString();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (static_cast<QKeyEvent*>(event)->key() == key_)
                note(QStringLiteral("%1 %2 at %3")
                         .arg(event->type() == QEvent::KeyPress ? QStringLiteral("press") : QStringLiteral("release"),
                              event->spontaneous() ? QStringLiteral("(from the window system)") : QString(),
                              describe(watched)));
            break;
        case QEvent::ApplicationActivate:
        case QEvent::ApplicationDeactivate:
            if (watched == qApp)
                note(event->type() == QEvent::ApplicationActivate ? QStringLiteral("application active")
                                                                  : QStringLiteral("application inactive"));
            break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::Show:
        case QEvent::Hide:
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
                note(QStringLiteral("%1 %2").arg(describe(widget), QLatin1String(QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type()))));
            break;
        default:
            break;
        }
        return false;
    }

private:
    void note(const QString& line) { trail_ << QStringLiteral("%1 ms: %2").arg(clock_.elapsed()).arg(line); }

    Qt::Key key_;
    QElapsedTimer clock_ = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    QStringList trail_;
};

// Lets every key still on its way arrive, so that a test can say that
// something did not happen: a marker key sent last has been seen. False if
// even the marker got lost.
bool keysArrived(QWidget* window)
{
    bool seen = false;
    struct Marker : QObject {
        bool* seen;
        explicit Marker(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            // With accessibility on, the window system's key is seen here
            // before the toolkit holds it; it has arrived once its copy
            // comes back from the accessibility bus.
            if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F20
                && !(accessibilityOn() && event->spontaneous()))
                *seen = true;
            return false;
        }
    } marker(&seen);
    qApp->installEventFilter(&marker);
    QTest::keyClick(window->windowHandle(), Qt::Key_F20);
    const bool arrived = eventually([&] { return seen; });
    qApp->removeEventFilter(&marker);
    return arrived;
}

void drainKeys(QWidget* window)
{
    // The end of a list's keyboard grab takes the X focus away and gives it
    // back; on a busy machine the toolkit's wait for its return runs out
    // first, and the application holds no focus until it comes.
    ASSERT_TRUE(eventually([] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_TRUE(keysArrived(window)) << "keys stopped arriving";
}

// Whether keys reach `window` after a trip through the accessibility bus:
// the toolkit holds the window system's key and delivers a copy of it on
// the bus's answer.
bool keysGoByTheBus(QWidget* window)
{
    bool carried = false;
    struct Watch : QObject {
        bool* carried;
        explicit Watch(bool* c) : carried(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F21
                && !event->spontaneous())
                *carried = true;
            return false;
        }
    } watch(&carried);
    qApp->installEventFilter(&watch);
    QTest::keyClick(window->windowHandle(), Qt::Key_F21);
    const bool arrived = QTest::qWaitFor([&] { return carried; }, scaledMsecs(std::chrono::milliseconds(5000)));
    qApp->removeEventFilter(&watch);
    return arrived;
}

// Keys as the keyboard types them, through the X server.
void type(const char* keys)
{
    XProbe keyboard(QString::fromLocal8Bit(qgetenv("DISPLAY")));
    ASSERT_TRUE(keyboard.isOpen());
    ASSERT_TRUE(keyboard.pressKeys(QLatin1String(keys))) << keys;
}

// Opens `picker`'s list with `opener` (typed on the X keyboard) and presses
// Escape in it, then Escape and F4 given to the window under it; the window
// stays, and the list closed.
void escapeFromOpenList(QWidget* window, QComboBox* picker, const char* opener)
{
    // A window closed just before gives the focus back through the window
    // manager; a key sent before this window holds it goes elsewhere.
    ASSERT_TRUE(eventually([&] {
        return QGuiApplication::focusWindow() == window->windowHandle() && QApplication::activeWindow() == window;
    })) << "the window never held the keyboard; active: " << describe(QApplication::activeWindow()).toStdString();
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == picker; }));
    if (accessibilityOn()) {
        ASSERT_TRUE(keysGoByTheBus(window)) << "keys reach the window straight, not by the accessibility bus";
    }
    const QString before = picker->currentText();
    const auto listOpen = [] { return QApplication::activePopupWidget() != nullptr; };
    KeyTrail trail(Qt::Key_Escape);
    type(opener);
    ASSERT_TRUE(eventually(listOpen)) << "the list opens";
    type("Escape");
    EXPECT_TRUE(eventually([] { return QApplication::activePopupWidget() == nullptr; })) << "the list closes";
    drainKeys(window);
    EXPECT_TRUE(window->isVisible()) << "the window closed with the list; what Escape met:\n" << trail.report();
    EXPECT_EQ(picker->currentText(), before);

    // On a busy machine the window system sometimes gives a key pressed in
    // the open list to the window under it, as here. The list has the key's
    // shortcut check all the same, and closes on it; the press that follows
    // (a late copy, with accessibility on) must act on nothing there.
    for (const Qt::Key closer : {Qt::Key_Escape, Qt::Key_F4}) {
        SCOPED_TRACE(closer == Qt::Key_Escape ? "Escape to the window under the list"
                                              : "F4 to the window under the list");
        type(opener);
        ASSERT_TRUE(eventually(listOpen)) << "the list opens again";
        press(window, closer);
        EXPECT_TRUE(eventually([] { return QApplication::activePopupWidget() == nullptr; })) << "the list closes";
        drainKeys(window);
        EXPECT_TRUE(window->isVisible()) << "the window closed with the list";
        EXPECT_FALSE(listOpen()) << "the key opened the list again";
        EXPECT_EQ(picker->currentText(), before);
    }
}

TEST(WindowsAccessibleKeys, escapeInAnOpenListClosesOnlyTheList)
{
    for (const char* opener : {"space", "F4", "alt+Down"}) {
        SCOPED_TRACE(opener);
        {
            SCOPED_TRACE("Settings' Key list");
            ShownSettings settings;
            ASSERT_TRUE(settings.window);
            auto* picker = settings.window->findChild<QComboBox*>(QStringLiteral("shortcutKeyPicker"));
            ASSERT_TRUE(picker);
            escapeFromOpenList(settings.window, picker, opener);
        }
        {
            SCOPED_TRACE("the capture panel's Priority");
            ShownCapturePanel capture;
            ASSERT_TRUE(capture.form);
            escapeFromOpenList(capture.panel, capture.form->priorityPicker(), opener);
            EXPECT_EQ(capture.form->titleField()->text(), QStringLiteral("Quarterly report")) << "the capture was lost";
        }
    }
}

// A screen reader walking into the capture panel's notes finds every part
// of the field named: the editor and the page inside it, which once was a
// nameless "filler" beside "Task notes".
TEST(WindowsAccessibleKeys, theNotesFieldIsNamedThroughout)
{
    ShownCapturePanel capture;
    ASSERT_TRUE(capture.form);
    auto* editor = capture.panel->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(editor);
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(editor);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Task notes"));
    int pages = 0;
    for (int index = 0; index < field->childCount(); ++index) {
        QAccessibleInterface* part = field->child(index);
        ASSERT_TRUE(part);
        if (part->object() != editor->viewport())
            continue;
        ++pages;
        EXPECT_EQ(part->text(QAccessible::Name), QStringLiteral("Task notes"));
    }
    EXPECT_EQ(pages, 1);
}

// Keys typed quickly into an open list act in the order typed, also when
// the desktop's accessibility holds each press back: Down then Return
// chooses the item below, not the one Down started from.
TEST(WindowsAccessibleKeys, keysTypedIntoAnOpenListActInOrder)
{
    ShownCapturePanel capture;
    ASSERT_TRUE(capture.form);
    QWidget* panel = capture.panel;
    QComboBox* picker = capture.form->priorityPicker();
    ASSERT_TRUE(eventually([&] {
        return QGuiApplication::focusWindow() == panel->windowHandle() && QApplication::activeWindow() == panel;
    })) << "the panel never held the keyboard";
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == picker; }));
    if (accessibilityOn()) {
        ASSERT_TRUE(keysGoByTheBus(panel)) << "keys reach the window straight, not by the accessibility bus";
    }
    const int before = picker->currentIndex();
    ASSERT_LT(before + 1, picker->count());
    type("alt+Down");
    ASSERT_TRUE(eventually([] { return QApplication::activePopupWidget() != nullptr; })) << "the list opens";
    {
        // One connection, no wait between the keys: the second key's
        // shortcut check reaches the list before the first key's press.
        XProbe keyboard(QString::fromLocal8Bit(qgetenv("DISPLAY")));
        ASSERT_TRUE(keyboard.isOpen());
        ASSERT_TRUE(keyboard.pressKeys(QStringLiteral("Down")) && keyboard.pressKeys(QStringLiteral("Return")));
    }
    EXPECT_TRUE(eventually([&] { return QApplication::activePopupWidget() == nullptr; })) << "the list closes";
    drainKeys(panel);
    EXPECT_EQ(picker->currentIndex(), before + 1) << "chosen: " << picker->currentText().toStdString();
    EXPECT_TRUE(panel->isVisible()) << "Return went on to the panel";
    EXPECT_EQ(capture.form->titleField()->text(), QStringLiteral("Quarterly report")) << "the capture was lost";
}

// The due date's calendar opens from the keyboard as a list does, and the
// key that opens it never moves the date.
TEST(WindowsAccessibleKeys, theDueDatesCalendarOpensFromTheKeyboard)
{
    ShownCapturePanel capture;
    ASSERT_TRUE(capture.form);
    QWidget* panel = capture.panel;
    CaptureView* form = capture.form;
    auto* due = panel->findChild<QCheckBox*>();
    for (QCheckBox* box : panel->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Add a due date"))
            due = box;
    ASSERT_TRUE(due);
    due->setChecked(true);
    QDateEdit* field = form->dueDatePicker();
    ASSERT_TRUE(eventually([&] { return field->isVisible(); }));
    const std::pair<const char*, std::pair<Qt::Key, Qt::KeyboardModifiers>> openers[] = {
        {"F4", {Qt::Key_F4, Qt::NoModifier}}, {"Alt+Down", {Qt::Key_Down, Qt::AltModifier}}};
    for (const auto& [name, key] : openers) {
        SCOPED_TRACE(name);
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }));
        const QDate before = field->date();
        press(panel, key.first, key.second);
        EXPECT_TRUE(eventually([] {
            QWidget* popup = QApplication::activePopupWidget();
            return popup && popup->findChild<QCalendarWidget*>();
        })) << "the calendar did not open";
        EXPECT_EQ(field->date(), before) << "the key moved the date";
        if (QWidget* popup = QApplication::activePopupWidget()) {
            press(popup, Qt::Key_Escape);
            EXPECT_TRUE(eventually([] { return QApplication::activePopupWidget() == nullptr; }));
        }
        drainKeys(panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(field->date(), before);
    }
}

// What the accessibility bus tells of the table's cells: the one the
// keyboard is at is focused, and none once the keyboard left the table;
// back in the table, the keyboard is where it was.
TEST(WindowsAccessibleKeys, theTablesFocusedCellLeavesWithTheKeyboard)
{
    ModelFixture f;
    AppModel& model = f.signedInWithTasks({QStringLiteral("Write the report"), QStringLiteral("Call the bank")});
    QWidget window;
    LibraryView* view = LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), &window);
    window.resize(1280, 760);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
    LibraryTableView* table = view->taskTable();
    ASSERT_TRUE(eventually([&] { return table->model()->rowCount() == 2; }));
    const auto focusedCells = [&] {
        int focused = 0;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(table);
        QAccessibleTableInterface* cells = accessible ? accessible->tableInterface() : nullptr;
        if (!cells)
            return -1;
        for (int row = 0; row < cells->rowCount(); ++row)
            for (int column = 0; column < cells->columnCount(); ++column)
                if (QAccessibleInterface* cell = cells->cellAt(row, column); cell && cell->state().focused)
                    ++focused;
        return focused;
    };
    table->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return table->hasFocus(); }));
    press(&window, Qt::Key_Down);
    ASSERT_TRUE(eventually([&] { return table->currentIndex().row() == 1; }));
    const QModelIndex at = table->currentIndex();
    EXPECT_EQ(focusedCells(), 1);

    auto* search = view->findChild<QWidget*>(QStringLiteral("searchField"));
    ASSERT_TRUE(search);
    search->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return search->hasFocus(); }));
    EXPECT_EQ(focusedCells(), 0) << "a cell is still focused on the accessibility bus";

    table->setFocus(Qt::BacktabFocusReason);
    ASSERT_TRUE(eventually([&] { return table->hasFocus(); }));
    EXPECT_EQ(table->currentIndex(), at) << "the keyboard came back elsewhere";
    EXPECT_EQ(focusedCells(), 1);
}

// What a screen reader or voice control does: the element's named action,
// through the accessibility bus.
bool performAction(const QString& name, const QString& action)
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"),
                  QString::number(QCoreApplication::applicationPid()), QStringLiteral("--name"), name,
                  QStringLiteral("--role"), QStringLiteral("check box"), QStringLiteral("--action"), action});
    // This process answers the reader: its event loop keeps running.
    if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 30000)) {
        reader.kill();
        reader.waitForFinished();
        ADD_FAILURE() << "the reader did not finish";
        return false;
    }
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return reader.exitCode() == 0;
}

TEST(WindowsAccessibleKeys, theSettingsCheckBoxesObeyTheToggleAction)
{
    if (!accessibilityOn())
        GTEST_SKIP() << "the accessibility bus is used with accessibility on";
    SettingsFixture f;
    f.authClient->storedSession = account(1);
    AppModel& model = f.build();
    AgentAPIHost host(model);
    f.open();
    f.view->activateWindow();

    ASSERT_TRUE(performAction(QStringLiteral("Enable local API"), QStringLiteral("Toggle")));
    EXPECT_TRUE(eventually([&] { return model.agentAPIIsRunning(); })) << "the API stayed stopped";
    EXPECT_TRUE(eventually([&] { return f.find<settings::SymbolLabel>("agentAPIState")->text() == "Running"; }));
    EXPECT_TRUE(f.find<QCheckBox>("agentAPIToggle")->isChecked());

    const bool synced = model.cloudSyncEnabled();
    ASSERT_TRUE(performAction(QStringLiteral("Sync to the Cloud"), QStringLiteral("Toggle")));
    EXPECT_TRUE(eventually([&] { return model.cloudSyncEnabled() != synced; }));
    EXPECT_EQ(f.find<QCheckBox>("cloudSyncToggle")->isChecked(), !synced);

    const GlobalShortcut before = model.shortcut();
    ASSERT_TRUE(performAction(QStringLiteral("Alt"), QStringLiteral("Toggle")));
    EXPECT_TRUE(eventually([&] { return model.shortcut().option != before.option; }));
    EXPECT_EQ(f.find<QCheckBox>("modifierAlt")->isChecked(), model.shortcut().option);
    EXPECT_EQ(model.shortcut().command, before.command);
}

} // namespace
} // namespace tt::test
