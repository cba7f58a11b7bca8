#include "platform/accessibility/atspi_activation_watcher.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <memory>

namespace tt::platform {

namespace {

Q_LOGGING_CATEGORY(activationLog, "com.orlin.app.accessibility", QtInfoMsg)

const QString kWindowEvents = QStringLiteral("org.a11y.atspi.Event.Window");
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");

// What is known of one application while its two answers come in.
struct Description {
    selection::RunningApplication application;
    int waiting = 2;
};

} // namespace

AtspiActivationWatcher::AtspiActivationWatcher(QDBusConnection sessionBus, QObject* parent)
    : ActiveApplicationWatcher(parent),
      connectionName_(QStringLiteral("tacktrove-accessibility-events-%1").arg(quintptr(this), 0, 16))
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Asked once at start, while nothing waits for it: the answer is quick
    // where the bus runs and a clear "no" where it does not.
    const QDBusMessage reply = sessionBus.call(ask, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(activationLog) << "No accessibility bus: the application in front is known only from X11 windows.";
        return;
    }
    listen(reply.arguments().constFirst().toString());
}

AtspiActivationWatcher::~AtspiActivationWatcher()
{
    if (bus_) {
        // The registry forgets a listener when its connection goes.
        bus_.reset();
        QDBusConnection::disconnectFromBus(connectionName_);
    }
}

void AtspiActivationWatcher::listen(const QString& address)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName_);
    if (!bus.isConnected()) {
        qCWarning(activationLog).noquote() << "The accessibility bus does not take a connection:"
                                           << bus.lastError().message();
        return;
    }
    bus_ = bus;
    // Any sender, any window: the registry tells the toolkits someone
    // listens, and only then do they announce their windows.
    bus.connect(QString(), QString(), kWindowEvents, QStringLiteral("Activate"), this, SLOT(onActivate(QDBusMessage)));
    bus.connect(QString(), QString(), kWindowEvents, QStringLiteral("Deactivate"), this,
                SLOT(onDeactivate(QDBusMessage)));
    for (const char* event : {"window:activate", "window:deactivate"}) {
        QDBusMessage registration = QDBusMessage::createMethodCall(kRegistry, QStringLiteral("/org/a11y/atspi/registry"),
                                                                   kRegistry, QStringLiteral("RegisterEvent"));
        registration << QString::fromLatin1(event) << QStringList() << QString();
        bus.asyncCall(registration);
    }
    watching_ = true;
}

void AtspiActivationWatcher::onActivate(const QDBusMessage& message)
{
    const QString sender = message.service();
    if (sender.isEmpty())
        return;
    currentSender_ = sender;
    describe(sender, ++generation_);
}

void AtspiActivationWatcher::onDeactivate(const QDBusMessage& message)
{
    // The application that had the focus lost it to something that does
    // not speak AT-SPI (an X11 window, the desktop's shell): nobody known
    // is in front until the next activation.
    if (message.service() != currentSender_ || currentSender_.isEmpty())
        return;
    currentSender_.clear();
    ++generation_;
    if (current_) {
        current_.reset();
        emit activeApplicationChanged(current_);
    }
}

void AtspiActivationWatcher::describe(const QString& sender, quint64 generation)
{
    auto description = std::make_shared<Description>();
    auto finish = [this, description, generation] {
        if (--description->waiting > 0 || generation != generation_)
            return;
        if (description->application.processIdentifier <= 0)
            return;
        current_ = description->application;
        emit activeApplicationChanged(current_);
    };

    QDBusMessage pid = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixProcessID"));
    pid << sender;
    auto* pidWatcher = new QDBusPendingCallWatcher(bus_->asyncCall(pid, 2000), this);
    connect(pidWatcher, &QDBusPendingCallWatcher::finished, this, [pidWatcher, description, finish] {
        pidWatcher->deleteLater();
        const QDBusPendingReply<uint> reply = *pidWatcher;
        if (!reply.isError())
            description->application.processIdentifier = qint32(reply.value());
        finish();
    });

    QDBusMessage name = QDBusMessage::createMethodCall(sender, QStringLiteral("/org/a11y/atspi/accessible/root"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    name << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
    auto* nameWatcher = new QDBusPendingCallWatcher(bus_->asyncCall(name, 2000), this);
    connect(nameWatcher, &QDBusPendingCallWatcher::finished, this, [nameWatcher, description, finish] {
        nameWatcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *nameWatcher;
        if (!reply.isError()) {
            const QString applicationName = reply.value().variant().toString();
            if (!applicationName.isEmpty())
                description->application.localizedName = applicationName;
        }
        finish();
    });
}

} // namespace tt::platform
