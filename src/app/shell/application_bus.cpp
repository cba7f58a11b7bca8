/*
 * Receives requests from other processes on the session bus and passes them to the handlers given
 * at construction. A slot reads the startup token from the platform data, Open also reduces its
 * arguments to absolute URLs, and the handler is then posted with a zero timer, so the slot
 * returns before the work begins. Other processes can find the object by its well-known name once
 * registerOn has succeeded.
 */
#include "app/shell/application_bus.h"

#include "app/shell/shell_log.h"

#include <QDBusConnectionInterface>
#include <QTimer>

namespace tt::shell {

ApplicationBusService::ApplicationBusService(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers))
{
}

bool ApplicationBusService::registerOn(QDBusConnection bus, const ApplicationBusAddress& address)
{
    if (!bus.isConnected()) {
        qCWarning(lifecycleLog) << "No session bus: a second start cannot reach this instance.";
        return false;
    }
    // Exported before the name is taken, so that a caller who finds the name also finds the slots
    // behind it.
    if (!bus.registerObject(address.path, this, QDBusConnection::ExportAllSlots)) {
        qCWarning(lifecycleLog) << "Cannot export the application object on the session bus.";
        return false;
    }
    // A holder that stopped answering may still own the name: take it over.
    const auto reply = bus.interface()->registerService(address.service, QDBusConnectionInterface::ReplaceExistingService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply means the bus call itself failed; a valid one can still say that the name
    // was not obtained. Both count as failure.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        qCWarning(lifecycleLog) << "Cannot take the bus name" << address.service;
        return false;
    }
    return true;
}

std::vector<Url> ApplicationBusService::acceptedURLs(const QStringList& texts)
{
    std::vector<Url> accepted;
    for (const QString& text : texts) {
        const auto url = Url::parse(text.trimmed());
        if (url && url->isAbsolute())
            accepted.push_back(*url);
        else
            qCInfo(lifecycleLog) << "Ignoring a handed-over argument that is not a URL.";
    }
    return accepted;
}

QString ApplicationBusService::startupToken(const QVariantMap& platformData)
{
    // The first usable entry wins. An entry that is absent, empty or not a string is passed over,
    // so an empty activation-token beside a desktop-startup-id of "x" yields "x".
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
        const QVariant token = platformData.value(QLatin1String(key));
        if (token.typeId() == QMetaType::QString && !token.toString().isEmpty())
            return token.toString();
    }
    return QString();
}

void ApplicationBusService::Activate(const QVariantMap& platformData)
{
    const QString token = startupToken(platformData);
    QTimer::singleShot(0, this, [this, token] {
        if (handlers_.activate)
            handlers_.activate(token);
    });
}

void ApplicationBusService::Open(const QStringList& uris, const QVariantMap& platformData)
{
    std::vector<Url> urls = acceptedURLs(uris);
    const QString token = startupToken(platformData);
    if (urls.empty()) {
        // The user started the program; showing it is what they expect.
        Activate(platformData);
        return;
    }
    // With this object as the timer's context, a request still pending when the service is
    // destroyed is dropped.
    QTimer::singleShot(0, this, [this, urls = std::move(urls), token] {
        if (handlers_.open)
            handlers_.open(urls, token);
    });
}

void ApplicationBusService::ActivateAction(const QString& actionName, const QVariantList&, const QVariantMap& platformData)
{
    if (actionName == QLatin1String("capture")) {
        const QString token = startupToken(platformData);
        QTimer::singleShot(0, this, [this, token] {
            if (handlers_.capture)
                handlers_.capture(token);
        });
        return;
    }
    // An error reply needs a bus message to answer, so an unknown action called directly from C++
    // is ignored.
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("TackTrove has no action named \"%1\".").arg(actionName));
}

} // namespace tt::shell
