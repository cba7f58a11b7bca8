// Captures from real Thunderbird, as Debian ships it, on a private X screen
// (the test runs under tests/support/harness/on_private_screen.sh in a D-Bus
// session of its own). Its profile has one local folder whose mailbox file
// holds one or two messages, and no network. The message is opened as a person
// would, by a click in the message list; the capture is read as the
// shortcut reads it, from the window in front. Thunderbird names its window
// after the folder and its X class after the profile ("thunderbird-default",
// instance "Mail"): the capture is filed as mail, with the message's subject
// as its text when nothing is selected, else the selected words.
#include "core/async/monotonic_clock.h"
#include "core/models/capture.h"
#include "core/models/capture_preparation.h"
#include "core/selection/accessibility_selection_reader.h"
#include "core/selection/mail_message_lookup.h"
#include "core/services/system_uuid_provider.h"
#include "platform/accessibility/a11y_bus_status.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/platform_selection_reader.h"
#include "platform/x11/x11_desktop_platform.h"
#include "platform/x11/x11_frontmost_application.h"
#include "support/eventually.h"
#include "support/owned_process.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointF>
#include <QProcess>
#include <QRectF>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace tt::test {
namespace {

using namespace std::chrono_literals;

const QString kSubject = QStringLiteral("Quarterly figures for the board");
const QString kBody = QStringLiteral("Please send the revised quarterly figures before Friday.");

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One local folder and nothing that reaches the network: no account
// wizard, no start page, updates and reports off, every connection through
// a proxy that is not there. The folder opens at start.
const QByteArray kOneMessage = "From - Mon Dec 14 10:00:00 2026\n"
                               "From: Ada Lovelace <ada@example.org>\n"
                               "To: Tester <tester@example.org>\n"
                               "Subject: " + kSubject.toUtf8() + "\n"
                               "Date: Mon, 14 Dec 2026 10:00:00 +0000\n"
                               "Message-ID: <quarterly-1@example.org>\n"
                               "MIME-Version: 1.0\n"
                               "Content-Type: text/plain; charset=utf-8\n"
                               "\n" + kBody.toUtf8() + "\n"
                               "The board meets on Monday morning.\n\n";

const QString kOtherSubject = QStringLiteral("Lemon trees in the courtyard");
const QByteArray kTwoMessages = kOneMessage + "From - Mon Dec 14 11:00:00 2026\n"
                                              "From: Grace Hopper <grace@example.org>\n"
                                              "To: Tester <tester@example.org>\n"
                                              "Subject: " + kOtherSubject.toUtf8() + "\n"
                                              "Date: Mon, 14 Dec 2026 11:00:00 +0000\n"
                                              "Message-ID: <lemon-2@example.org>\n"
                                              "MIME-Version: 1.0\n"
                                              "Content-Type: text/plain; charset=utf-8\n"
                                              "\nThe lemon trees need watering twice a week.\n\n";

bool writeProfile(const QString& profile, const QByteArray& mailbox)
{
    const QByteArray prefs = R"(user_pref("mail.accountmanager.accounts", "account1");
user_pref("mail.accountmanager.localfoldersserver", "server1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.server.server1.type", "none");
user_pref("mail.server.server1.hostname", "Local Folders");
user_pref("mail.server.server1.name", "Local Folders");
user_pref("mail.server.server1.userName", "nobody");
user_pref("mail.server.server1.directory-rel", "[ProfD]Mail/Local Folders");
user_pref("mail.provider.suppress_dialog_on_startup", true);
user_pref("mail.shell.checkDefaultClient", false);
user_pref("mailnews.start_page.enabled", false);
user_pref("mail.rights.version", 1);
user_pref("app.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("extensions.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "");
user_pref("widget.use-xdg-desktop-portal.settings", 0);
user_pref("widget.use-xdg-desktop-portal.file-picker", 0);
user_pref("widget.use-xdg-desktop-portal.mime-handler", 0);
user_pref("widget.use-xdg-desktop-portal.open-uri", 0);
user_pref("widget.use-xdg-desktop-portal.location", 0);
)";
    const QByteArray session =
        R"({"ready":true,"windows":[{"type":"3pane","tabs":{"rev":0,"selectedIndex":0,"tabs":[{"mode":"mail3PaneTab",)"
        R"("state":{"folderPaneVisible":true,"messagePaneVisible":true,"firstTab":true,)"
        R"("folderURI":"mailbox://nobody@Local%20Folders/Inbox"}}]}}]})";
    return write(profile + QStringLiteral("/user.js"), prefs)
        && write(profile + QStringLiteral("/Mail/Local Folders/Inbox"), mailbox)
        && write(profile + QStringLiteral("/session.json"), session);
}

// The first element under `root`, breadth first, that `match` accepts.
ax::ElementRef find(const ax::ElementRef& root, const std::function<bool(const ax::ElementRef&)>& match)
{
    std::vector<ax::ElementRef> queue{root};
    for (std::size_t i = 0; i < queue.size() && i < 3000; ++i) {
        const ax::ElementRef element = queue[i];
        if (!element)
            continue;
        if (match(element))
            return element;
        const ax::Read children = element->attribute(QStringLiteral("AXChildren"));
        if (const auto* list = std::get_if<std::vector<ax::ElementRef>>(&children.value))
            queue.insert(queue.end(), list->begin(), list->end());
    }
    return nullptr;
}

QString stringOf(const ax::ElementRef& element, const QString& name)
{
    const ax::Read read = element->attribute(name);
    const auto* text = std::get_if<QString>(&read.value);
    return read.hasValue() && text ? *text : QString();
}

ax::ElementRef byDomIdentifier(const ax::ElementRef& root, const QString& id)
{
    return find(root, [&](const ax::ElementRef& e) { return stringOf(e, QStringLiteral("AXDOMIdentifier")) == id; });
}

std::optional<QRectF> screenRect(const ax::ElementRef& element)
{
    const ax::Read position = element->attribute(QStringLiteral("AXPosition"));
    const ax::Read size = element->attribute(QStringLiteral("AXSize"));
    const auto* p = std::get_if<QPointF>(&position.value);
    const auto* s = std::get_if<QSizeF>(&size.value);
    if (!position.hasValue() || !size.hasValue() || !p || !s)
        return std::nullopt;
    return QRectF(*p, *s);
}

// Where the first `word` of the body's text is on the screen.
std::optional<QRectF> wordOnScreen(const ax::ElementRef& body, const QString& word)
{
    const int at = int(stringOf(body, QStringLiteral("AXValue")).indexOf(word));
    if (at < 0)
        return std::nullopt;
    const ax::Read bounds = body->parameterizedAttribute(QStringLiteral("AXBoundsForRange"),
                                                         ax::OpaqueValue{QVariant(QPoint(at, at + int(word.size())))});
    const auto* rect = std::get_if<QRectF>(&bounds.value);
    return bounds.hasValue() && rect ? std::optional<QRectF>(*rect) : std::nullopt;
}

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool click(QPointF point, int times)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(qRound(point.x())), QString::number(qRound(point.y())),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
                    QStringLiteral("80"), QStringLiteral("1")});
}


// Real Thunderbird over a local folder holding `mailbox`, on the test's own
// accessibility bus with the desktop's switch on, its Inbox shown.
class MailThunderbird : public ::testing::Test {
protected:
    void startWith(const QByteArray& mailbox)
    {
        const QString thunderbird = QStandardPaths::findExecutable(QStringLiteral("thunderbird"));
        const QString busLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        ASSERT_FALSE(thunderbird.isEmpty() || !QFile::exists(busLauncher)
                     || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "thunderbird, at-spi2-core and xdotool come with scripts/install-deps.sh --tests";

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        // The desktop portal, started on demand on the test's bus, would outlive it.
        environment.insert(QStringLiteral("GTK_USE_PORTAL"), QStringLiteral("0"));
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        QDir().mkpath(root.filePath(QStringLiteral("home")));

        // The desktop's accessibility switch, on: what granting TackTrove
        // selection access does. One bus serves every case: this process
        // reads the first accessibility bus it met to its end.
        if (bus) {
            startThunderbird(thunderbird, mailbox);
            return;
        }
        bus = startOwned(busLauncher, {QStringLiteral("--launch-immediately")}, environment, true);
        QDBusConnection session = QDBusConnection::sessionBus();
        ASSERT_TRUE(session.isConnected());
        ASSERT_TRUE(eventually([&] { return session.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); },
                               10s));
        ASSERT_TRUE(platform::A11yBusStatus(session).setEnabled(true));
        tree = std::make_unique<platform::AtspiAccessibility>();
        startThunderbird(thunderbird, mailbox);
    }

    void startThunderbird(const QString& thunderbird, const QByteArray& mailbox)
    {
        const QString profile = root.filePath(QStringLiteral("profile"));
        ASSERT_TRUE(writeProfile(profile, mailbox));
        mail = startOwned(thunderbird, {QStringLiteral("--no-remote"), QStringLiteral("--profile"), profile,
                                                 QStringLiteral("-offline")},
                                       environment, true);
        ASSERT_EQ(mail->state(), QProcess::Running);
        pid = qint32(mail->processId());

        ASSERT_TRUE(eventually(
            [&] {
                const ax::ElementRef app = tree->applicationElement(pid);
                const ax::Read read = app ? app->attribute(QStringLiteral("AXMainWindow")) : ax::Read{};
                const auto* element = std::get_if<ax::ElementRef>(&read.value);
                window = read.hasValue() && element ? *element : nullptr;
                return window && stringOf(window, QStringLiteral("AXTitle")).startsWith(QStringLiteral("Inbox"));
            },
            120s))
            << "Thunderbird never showed its Inbox on the accessibility bus";
        window->setMessagingTimeout(2);
    }

    // Clicks as a person would, then waits until the window manager has
    // brought Thunderbird to the front, as a click does for a person: a
    // capture reads the application in front.
    ::testing::AssertionResult clickInFront(QPointF point, int times)
    {
        if (!click(point, times)) {
            return ::testing::AssertionFailure() << "xdotool could not click";
        }
        std::optional<selection::RunningApplication> front;
        if (eventually(
                [&] {
                    front = platform::X11FrontmostApplication().frontmostApplication();
                    return front && front->processIdentifier == pid;
                },
                30s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
            << "Thunderbird is not in front after a click; in front: "
            << (front ? QStringLiteral("%1 (process %2)")
                            .arg(front->localizedName.value_or(QStringLiteral("no name")))
                            .arg(front->processIdentifier)
                            .toStdString()
                      : std::string("no window"));
    }

    // The first row of the message list that names `subject`, on screen.
    std::optional<QRectF> rowOf(const QString& subject)
    {
        std::optional<QRectF> rect;
        eventually(
            [&] {
                const ax::ElementRef row = find(window, [&](const ax::ElementRef& e) {
                    return stringOf(e, QStringLiteral("AXDOMIdentifier")).startsWith(QStringLiteral("threadTree-row"))
                        && stringOf(e, QStringLiteral("AXTitle")).contains(subject) && e->isShowing() != false;
                });
                rect = row ? screenRect(row) : std::nullopt;
                return rect.has_value();
            },
            30s);
        return rect;
    }

    // The body of the message on screen whose text starts with `start`.
    ax::ElementRef shownBody(const QString& start)
    {
        ax::ElementRef body;
        eventually(
            [&] {
                body = find(window, [&](const ax::ElementRef& e) {
                    return stringOf(e, QStringLiteral("AXValue")).startsWith(start) && e->isShowing() != false;
                });
                return body != nullptr;
            },
            30s);
        return body;
    }

    static void TearDownTestSuite()
    {
        tree.reset();
        bus.reset();
    }

    QTemporaryDir root;
    static inline QProcessEnvironment environment;
    static inline OwnedProcess bus;
    OwnedProcess mail;
    qint32 pid = 0;
    // Made once the accessibility bus is up.
    static inline std::unique_ptr<platform::AtspiAccessibility> tree;
    ax::ElementRef window;
};

TEST_F(MailThunderbird, ACaptureIsFiledAsMailWithTheMessagesSubjectOrTheSelectedWords)
{
    startWith(kOneMessage);
    if (HasFatalFailure()) {
        return;
    }
    // The message is opened by a click on its row in the message list.
    ax::ElementRef row;
    ASSERT_TRUE(eventually([&] { return (row = byDomIdentifier(window, QStringLiteral("threadTree-row0"))) != nullptr; },
                           30s));
    const auto rowRect = screenRect(row);
    ASSERT_TRUE(rowRect);
    ASSERT_TRUE(clickInFront(rowRect->center(), 1));
    ax::ElementRef body;
    ASSERT_TRUE(eventually(
        [&] {
            body = find(window, [](const ax::ElementRef& e) {
                return stringOf(e, QStringLiteral("AXValue")).startsWith(QStringLiteral("Please send"));
            });
            return body != nullptr;
        },
        30s))
        << "the message did not open";
    // The window is still named after the folder, not the message.
    EXPECT_TRUE(stringOf(window, QStringLiteral("AXTitle")).startsWith(QStringLiteral("Inbox")));

    platform::X11DesktopPlatform desktop{platform::DesktopSession{}};
    SystemMonotonicClock clock;
    SystemUUIDProvider uuids;
    platform::PlatformSelectionReader reader(platform::SelectionDesktopParts::madeBy(desktop), clock, uuids);
    const auto capture = [&] {
        const SelectionOutcome outcome = runTask(reader.readSelection(std::nullopt, std::nullopt));
        return std::pair{outcome, CapturePreparation::prepare(outcome)};
    };

    // Nothing selected: the message's subject stands for it.
    {
        const auto [outcome, prepared] = capture();
        EXPECT_EQ(outcome.source().applicationName, QStringLiteral("Thunderbird"));
        EXPECT_EQ(outcome.source().bundleIdentifier, QString::fromUtf16(kThunderbirdBundleIdentifier));
        EXPECT_EQ(classify(prepared.draft.source), TaskSourceCategory::mail);
        ASSERT_TRUE(outcome.asSuccess()) << "no text from Thunderbird";
        EXPECT_EQ(prepared.draft.body, kSubject);
        EXPECT_EQ(prepared.draft.title, kSubject);
    }

    // A word of the body selected with a double click: the selection is the text.
    const QString word = QStringLiteral("quarterly");
    const auto wordRect = wordOnScreen(body, word);
    ASSERT_TRUE(wordRect) << "no bounds for the word";
    ASSERT_TRUE(clickInFront(wordRect->center(), 2));
    {
        // The double click's selection reaches the tree a moment after it.
        auto captured = capture();
        ASSERT_TRUE(eventually([&] { return (captured = capture()).second.draft.body == word; }, 15s))
            << captured.second.draft.body.toStdString();
        const auto& [outcome, prepared] = captured;
        EXPECT_EQ(classify(prepared.draft.source), TaskSourceCategory::mail);
        EXPECT_EQ(outcome.source().applicationName, QStringLiteral("Thunderbird"));
        EXPECT_TRUE(outcome.asSuccess());
    }
    const QString shots = QStringLiteral(TT_MAIL_SCREENSHOTS);
    QDir().mkpath(shots);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 shots + QStringLiteral("/thunderbird-message.png")});
}

// Two messages: the first opened in a tab of its own, then the Inbox's tab
// brought back and the second message shown there. The capture is the
// message in view, with its "mid:" link (Thunderbird opens it from that
// link), never the tab behind; words once selected in the body and clicked
// away are not captured again.
TEST_F(MailThunderbird, TheMessageInViewGivesItsSubjectAndLinkNeverATabBehindNorAnOldSelection)
{
    startWith(kTwoMessages);
    if (HasFatalFailure()) {
        return;
    }
    const auto behind = rowOf(kOtherSubject);
    ASSERT_TRUE(behind) << "no row for the message to open in a tab";
    // A double click opens the message in a tab of its own.
    ASSERT_TRUE(clickInFront(behind->center(), 2));
    ASSERT_TRUE(eventually(
        [&] {
            return find(window, [](const ax::ElementRef& e) {
                       return stringOf(e, QStringLiteral("AXRole")) == QLatin1String("AXPageTab")
                           && stringOf(e, QStringLiteral("AXTitle")) == kOtherSubject;
                   })
                != nullptr;
        },
        30s))
        << "the message did not open in a tab";
    ASSERT_TRUE(shownBody(QStringLiteral("The lemon trees")));
    // Back to the Inbox's tab, where the other message is shown.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Page_Up")}));
    const auto inView = rowOf(kSubject);
    ASSERT_TRUE(inView);
    ASSERT_TRUE(clickInFront(inView->center(), 1));
    const ax::ElementRef body = shownBody(QStringLiteral("Please send"));
    ASSERT_TRUE(body) << "the message did not show in the Inbox's tab";

    platform::X11DesktopPlatform desktop{platform::DesktopSession{}};
    SystemMonotonicClock clock;
    SystemUUIDProvider uuids;
    platform::PlatformSelectionReader reader(platform::SelectionDesktopParts::madeBy(desktop), clock, uuids);
    const auto capture = [&] { return runTask(reader.readSelectionTraced(std::nullopt, std::nullopt)); };
    const QString link = QStringLiteral("mid:quarterly-1@example.org");
    const auto linkOf = [](const TracedSelection& traced) {
        const auto& url = traced.outcome.source().sourceURL;
        return url ? url->text() : QString();
    };
    const auto textOf = [](const TracedSelection& traced) {
        return traced.outcome.asSuccess() ? traced.outcome.asSuccess()->text : QString();
    };

    TracedSelection traced = capture();
    EXPECT_EQ(textOf(traced), kSubject);
    EXPECT_EQ(linkOf(traced), link);
    EXPECT_EQ(traced.path, SelectionPath::mailMessage);

    // A word selected, then the selection clicked away inside the body:
    // Thunderbird keeps the primary selection, the message shows none.
    const QString word = QStringLiteral("revised");
    const auto wordRect = wordOnScreen(body, word);
    ASSERT_TRUE(wordRect) << "no bounds for the word";
    ASSERT_TRUE(clickInFront(wordRect->center(), 2));
    ASSERT_TRUE(eventually([&] { return textOf(traced = capture()) == word; }, 15s)) << textOf(traced).toStdString();
    EXPECT_EQ(linkOf(traced), link);
    EXPECT_EQ(traced.path, SelectionPath::accessibility);

    ASSERT_TRUE(clickInFront(wordRect->center() + QPointF(0, 40), 1));
    ASSERT_TRUE(eventually([&] { return textOf(traced = capture()) != word; }, 15s))
        << "the words clicked away were captured again";
    EXPECT_EQ(textOf(traced), kSubject);
    EXPECT_EQ(linkOf(traced), link);

    const QString shots = QStringLiteral(TT_MAIL_SCREENSHOTS);
    QDir().mkpath(shots);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 shots + QStringLiteral("/thunderbird-two-tabs.png")});
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        fprintf(stderr, "Runs on a private X screen: tests/support/harness/on_private_screen.sh\n");
        return 1;
    }
    tt::platform::AtspiAccessibility::prepareProcess();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
