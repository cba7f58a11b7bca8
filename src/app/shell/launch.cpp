#include "app/shell/launch.h"

#include "core/url/url.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <X11/Xlib.h>

namespace tt::shell {

LaunchArguments LaunchArguments::parse(int argc, const char* const* argv)
{
    LaunchArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const QString text = QString::fromLocal8Bit(argv[i]);
        if (text.startsWith(QLatin1Char('-')))
            continue; // the toolkit's own options
        const auto url = Url::parse(text);
        if (url && url->isAbsolute())
            arguments.urls.append(text);
    }
    arguments.startupToken = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    return arguments;
}

std::optional<QString> missingDisplay()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return std::nullopt;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return QStringLiteral("TackTrove needs an X display: this Wayland session has no XWayland (DISPLAY is not set).");
        return QStringLiteral("TackTrove needs an X display, and DISPLAY is not set.");
    }
    Display* connection = XOpenDisplay(display.constData());
    if (!connection)
        return QStringLiteral("TackTrove cannot open the X display \"%1\".").arg(QString::fromLocal8Bit(display));
    XCloseDisplay(connection);
    return std::nullopt;
}

void preferX11Platform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

void configureApplication(QApplication& application)
{
    QApplication::setOrganizationName(QStringLiteral("Orlin"));
    QApplication::setApplicationName(QStringLiteral("TackTrove"));
    QApplication::setDesktopFileName(QStringLiteral("com.orlin.app"));
    application.setQuitOnLastWindowClosed(false);
    // The brand colours are drawn for a light background.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    application.setPalette(application.style()->standardPalette());
}

} // namespace tt::shell
