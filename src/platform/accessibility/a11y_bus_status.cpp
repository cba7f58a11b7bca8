/*
 * Reads and writes one boolean D-Bus property with blocking Get and Set calls; no value is kept
 * between calls, so each read asks the service again.
 */
#include "platform/accessibility/a11y_bus_status.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace tt::platform {

namespace {

const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kIsEnabled = QStringLiteral("IsEnabled");

} // namespace

A11yBusStatus::A11yBusStatus(QDBusConnection connection, QString service, int timeoutMs)
    : connection_(std::move(connection)), service_(std::move(service)), timeoutMs_(timeoutMs)
{
}

std::optional<bool> A11yBusStatus::isEnabled() const
{
    if (!connection_.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(service_, kPath, kProperties, QStringLiteral("Get"));
    get << kStatus << kIsEnabled;
    const QDBusMessage reply = connection_.call(get, QDBus::Block, timeoutMs_);
    // An error reply, a time-out included, gives nothing rather than false, so callers can tell
    // "unknown" from "off".
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    // An argument that is not a variant becomes an empty QDBusVariant here, which the type check
    // below turns away.
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.metaType().id() != QMetaType::Bool) {
        return std::nullopt;
    }
    return value.toBool();
}

bool A11yBusStatus::setEnabled(bool enabled)
{
    if (!connection_.isConnected()) {
        return false;
    }
    QDBusMessage set = QDBusMessage::createMethodCall(service_, kPath, kProperties, QStringLiteral("Set"));
    // Set takes its value as a D-Bus variant; a bare bool would go out with the signature "ssb"
    // instead of "ssv".
    set << kStatus << kIsEnabled << QVariant::fromValue(QDBusVariant(enabled));
    const QDBusMessage reply = connection_.call(set, QDBus::Block, timeoutMs_);
    // True means the service accepted the call; the value is not read back.
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace tt::platform
