// tacktrove-backend: the local stand-in for a hosted backend project, started
// by the application when no hosted project is configured.

#include "backend/local_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends are -1 until main() makes the pair. The handler writes to index 1 and the event loop
// watches index 0; they are global because a handler receives nothing but the signal number.
int signalPipe[2] = {-1, -1};

// Qt calls such as quit() are not allowed in signal context, so this only sends a byte with
// write(), and the notifier in main() turns it into a quit on the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tacktrove-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves TackTrove's accounts, records and change feed on 127.0.0.1 over a private PostgreSQL cluster. "
        "Confirmation and recovery links are written to standard output and to links.log."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data-dir"), QStringLiteral("The backend's folder (default: %1).")
                                                                        .arg(tt::backend::LocalBackend::defaultDataDirectory()),
                                        QStringLiteral("folder"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The port on 127.0.0.1 (0: any free one)."),
                                        QStringLiteral("port"));
    const QCommandLineOption confirmOption(QStringLiteral("require-email-confirmation"),
                                           QStringLiteral("New accounts must follow their confirmation link before signing in."));
    const QCommandLineOption lifetimeOption(QStringLiteral("access-token-lifetime"),
                                            QStringLiteral("Seconds an access token stays good (default 3600)."), QStringLiteral("seconds"));
    parser.addOptions({dataOption, portOption, confirmOption, lifetimeOption});
    // For --help or a bad option this prints a message and ends the process, so nothing below
    // runs.
    parser.process(app);

    tt::backend::LocalBackend::Options options;
    // Empty without --data-dir, as the default folder is only named in the help text.
    options.dataDirectory = parser.value(dataOption);
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        // toUInt() clears ok for text, a negative number or nothing. The range test keeps the cast
        // below from wrapping: 65536 would become 0, which asks for any free port.
        if (!ok || port > 65535) {
            std::fprintf(stderr, "tacktrove-backend: --port takes a number from 0 to 65535\n");
            return tt::backend::LocalBackend::kExitFailure;
        }
        options.port = quint16(port);
    }
    if (parser.isSet(confirmOption)) {
        options.requireEmailConfirmation = true;
    }
    if (parser.isSet(lifetimeOption)) {
        options.accessTokenLifetimeSeconds = parser.value(lifetimeOption).toLongLong();
    }

    // Made before the handlers are installed, so that none of them can run while the ends are
    // still -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return tt::backend::LocalBackend::kExitFailure;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    // The byte stays unread, so a signal that comes during start() still ends the loop once exec()
    // runs.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }

    tt::backend::LocalBackend backend(options);
    // exec() below returns the code given here, whereas the quit after a signal makes it return 0.
    QObject::connect(&backend, &tt::backend::LocalBackend::databaseStopped, &app,
                     [] { QCoreApplication::exit(tt::backend::LocalBackend::kExitDatabaseStopped); });
    try {
        backend.start();
    } catch (const tt::backend::StartError& error) {
        backend.reportStartFailure(QString::fromUtf8(error.what()));
        return error.exitCode;
    }
    const int code = QCoreApplication::exec();
    backend.stop();
    return code;
}
