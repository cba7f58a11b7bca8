/*
 * Covers the steps around starting the program: reading the command line, checking for an X
 * display, setting up the QApplication and turning termination signals into an orderly exit.
 * Parsing, the display check and the platform choice work from arguments and the environment,
 * without an application object. The platform must be chosen before QApplication is constructed,
 * because Qt reads the variable then; the last two steps need the finished object.
 */
#include "app/shell/launch.h"

#include "app/brand/text_colors.h"
#include "app/widgets/keyboard_conventions.h"
#include "app/widgets/named_text_viewports.h"

#include "core/persistence/settings_user_defaults.h"
#include "core/url/url.h"
#include "platform/x11/x11_display.h"

#include <QApplication>
#include <QPalette>
#include <QSettings>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tt::shell {

LaunchArguments LaunchArguments::parse(int argc, const char* const* argv)
{
    LaunchArguments arguments;
    // Starts at 1 to skip the program's own name. "--capture" is tested before the dash rule,
    // which would otherwise swallow it.
    for (int i = 1; i < argc; ++i) {
        const QString text = QString::fromLocal8Bit(argv[i]);
        if (text == QLatin1String("--capture")) {
            arguments.capture = true;
            continue;
        }
        if (text.startsWith(QLatin1Char('-')))
            continue; // the toolkit's own options
        const auto url = Url::parse(text);
        if (url && url->isAbsolute())
            arguments.urls.append(text);
    }
    // Read unconditionally, with the Wayland variable preferred when both are set.
    arguments.startupToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (arguments.startupToken.isEmpty())
        arguments.startupToken = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    return arguments;
}

std::optional<QString> missingDisplay()
{
    // An unset platform is checked like "xcb", so the result is the same before or after
    // preferX11Platform(). A value such as "offscreen" needs no X display and passes at once.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return std::nullopt;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return QStringLiteral("TackTrove needs an X display: this Wayland session has no XWayland (DISPLAY is not set).");
        return QStringLiteral("TackTrove needs an X display, and DISPLAY is not set.");
    }
    if (!tt::platform::canOpenX11Display(display))
        return QStringLiteral("TackTrove cannot open the X display \"%1\".").arg(QString::fromLocal8Bit(display));
    return std::nullopt;
}

void preferX11Platform()
{
    // A platform the user or a test has already chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

void configureApplication(QApplication& application)
{
    // Both names come first because the default QSettings() below derives its file path from them.
    QApplication::setOrganizationName(QStringLiteral("Orlin"));
    QApplication::setApplicationName(QStringLiteral("TackTrove"));
    // Before anything writes a setting.
    makeSettingsFilePrivate(QSettings().fileName());
    QApplication::setDesktopFileName(QStringLiteral("com.orlin.app"));
    application.setQuitOnLastWindowClosed(false);
    // The brand colours are drawn for a light background.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Taken after setStyle(), so the colours are those of Fusion and not of the style it replaced.
    QPalette palette = application.style()->standardPalette();
    // The style's placeholders are its text at half strength, 4:1 on a
    // field; the brand's dimmed grey reads.
    palette.setColor(QPalette::PlaceholderText, TextColor::secondary());
    application.setPalette(palette);
    installKeyboardConventions(application);
    installNamedTextViewports();
}

namespace {

// The write end of the pair the signal handler wakes the event loop through.
int signalWriteEnd = -1;

// Runs in signal context, where most Qt and library calls are not allowed; write() is. The byte's
// value carries nothing, its arrival alone wakes the notifier.
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalWriteEnd, &byte, 1);
}

} // namespace

void quitOnTerminationSignals(QApplication& application)
{
    int pair[2];
    // If no pair can be made, the handlers are not installed and both signals keep their previous
    // behaviour.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return;
    // Set before the handlers are installed, so that a signal arriving at once finds a valid
    // descriptor.
    signalWriteEnd = pair[0];
    auto* notifier = new QSocketNotifier(pair[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [notifier] {
        char bytes[16];
        // Drains every waiting byte, so several signals lead to one exit. The socket is
        // non-blocking, so the loop ends when nothing is left instead of hanging.
        while (::read(int(notifier->socket()), bytes, sizeof bytes) > 0) {
        }
        // Not quit(): that asks the windows first, and one may refuse.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls that support it resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace tt::shell
