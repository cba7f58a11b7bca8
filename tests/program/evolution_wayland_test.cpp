// Captures from real Evolution, as Debian ships it, on a Wayland desktop of
// its own (a headless sway) and on an X11 one (Xvfb with a window manager),
// read by selection-probe as the program reads them. Evolution's home holds one Maildir account with two messages and
// nothing that reaches the network. Evolution shows a message as a WebKitGTK
// page drawn by a process of its own; the words selected in it are the
// capture's text, the message's subject when none are.
#include "support/eventually.h"
#include "support/harness/private_desktop.h"
#include "support/machine_pace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace tt::test {
namespace {

using namespace std::chrono_literals;

const QString kSubject = QStringLiteral("Quarterly figures for the board");
const QString kOtherSubject = QStringLiteral("Lemon trees in the courtyard");
const QString kAccount = QStringLiteral("tt-maildir");

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray message(const QByteArray& from, const QString& subject, const QByteArray& date, const QByteArray& id,
                   const QByteArray& body)
{
    return "From: " + from + "\nTo: Tester <tester@example.org>\nSubject: " + subject.toUtf8() + "\nDate: " + date
        + "\nMessage-ID: <" + id + ">\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
}

bool writeDigests(const QString& maildir, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (!write(maildir + QStringLiteral("/cur/1765000000.%1.tt:2,S").arg(i),
                   message("Digest <digest@example.org>", QStringLiteral("Weekly digest %1").arg(i),
                           "Sun, 13 Dec 2026 09:00:00 +0000", "digest-" + n + "@example.org", "Digest " + n + ".")))
            return false;
    }
    return true;
}

// A Maildir account (its Inbox the folder itself) with an identity and a
// transport, so that Evolution asks for no account at its start. Beside the
// two messages the test reads, a year of weekly digests: a folder as people
// have them, whose message list is thousands of cells on the bus.
bool writeAccount(const QString& configHome, const QString& maildir)
{
    const QString sources = configHome + QStringLiteral("/evolution/sources/");
    const QByteArray account = "[Data Source]\nDisplayName=Test Mail\nEnabled=true\nParent=\n\n"
                               "[Mail Account]\nBackendName=maildir\nIdentityUid=tt-identity\nNeedsInitialSetup=false\n\n"
                               "[Maildir Backend]\nPath=" + maildir.toUtf8() + "\nFilterInbox=false\n\n"
                               "[Refresh]\nEnabled=false\n";
    const QByteArray identity = "[Data Source]\nDisplayName=tester@example.org\nEnabled=true\nParent=" + kAccount.toUtf8()
        + "\n\n[Mail Identity]\nAddress=tester@example.org\nName=Tester\n\n"
          "[Mail Submission]\nTransportUid=tt-transport\n";
    const QByteArray transport = "[Data Source]\nDisplayName=tester@example.org\nEnabled=true\nParent="
        + kAccount.toUtf8() + "\n\n[Mail Transport]\nBackendName=sendmail\n";
    return write(sources + kAccount + QStringLiteral(".source"), account)
        && write(sources + QStringLiteral("tt-identity.source"), identity)
        && write(sources + QStringLiteral("tt-transport.source"), transport) && QDir().mkpath(maildir + QStringLiteral("/new"))
        && QDir().mkpath(maildir + QStringLiteral("/tmp"))
        && write(maildir + QStringLiteral("/cur/1765800000.1.tt:2,S"),
                 message("Ada Lovelace <ada@example.org>", kSubject, "Mon, 14 Dec 2026 10:00:00 +0000",
                         "quarterly-1@example.org",
                         "Please send the revised quarterly figures before Friday.\n"
                         "The board meets on Monday morning."))
        && write(maildir + QStringLiteral("/cur/1765800001.2.tt:2,S"),
                 message("Grace Hopper <grace@example.org>", kOtherSubject, "Mon, 14 Dec 2026 11:00:00 +0000",
                         "lemon-2@example.org", "The lemon trees need watering twice a week."))
        && writeDigests(maildir, 300);
}

class EvolutionOnWayland : public ::testing::Test {
protected:
    virtual PrivateDesktop::Compositor compositor() const { return PrivateDesktop::Compositor::sway; }

    void SetUp() override
    {
        PrivateDesktop::Options options;
        options.compositor = compositor();
        QStringList missing = PrivateDesktop::missingPrograms(options);
        for (const QString& program :
             {QStringLiteral("evolution"), desktopIsWayland() ? QStringLiteral("grim") : QStringLiteral("xdotool")}) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                missing << program;
        }
        if (!missing.isEmpty()) {
            GTEST_SKIP() << missing.join(QStringLiteral(", ")).toStdString()
                         << " not installed (scripts/install-deps.sh --tests installs them)";
        }
        // Evolution's message view runs sandboxed in a user namespace of its
        // own; where the machine refuses those (inside a chroot, say) it
        // shows no message at all.
        QProcess sandbox;
        sandbox.start(QStringLiteral("unshare"),
                      {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("true")});
        if (!sandbox.waitForFinished(scaledMsecs(30s)) || sandbox.exitStatus() != QProcess::NormalExit
            || sandbox.exitCode() != 0)
            GTEST_SKIP() << "this machine refuses the user namespace Evolution's message view is sandboxed in";
        desktop = std::make_unique<PrivateDesktop>(options);
        ASSERT_TRUE(desktop->isRunning()) << desktop->failure().toStdString();
        ASSERT_TRUE(writeAccount(desktop->configHome(), desktop->home() + QStringLiteral("/Maildir")));

        // The desktop's accessibility switch is on before Evolution starts,
        // as granting the program selection access left it.
        ASSERT_EQ(desktop->run(QStringLiteral("gdbus"),
                               {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                                QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QStringLiteral("<true>")},
                               30s),
                  0);

        QProcessEnvironment environment = desktop->environment();
        if (desktopIsWayland()) {
            // WebKit's sandbox gives its page process the compositor's socket
            // as $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY: the socket is named inside
            // the runtime folder, as a session names it.
            const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
            ASSERT_TRUE(QFile::link(environment.value(QStringLiteral("WAYLAND_DISPLAY")),
                                    runtime + QStringLiteral("/wayland-evolution")));
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-evolution"));
        }
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        evolution.setProcessEnvironment(environment);
        evolution.setProcessChannelMode(QProcess::MergedChannels);
    }

    // Evolution with the Inbox's first message shown beside the list.
    void startEvolution()
    {
        log.clear();
        evolution.start(QStringLiteral("evolution"), {QStringLiteral("folder://%1/Inbox").arg(kAccount)});
        ASSERT_TRUE(evolution.waitForStarted());
        // Its accessible tree is asked for nothing before its window is on
        // screen with the folder: GTK's accessible windows fail on windows
        // not yet drawn.
        if (desktopIsWayland()) {
            ASSERT_TRUE(eventually([&] { return desktop->shownWindow(QStringLiteral("Inbox")).has_value(); }, 120s))
                << "Evolution never showed the Inbox: " << output().toStdString();
        }
        ASSERT_TRUE(eventually([&] { return drive({QStringLiteral("show-message"), kSubject}); }, 120s))
            << "Evolution never listed the Inbox's messages: " << output().toStdString();
        // The preview beside the list, tall enough for the whole message.
        ASSERT_TRUE(eventually([&] { return drive({QStringLiteral("vertical-view")}); }, 30s));
        ASSERT_TRUE(eventually([&] { return drive({QStringLiteral("shows"), QStringLiteral("Please send")}); }, 60s))
            << "the message's body never showed";
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::printf("Evolution %s:\n%s\n",
                        evolution.state() == QProcess::NotRunning
                            ? qPrintable(QStringLiteral("ended with %1").arg(evolution.exitCode()))
                            : "still running",
                        qPrintable(output().right(6000)));
        }
        if (evolution.state() != QProcess::NotRunning) {
            evolution.terminate();
            if (!evolution.waitForFinished(5000))
                evolution.kill();
            evolution.waitForFinished(3000);
        }
        desktop.reset();
    }

    QString output()
    {
        log += QString::fromLocal8Bit(evolution.readAll());
        return log;
    }

    bool drive(const QStringList& arguments) const
    {
        return desktop->run(QStringLiteral("/usr/bin/python3"),
                            QStringList{QStringLiteral(TT_EVOLUTION_DRIVER), QString::number(evolution.processId())}
                                + arguments,
                            60s)
            == 0;
    }

    bool desktopIsWayland() const { return compositor() != PrivateDesktop::Compositor::xvfb; }

    // What the driver printed, when it did what it was asked.
    std::optional<QString> driven(const QStringList& arguments) const
    {
        QProcess driver;
        driver.setProcessEnvironment(desktop->environment());
        driver.start(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral(TT_EVOLUTION_DRIVER), QString::number(evolution.processId())}
                         + arguments);
        if (!driver.waitForFinished(scaledMsecs(60s))) {
            driver.kill();
            driver.waitForFinished();
            return std::nullopt;
        }
        if (driver.exitStatus() != QProcess::NormalExit || driver.exitCode() != 0)
            return std::nullopt;
        return QString::fromLocal8Bit(driver.readAllStandardOutput()).trimmed();
    }

    // selection-probe's report on Evolution, read as a capture reads it.
    QString probe() const
    {
        QProcess reading;
        reading.setProcessEnvironment(desktop->environment());
        reading.start(QStringLiteral(TT_SELECTION_PROBE),
                      {QStringLiteral("--pid"), QString::number(evolution.processId())});
        if (!reading.waitForFinished(scaledMsecs(60s))) {
            reading.kill();
            reading.waitForFinished();
        }
        const QString report = QString::fromLocal8Bit(reading.readAllStandardOutput());
        std::printf("%s", qPrintable(report));
        return report;
    }

    // selection-probe's report once it reads the first message's subject,
    // or once Evolution has ended.
    QString readUntilSubjectOrEnd() const
    {
        QString report;
        eventually(
            [&] {
                return (report = probe()).contains(QStringLiteral("text: ") + kSubject)
                    || evolution.state() == QProcess::NotRunning;
            },
            60s);
        return report;
    }

    std::unique_ptr<PrivateDesktop> desktop;
    QProcess evolution;
    QString log;
};

TEST_F(EvolutionOnWayland, TheWordsSelectedInTheMessageElseItsSubject)
{
    // The message shown, nothing selected: its subject, from its header.
    startEvolution();
    if (HasFatalFailure())
        return;
    QString report = readUntilSubjectOrEnd();
    ASSERT_EQ(evolution.state(), QProcess::Running) << "Evolution ended as it was read";
    ASSERT_TRUE(report.contains(QStringLiteral("text: ") + kSubject)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("desktop accessibility: on"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("found by: mail message"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("application: Evolution (org.gnome.Evolution)"))) << report.toStdString();

    // Words selected in the body: the words.
    const QString words = QStringLiteral("revised quarterly figures");
    ASSERT_TRUE(eventually(
        [&] { return drive({QStringLiteral("select-words"), QStringLiteral("Please send"), words}); }, 30s));
    report = probe();
    EXPECT_TRUE(report.contains(QStringLiteral("text: ") + words)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("found by: accessibility"))) << report.toStdString();
    const QString shots = QStringLiteral(TT_WAYLAND_SCREENSHOT_FOLDER);
    QDir().mkpath(shots);
    desktop->screenshot(shots + QStringLiteral("/evolution-selected-words.png"));

    // Another message shown: its own subject, not the words of the one before.
    ASSERT_TRUE(drive({QStringLiteral("show-message"), kOtherSubject}));
    ASSERT_TRUE(eventually([&] { return (report = probe()).contains(QStringLiteral("text: ") + kOtherSubject); }, 60s))
        << report.toStdString();
    EXPECT_FALSE(report.contains(words)) << report.toStdString();
}

// Reading must never end the application read. Evolution is read at two
// starts, the second with what it kept of the first: a question once put
// to every element of its window ended it (a segmentation fault) at one
// start or the other each time.
TEST_F(EvolutionOnWayland, ReadsLeaveEvolutionRunningWhenItIsStartedAgain)
{
    for (int start = 1; start <= 2; ++start) {
        startEvolution();
        if (HasFatalFailure())
            return;
        const QString report = readUntilSubjectOrEnd();
        // Asked once more after the read, it still answers.
        const bool answers = drive({QStringLiteral("shows"), QStringLiteral("Please send")});
        ASSERT_EQ(evolution.state(), QProcess::Running)
            << "Evolution ended as it was read (start " << start << ", exit " << evolution.exitCode() << ")";
        EXPECT_TRUE(answers);
        EXPECT_TRUE(report.contains(QStringLiteral("text: ") + kSubject)) << report.toStdString();
        // Ended as the session ends it, keeping what it keeps for its next start.
        evolution.terminate();
        ASSERT_TRUE(evolution.waitForFinished(scaledMsecs(30s)));
    }
}

// On X11 Evolution keeps owning the primary selection with the words last
// selected in a message, after they were clicked away and after another
// message is shown; its message is read from its page on the accessible
// tree as on Wayland, and those words are never taken for a selection.
class EvolutionOnX11 : public EvolutionOnWayland {
protected:
    PrivateDesktop::Compositor compositor() const override { return PrivateDesktop::Compositor::xvfb; }

    // Drags the pointer over the words of the shown paragraph, as a person
    // selects them.
    bool dragOver(const QString& start, const QString& words) const
    {
        std::optional<QString> where;
        if (!eventually([&] { return (where = driven({QStringLiteral("words-at"), start, words})).has_value(); }, 30s))
            return false;
        const QStringList at = where->split(u' ');
        if (at.size() != 3)
            return false;
        // The pointer travels as a hand moves it: the page follows a drag
        // through the motions it sees.
        QStringList drag{QStringLiteral("mousemove"), at[0], at[2], QStringLiteral("mousedown"), QStringLiteral("1")};
        const int from = at[0].toInt();
        const int to = at[1].toInt();
        for (int step = 1; step <= 8; ++step) {
            drag << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
                 << QString::number(from + (to - from) * step / 8) << at[2];
        }
        drag << QStringLiteral("mouseup") << QStringLiteral("1");
        return desktop->xdotool(drag);
    }
};

TEST_F(EvolutionOnX11, TheShownMessageNotTheWordsItKeepsFromAnother)
{
    startEvolution();
    if (HasFatalFailure())
        return;
    QString report = readUntilSubjectOrEnd();
    ASSERT_EQ(evolution.state(), QProcess::Running) << "Evolution ended as it was read";
    ASSERT_TRUE(report.contains(QStringLiteral("text: ") + kSubject)) << report.toStdString();

    // Words dragged over: the words, which Evolution then owns as the
    // primary selection.
    ASSERT_TRUE(dragOver(QStringLiteral("Please send"), QStringLiteral("revised quarterly figures")));
    const QString line = QStringLiteral("text: ");
    QString selected;
    ASSERT_TRUE(eventually(
        [&] {
            report = probe();
            const qsizetype at = report.indexOf(line);
            selected = at < 0 ? QString() : report.mid(at + line.size()).section(u'\n', 0, 0);
            return !selected.isEmpty() && selected != kSubject && report.contains(QStringLiteral("owned by window"));
        },
        60s))
        << report.toStdString();
    EXPECT_TRUE(QStringLiteral("revised quarterly figures").contains(selected)) << selected.toStdString();

    // Another message shown: its subject, not the words Evolution still owns.
    ASSERT_TRUE(drive({QStringLiteral("show-message"), kOtherSubject}));
    ASSERT_TRUE(eventually([&] { return drive({QStringLiteral("shows"), QStringLiteral("The lemon trees")}); }, 60s));
    report = probe();
    EXPECT_TRUE(report.contains(line + kOtherSubject + u'\n')) << report.toStdString();
    EXPECT_FALSE(report.contains(line + selected + u'\n')) << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("found by: primary selection"))) << report.toStdString();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
