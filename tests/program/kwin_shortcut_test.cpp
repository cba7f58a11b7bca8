// The real program on KDE Plasma's own components as Debian 12 ships them
// (KWin 5.27 with its global shortcuts, the real desktop portal with its
// KDE backend), over the life of a session: a portal that the bus starts
// only seconds after the program asked for it, as at a session's first
// second on a loaded machine; a changed shortcut and a restart; a run
// killed outright; and the script KWin loads for the program, which no
// other user may replace. Screenshots are kept in the build folder.
#include "program/wayland_program_test.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tt::test {
namespace {

PrivateDesktop::Options slowPortalPlasma()
{
    PrivateDesktop::Options options = withTheKdePortal(PrivateDesktop::Compositor::kwin);
    // Longer than the program's first question waits for an answer.
    options.portalStartSeconds = 8;
    return options;
}

class PlasmaSession : public PlasmaProgramTest {
protected:
    void SetUp() override { setUpPlasma(slowPortalPlasma()); }

    static bool portalUp()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
};

using PlasmaShortcut = PlasmaSession;
using PlasmaScript = PlasmaSession;

// Started before the desktop portal is up (the bus starts it seconds later),
// the program keeps asking, and binds the shortcut once it answers.
TEST_F(PlasmaShortcut, startedBeforeThePortalIsUpItBindsTheShortcutOnceThePortalAnswers)
{
    ASSERT_FALSE(portalUp()) << "the first test of its desktop: the portal is not started yet";
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(waitUntil([&] { return app->log().contains(QStringLiteral("has not answered yet")); }))
        << "the first question finds no portal yet\n" << app->log().toStdString();
    ASSERT_TRUE(boundTo(*app, QStringLiteral("Ctrl+Alt+C"))) << app->log().toStdString();

    {
        const QString text = QStringLiteral("Call the plumber about the boiler");
        GtkSelectionWindow source(desktop(), QStringLiteral("wayland"), QStringLiteral("House"), QStringLiteral("House"),
                                  text, text.size());
        ASSERT_TRUE(source.waitUntilReady()) << source.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return source.isActive(); })) << source.output().toStdString();
        ASSERT_TRUE(pressUntilPanelShows()) << "Ctrl+Alt+C over a native window opens the panel\n"
                                            << app->log().toStdString();
        ASSERT_TRUE(desktop().pressKeys(QStringLiteral("Escape")));
        EXPECT_TRUE(waitUntil([&] { return !probe->isShown(kPanelTitle); }));
    }

    // What the settings show at a first start.
    ASSERT_TRUE(openShortcutSettings(*app));
    keepScreenshot(kSettingsTitle, QStringLiteral("settings-shortcut-plasma-first-start.png"));
}

// A shortcut changed in the settings is the one Plasma binds, now and after
// a restart, under the one group of shortcuts Plasma shows the user.
TEST_F(PlasmaShortcut, aChangedShortcutIsTheOneThePortalBindsAfterARestart)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(boundTo(*app, QStringLiteral("Ctrl+Alt+C"))) << app->log().toStdString();
    ASSERT_TRUE(openShortcutSettings(*app));
    ASSERT_TRUE(applyCtrlAltX());
    ASSERT_TRUE(waitUntil([&] { return savedShortcut().value(QStringLiteral("keyCode")).toInt() == 7; }))
        << app->log().toStdString();
    ASSERT_TRUE(boundTo(*app, QStringLiteral("Ctrl+Alt+X"))) << app->log().toStdString();
    std::printf("the changed key was %s\n", app->log().contains(QStringLiteral("KDE's global shortcuts took"))
                                                ? "handed to KDE's global shortcuts: the portal kept the old one"
                                                : "bound by the portal itself");
    keepScreenshot(kSettingsTitle, QStringLiteral("settings-shortcut-plasma-changed.png"));
    app->stop();

    auto again = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(boundTo(*again, QStringLiteral("Ctrl+Alt+X"))) << again->log().toStdString();
    EXPECT_FALSE(again->log().contains(QStringLiteral("The desktop bound the capture shortcut: Ctrl+Alt+C")))
        << again->log().toStdString();
    ASSERT_TRUE(openShortcutSettings(*again));
    keepScreenshot(kSettingsTitle, QStringLiteral("settings-shortcut-plasma-after-restart.png"));

    // One group of ours in Plasma's shortcuts, named as the user knows it.
    const QString file = desktop().kwinConfigHome() + QStringLiteral("/kglobalshortcutsrc");
    QStringList groups;
    QString capture;
    EXPECT_TRUE(waitUntil([&] {
        QFile config(file);
        if (!config.open(QIODevice::ReadOnly))
            return false;
        groups.clear();
        QString group;
        for (const QString& line : QString::fromUtf8(config.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('['))) {
                group = line;
                if (line.contains(QStringLiteral("tacktrove"), Qt::CaseInsensitive))
                    groups << line;
            } else if (group == QStringLiteral("[TackTrove]") && line.startsWith(QStringLiteral("capture="))) {
                capture = line;
            }
        }
        return groups == QStringList{QStringLiteral("[TackTrove]")} && capture.startsWith(QStringLiteral("capture=Ctrl+Alt+X,"));
    })) << groups.join(QLatin1Char(' ')).toStdString() << " " << capture.toStdString();
}

// The user gives the shortcut other keys in Plasma's own settings, which
// hand them to KDE's global shortcuts as this does, while the program runs:
// they become the program's shortcut, saved, in the settings' editor, and
// the keys Plasma binds at the next start.
TEST_F(PlasmaShortcut, keysChosenInPlasmasSettingsAreTheProgramsShortcutNowAndAfterARestart)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    // Whatever keys an earlier test left to Plasma.
    ASSERT_TRUE(boundTo(*app, QString())) << app->log().toStdString();

    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                      QStringLiteral("org.kde.KGlobalAccel"),
                                                      QStringLiteral("setForeignShortcut"));
    const QStringList action{QStringLiteral("TackTrove"), QStringLiteral("capture"), QStringLiteral("TackTrove"),
                             QStringLiteral("Trove It")};
    // Meta+Ctrl+K in the codes of Qt 5, which KDE's service speaks.
    set << action << QVariant::fromValue(QList<int>{0x10000000 | 0x04000000 | 0x4B});
    qDBusRegisterMetaType<QList<int>>();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(set, QDBus::Block, 10000);
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    const auto savedIsSuperCtrlK = [&] {
        const QJsonObject shortcut = savedShortcut();
        return shortcut.value(QStringLiteral("keyCode")).toInt() == 40 && shortcut.value(QStringLiteral("command")).toBool()
               && shortcut.value(QStringLiteral("control")).toBool() && !shortcut.value(QStringLiteral("option")).toBool();
    };
    // Plasma tells the running program of the change.
    EXPECT_TRUE(waitUntil(savedIsSuperCtrlK, std::chrono::seconds(60))) << QJsonDocument(savedShortcut()).toJson().toStdString()
                                              << app->log().toStdString();
    app->stop();

    auto again = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(boundTo(*again, QStringLiteral("Meta+Ctrl+K"))) << again->log().toStdString();
    EXPECT_TRUE(waitUntil(savedIsSuperCtrlK, std::chrono::seconds(60))) << QJsonDocument(savedShortcut()).toJson().toStdString()
                                              << again->log().toStdString();
    ASSERT_TRUE(openShortcutSettings(*again));
    keepScreenshot(kSettingsTitle, QStringLiteral("settings-shortcut-plasma-chosen-in-plasma.png"));
}

// The folder the program's temporary files go to, as the shared temporary
// folder is to every user: KWin, running as another user here, may enter it.
class OwnTemporaryFolder {
public:
    OwnTemporaryFolder()
    {
        QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                                  | QFile::ExeOther);
    }
    QString path() const { return folder_.path(); }
    std::pair<QString, QString> variable() const { return {QStringLiteral("TMPDIR"), folder_.path()}; }

private:
    QTemporaryDir folder_;
};

// Every copy of the program's KWin script under `folders`, by path, with
// what it holds: each run's names its own connection to the session bus.
QMap<QString, QByteArray> scriptsWithContents(const QStringList& folders)
{
    QMap<QString, QByteArray> found;
    for (const QString& folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.js")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            if (const QByteArray contents = file.readAll(); contents.contains("com.orlin.app.WindowFocus"))
                found.insert(path, contents);
        }
    }
    return found;
}

QStringList scriptsUnder(const QStringList& folders) { return scriptsWithContents(folders).keys(); }

bool scriptLoaded()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"),
                                                       QStringLiteral("isScriptLoaded"));
    call << QStringLiteral("tacktrove-window-focus");
    const QDBusReply<bool> loaded = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return loaded.isValid() && loaded.value();
}

// A run killed outright leaves its script loaded in KWin and its file where
// it was: the next start unloads it and removes the file, and a clean quit
// leaves nothing behind.
TEST_F(PlasmaScript, aScriptLeftByAKilledRunIsUnloadedAndRemovedAtTheNextStart)
{
    OwnTemporaryFolder temporary;
    const QStringList folders{temporary.path(), home.path()};
    auto app = startSignedIn({temporary.variable()});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(waitUntil([&] { return scriptLoaded() && scriptsUnder(folders).size() == 1; }))
        << scriptsUnder(folders).join(QLatin1Char(' ')).toStdString() << app->log().toStdString();
    // Where KWin runs as this user the next run writes its script under the
    // same name, so the run's own script is told by what it holds.
    const QList<QByteArray> left = scriptsWithContents(folders).values();
    ASSERT_EQ(::kill(pid_t(app->processId()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }));
    EXPECT_TRUE(scriptLoaded()) << "KWin keeps a killed run's script";

    auto again = startSignedIn({temporary.variable()});
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(waitUntil([&] {
        const QList<QByteArray> now = scriptsWithContents(folders).values();
        return scriptLoaded() && now.size() == 1 && !left.contains(now.constFirst());
    })) << "one script, this run's: " << scriptsUnder(folders).join(QLatin1Char(' ')).toStdString()
        << again->log().toStdString();
    EXPECT_TRUE(again->log().contains(QStringLiteral("KWin reports the window in front"))) << again->log().toStdString();
    again->stop();
    EXPECT_TRUE(waitUntil([&] { return !scriptLoaded(); }));
    EXPECT_EQ(scriptsUnder(folders), QStringList{});
}

// Another user's pipes and links under the names the script once had in the
// shared temporary folder (the program's process id in them) neither stop
// the program nor make it write where they point.
TEST_F(PlasmaScript, pipesAndLinksUnderTheScriptsOldNameDoNothing)
{
    OwnTemporaryFolder temporary;
    const QString victim = temporary.path() + QStringLiteral("/victim.js");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("// untouched\n");
    }
    QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    ASSERT_TRUE(lastPid.open(QIODevice::ReadOnly));
    const qint64 next = lastPid.readAll().trimmed().toLongLong() + 1;
    for (qint64 pid = next; pid < next + 3000; ++pid) {
        const QByteArray planted =
            QFile::encodeName(temporary.path() + QStringLiteral("/tacktrove-window-focus-%1.js").arg(pid));
        if (pid % 2 == 0)
            ASSERT_EQ(::mkfifo(planted.constData(), 0666), 0);
        else
            ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), planted.constData()), 0);
    }

    auto app = startSignedIn({temporary.variable()});
    ASSERT_FALSE(HasFailure()) << "a pipe under the old name keeps the start waiting";
    ASSERT_GE(app->processId(), next);
    ASSERT_LT(app->processId(), next + 3000) << "the program's id is among the planted names";
    EXPECT_TRUE(waitUntil([&] { return app->log().contains(QStringLiteral("KWin reports the window in front")); }))
        << app->log().toStdString();
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("// untouched\n"));
    app->stop();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    return tt::test::runOnSharedDesktop(argc, argv, tt::test::slowPortalPlasma(), [] {
        return tt::test::PrivateDesktop::missingPrograms(tt::test::slowPortalPlasma());
    });
}
