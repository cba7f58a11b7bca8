/*
 * Plays a user at a computer: starts the real program on a device's own desktop, drives its
 * windows with the probe, and checks the outcome on screen or in the account store on disk.
 * Controls are found by running a Python finder script against the program's process id, and its
 * printed line gives the place, the checked state or the text. Nearly everything here therefore
 * needs start() first, while the settings file and the variables in `extra` must be in place
 * before it. Changes in the interface take time, so the steps poll with waitUntil. The free
 * functions at the end build whole user actions from these steps.
 */
#include "support/harness/two_devices.h"

#include "core/persistence/account_file_store.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

#include <unistd.h>

namespace tt::test {

Device::Device(QString name) : name(std::move(name))
{
    // The main window at full size shows every column of the library.
    QDir().mkpath(desktop.configHome() + QStringLiteral("/Orlin"));
    // Written before any start, so that the program finds it when it first reads its settings. The
    // folder is made first because QFile creates no folders.
    QFile settings(desktop.configHome() + QStringLiteral("/Orlin/TackTrove.conf"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write("[General]\norlin.presentationMode=maximum\n");
}

bool Device::start()
{
    // A copy, so `extra` keeps only what the caller put there. Later changes to `extra` count from
    // the next start().
    QProcessEnvironment environment = extra;
    // The windows' controls are found on the accessibility bus, as a
    // screen reader finds them, and clicked where they are shown.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // A second start() replaces the earlier program object, and its log goes with it.
    program = std::make_unique<ProgramUnderTest>(desktop, environment);
    return program->start();
}

void Device::stop()
{
    // The object is kept after stopping, so log() can still be read.
    if (program)
        program->stop();
}

std::string Device::log() const
{
    return program ? program->log().toStdString() : std::string();
}

// Read through links of their own in another folder: a reader tidies the
// folder it reads, which is the running program's, and the journal counts
// only over the very main file it was written over.
std::optional<AccountStoreDocument> Device::store(bool mainFileOnly) const
{
    const QString root = dataFolder() + QStringLiteral("/OrlinCommercial");
    for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A folder name that is no UUID gives a null id and is passed over. The first folder with
        // a valid id and a store file decides the answer, and later ones are not looked at.
        const QUuid id(folder);
        const QString from = root + QLatin1Char('/') + folder + QStringLiteral("/account-store.json");
        if (id.isNull() || !QFile::exists(from))
            continue;
        // Removing this folder at the end of the round removes only the extra names, and the
        // program's files stay. Hard links cannot cross file systems, so the temporary folder and
        // the data folder must be on the same one.
        QTemporaryDir links;
        const QString to = links.filePath(folder);
        QDir().mkpath(to);
        // The empty suffix stands for the main file, which is linked in both modes. When there is
        // no journal its link simply is not made.
        for (const char* suffix : {"", ".journal"}) {
            if (mainFileOnly && *suffix)
                continue;
            const QString file = QStringLiteral("/account-store.json") + QString::fromLatin1(suffix);
            ::link(QFile::encodeName(root + QLatin1Char('/') + folder + file).constData(),
                   QFile::encodeName(to + file).constData());
        }
        // A load that throws counts as no document, so a caller that polls can look again instead
        // of ending the test.
        try {
            AccountFileStore reader(id, links.path());
            return runTask(reader.load());
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<LocalRecordEnvelope> Device::record(const QString& title, bool mainFileOnly) const
{
    const auto document = store(mainFileOnly);
    if (!document)
        return std::nullopt;
    // With several records of one title, the first in the document's order is returned.
    for (const LocalRecordEnvelope& envelope : document->records)
        if (envelope.record.title == title)
            return envelope;
    return std::nullopt;
}

std::size_t Device::pendingChanges() const
{
    // Zero also stands for a store that could not be read, so by itself it does not prove that
    // everything was sent.
    const auto document = store();
    return document ? document->pendingMutations.size() : 0;
}

std::optional<QRect> Device::control(const QString& accessibleName, const QString& role) const
{
    QProcess finder;
    // The finder has to run in the desktop's environment to reach that desktop's buses and not
    // those of the test process.
    finder.setProcessEnvironment(desktop.environment());
    finder.start(QStringLiteral("/usr/bin/python3"), finderArguments(accessibleName, role));
    if (!finder.waitForFinished(20000) || finder.exitCode() != 0)
        return std::nullopt;
    return shownAt(finder.readAllStandardOutput());
}

QStringList Device::finderArguments(const QString& accessibleName, const QString& role) const
{
    // The process id keeps the search to this device's program, which must have been started.
    QStringList arguments{QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"),
                          QString::number(program->processId()), QStringLiteral("--name"), accessibleName};
    if (!role.isEmpty())
        arguments << QStringLiteral("--role") << role;
    return arguments;
}

std::optional<QRect> Device::shownAt(const QByteArray& finderOutput)
{
    const QStringList parts = QString::fromUtf8(finderOutput).simplified().split(QLatin1Char(' '));
    if (parts.size() != 5)
        return std::nullopt;
    // The first four numbers are x, y, width and height: "10 20 80 24 0" gives a rectangle whose
    // centre, where click() presses, is (49, 31). The fifth is the checked state that isChecked()
    // reads.
    const QRect shown(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    if (shown.isEmpty())
        return std::nullopt;
    return shown;
}

QString Device::dump() const
{
    QProcess finder;
    finder.setProcessEnvironment(desktop.environment());
    finder.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"),
                                                      QString::number(program->processId()), QStringLiteral("--dump")});
    // The result is not looked at: whatever was printed by then is returned, which may be nothing.
    finder.waitForFinished(30000);
    return QString::fromUtf8(finder.readAllStandardOutput());
}

bool Device::isChecked(const QString& accessibleName, const QString& role) const
{
    QProcess finder;
    finder.setProcessEnvironment(desktop.environment());
    finder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"), QString::number(program->processId()),
                  QStringLiteral("--name"), accessibleName, QStringLiteral("--role"), role});
    // The space matters: "10 20 80 24 1" is checked, while a line ending in "21" is not. False
    // also covers a control that was not found.
    return finder.waitForFinished(20000) && finder.exitCode() == 0
           && QString::fromUtf8(finder.readAllStandardOutput()).simplified().endsWith(QLatin1String(" 1"));
}

std::optional<Device::Field> Device::field(const QString& accessibleName, const QString& role) const
{
    QProcess finder;
    finder.setProcessEnvironment(desktop.environment());
    finder.start(QStringLiteral("/usr/bin/python3"), finderArguments(accessibleName, role) << QStringLiteral("--field"));
    if (!finder.waitForFinished(20000) || finder.exitCode() != 0)
        return std::nullopt;
    // The output is the focus flag, a space and the text: "1 Buy milk" gives a focused field
    // holding "Buy milk". Only one final newline is cut and spaces are not simplified, so the
    // field's own white space survives. An empty field still leaves two characters, "0 ".
    QString printed = QString::fromUtf8(finder.readAllStandardOutput());
    if (printed.endsWith(QLatin1Char('\n')))
        printed.chop(1);
    if (printed.size() < 2 || printed[1] != QLatin1Char(' '))
        return std::nullopt;
    return Field{printed[0] == QLatin1Char('1'), printed.mid(2)};
}

// A window just shown may still be placed by the window manager: the
// control is clicked once it stands still.
bool Device::click(const QString& accessibleName, const QString& role)
{
    std::optional<QRect> found;
    std::optional<QRect> before;
    // Two looks in a row must give the same rectangle, so the first look never suffices. Seen at x
    // 10, then 14, then 14, the control is clicked after the third look. A look that finds nothing
    // starts the comparison over.
    const bool settled = waitUntil([&] {
        before = found;
        found = control(accessibleName, role);
        return found && before == found;
    }, std::chrono::seconds(20));
    if (!settled)
        return false;
    // True means that the click was sent. Its effect is for the caller to wait for.
    probe->click(found->center());
    return true;
}

bool Device::activate(const QString& title, std::chrono::seconds timeout)
{
    std::optional<unsigned long> window;
    // The window must be viewable, not merely exist, before it is activated.
    if (!waitUntil([&] { return (window = probe->findWindow(title, program->processId())) && probe->isViewable(*window); },
                   timeout))
        return false;
    probe->activate(*window);
    // Keys go to the active window, so callers may type only once the change has happened.
    return waitUntil([&] { return probe->activeWindow() == window; });
}

bool Device::gone(const QString& title, std::chrono::seconds timeout)
{
    // Also true for a window that never appeared, so wait for it to show first, as makeAccount()
    // does.
    return waitUntil([&] { return !probe->isShown(title, program->processId()); }, timeout);
}

bool Device::pressAll(std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (!probe->pressKeys(QString::fromLatin1(key)))
            return false;
    return true;
}

bool Device::makeAccount(const QString& email, const QString& password)
{
    // Typing starts in the e-mail field, and Tab leads to the password. Two steps back reach the
    // control before the e-mail field, where Right makes the choice that signIn() leaves alone.
    // Two Tabs return to the password, where Return submits. A change in the window's tab order
    // breaks this.
    return activate(kProfileTitle, std::chrono::seconds(90)) && probe->typeText(email)
           && probe->pressKeys(QStringLiteral("Tab")) && probe->typeText(password)
           && pressAll({"shift+Tab", "shift+Tab", "Right", "Tab", "Tab", "Return"})
           // The account is made once the backend answers; a first start
           // creates its database first, which takes long on a busy machine.
           && gone(kProfileTitle, std::chrono::seconds(180));
}

bool Device::signIn(const QString& email, const QString& password)
{
    // Returns once Return is pressed, without waiting for the sign-in to succeed.
    return activate(kProfileTitle, std::chrono::seconds(90)) && probe->typeText(email)
           && probe->pressKeys(QStringLiteral("Tab")) && probe->typeText(password)
           && probe->pressKeys(QStringLiteral("Return"));
}

bool Device::library()
{
    // A tour that does not show within five seconds is no failure, but one that shows and cannot
    // be skipped is.
    if (activate(kTourTitle, std::chrono::seconds(5)) && !click(QStringLiteral("Skip")))
        return false;
    if (!activate(kMainTitle))
        return false;
    const QString all = QStringLiteral("All");
    const QString checkBox = QStringLiteral("check box");
    // The state is read before each click because a click on a ticked box would untick it.
    return waitUntil([&] { return isChecked(all, checkBox) || (click(all, checkBox) && isChecked(all, checkBox)); });
}

QString Device::backendPath() const
{
    return dataFolder() + QStringLiteral("/TackTrove/LocalBackend/backend.json");
}

bool Device::pointAt(const Device& owner)
{
    // The owner's backend must have written its file already, and this must run before this
    // device's start(), which copies `extra`.
    QFile state(owner.backendPath());
    if (!state.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject running = QJsonDocument::fromJson(state.readAll()).object();
    extra.insert(QStringLiteral("ORLIN_SUPABASE_URL"), running.value(QStringLiteral("url")).toString());
    extra.insert(QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"), running.value(QStringLiteral("publishableKey")).toString());
    return true;
}

bool arrives(const char* change, const Device& from, const Device& to, const std::function<bool()>& arrived,
             std::chrono::seconds timeout, const QElapsedTimer* since)
{
    QElapsedTimer timer;
    timer.start();
    // Copying the timer keeps its starting point: started 400 ms before this call, with the change
    // seen 200 ms into the wait, it prints about 600 ms. The timeout still counts from the call.
    if (since)
        timer = *since;
    const bool done = waitUntil(arrived, timeout);
    std::printf("%-44s %s -> %s: %s after %lld ms\n", change, qPrintable(from.name), qPrintable(to.name),
                done ? "arrived" : "NOT arrived", static_cast<long long>(timer.elapsed()));
    std::fflush(stdout);
    return done;
}

std::string editTask(Device& device, const QString& title, const std::function<bool()>& change)
{
    // Each step runs only if those before it succeeded, so the text names the first that failed
    // and the window is left as it was then for the picture.
    const char* failed = !device.activate(kMainTitle)                                 ? "no library"
                         : !device.click(QStringLiteral("Open details for ") + title) ? "no row"
                         : !device.activate(kEditTitle)                               ? "no sheet"
                         : !change()                                                  ? "no change"
                         : !device.click(QStringLiteral("Save Changes"), QStringLiteral("push button")) ? "no save"
                         : !device.gone(kEditTitle)                                   ? "the sheet stays"
                                                                                      : nullptr;
    if (!failed)
        return {};
    device.desktop.screenshot(screenshotFolder() + QStringLiteral("/two-devices-") + device.name + QStringLiteral(".png"));
    return std::string(failed) + " (" + title.toStdString() + ")\n" + device.log();
}

// A click reaches the window in its own time, and keys pressed before it
// has moved the focus go to the control focused before (the sheet's first
// field): they wait for the field to have the focus, and are typed again
// until the field holds the text.
bool typeInto(Device& device, const QString& field, const QString& text)
{
    const auto focused = [&] {
        const auto state = device.field(field);
        return state && state->focused;
    };
    const auto holds = [&] {
        const auto state = device.field(field);
        return state && state->text == text;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!device.click(field, QStringLiteral("text")) || !waitUntil(focused, std::chrono::seconds(10)))
            continue;
        // Selecting everything first makes a repeated attempt replace what an earlier one left,
        // instead of adding to it.
        if (device.probe->pressKeys(QStringLiteral("ctrl+a")) && device.probe->typeText(text)
            && waitUntil(holds, std::chrono::seconds(10)))
            return true;
    }
    return false;
}

bool tick(Device& device, const QString& title, bool done)
{
    // The control is named after what it would do, so this finds it only while the row is in the
    // opposite state. Ticking a task already done fails once click() gives up.
    return device.activate(kMainTitle)
           && device.click(QStringLiteral("Mark ") + title + (done ? QStringLiteral(" done") : QStringLiteral(" incomplete")));
}

bool isDone(const Device& device, const QString& title)
{
    // Reads the store on disk, not the screen. A missing record or an unset value counts as not
    // done.
    const auto envelope = device.record(title);
    return envelope && envelope->record.done.value_or(false);
}

bool rowShowsDone(const Device& device, const QString& title, bool done)
{
    // The suffixes are the reverse of those in tick(): after "Mark Buy milk done" is clicked, the
    // row should offer "Mark Buy milk incomplete".
    return device.shows(QStringLiteral("Mark ") + title + (done ? QStringLiteral(" incomplete") : QStringLiteral(" done")));
}

} // namespace tt::test
