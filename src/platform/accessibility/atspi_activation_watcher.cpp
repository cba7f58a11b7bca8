/*
 * Keeps track of the application that has the focus, as a process id and a name, from signals on
 * the accessibility bus. The constructor asks the session bus for that bus's address, and the
 * answer leads to listen(), which connects and subscribes. An activation signal passes through
 * onActivate() to describe(), whose two asynchronous replies together set current_ and emit the
 * change; onDeactivate() clears it again. generation_ ties replies to the activation they were
 * asked for, so late ones are dropped. lookUpCurrent() goes another way: while nothing is current,
 * it walks the bus with blocking calls and stores nothing.
 */
#include "platform/accessibility/atspi_activation_watcher.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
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

// Each call of a look-up waits this long at most: an application that
// hangs costs the capture no more.
constexpr int kLookUpTimeout = 300;
// AT-SPI's "active" state: the bit of the window that has the focus.
constexpr uint kStateActive = 1;

// D-Bus addresses an accessible object by two parts: the bus name of the application that owns it
// and the object's path inside that application.
struct Reference {
    QString service;
    QString path;
};

// An a(so) list of accessible objects.
std::vector<Reference> references(const QDBusMessage& reply)
{
    // An error reply, a time-out among them, or a reply of another shape gives an empty list, so
    // the callers' loops simply do not run.
    std::vector<Reference> result;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    const QVariant value = reply.arguments().constFirst();
    // QtDBus hands over a compound type it has no registered conversion for as a QDBusArgument,
    // which has to be unpacked by hand in the order of its signature.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return result;
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Reference reference;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> reference.service >> path;
        argument.endStructure();
        reference.path = path.path();
        result.push_back(std::move(reference));
    }
    argument.endArray();
    return result;
}

QDBusMessage accessibleCall(const Reference& target, const char* method)
{
    return QDBusMessage::createMethodCall(target.service, target.path, QStringLiteral("org.a11y.atspi.Accessible"),
                                          QString::fromLatin1(method));
}

// What is known of one application while its two answers come in.
struct Description {
    selection::RunningApplication application;
    // Counts the answers still to come. Each of the two calls lowers it once, whether it brought a
    // value or an error, so a failed call cannot hold the other back for good.
    int waiting = 2;
};

} // namespace

// The object's own address in the connection name keeps two watchers apart: connectToBus() with a
// name already in use would return the existing connection.
AtspiActivationWatcher::AtspiActivationWatcher(QDBusConnection sessionBus, QObject* parent)
    : ActiveApplicationWatcher(parent),
      connectionName_(QStringLiteral("tacktrove-accessibility-events-%1").arg(quintptr(this), 0, 16))
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Answered while the program goes on starting: until then, as where no
    // accessibility bus runs, the application in front is known only from
    // X11 windows.
    auto* answer = new QDBusPendingCallWatcher(sessionBus.asyncCall(ask, 3000), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCInfo(activationLog) << "No accessibility bus: the application in front is known only from X11 windows.";
            return;
        }
        listen(reply.arguments().constFirst().toString());
    });
}

AtspiActivationWatcher::~AtspiActivationWatcher()
{
    // bus_ is set only once listen() has connected. The copy has to go before the disconnect,
    // because QtDBus keeps a connection open while a QDBusConnection still refers to it.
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
    // Set only after the connection is known to stand. describe() relies on this and uses bus_
    // unchecked, as it is reached only from signals that arrive over this bus.
    bus_ = bus;
    // Any sender, any window: the registry tells the toolkits someone
    // listens, and only then do they announce their windows.
    bus.connect(QString(), QString(), kWindowEvents, QStringLiteral("Activate"), this, SLOT(onActivate(QDBusMessage)));
    bus.connect(QString(), QString(), kWindowEvents, QStringLiteral("Deactivate"), this,
                SLOT(onDeactivate(QDBusMessage)));
    // The registry takes the events by these names, while the signals for them arrive as the
    // members Activate and Deactivate of the window event interface.
    for (const char* event : {"window:activate", "window:deactivate"}) {
        QDBusMessage registration = QDBusMessage::createMethodCall(kRegistry, QStringLiteral("/org/a11y/atspi/registry"),
                                                                   kRegistry, QStringLiteral("RegisterEvent"));
        registration << QString::fromLatin1(event) << QStringList() << QString();
        bus.asyncCall(registration);
    }
    // Says that the bus is connected and the signals are subscribed to; the registry's answers to
    // the registrations are not waited for.
    watching_ = true;
}

void AtspiActivationWatcher::onActivate(const QDBusMessage& message)
{
    const QString sender = message.service();
    if (sender.isEmpty())
        return;
    // The sender is remembered at once, but current_ keeps the previous application until
    // describe() has its answers.
    currentSender_ = sender;
    // Two quick activations get, say, generations 7 and 8. Replies belonging to 7 then find
    // generation_ at 8 and change nothing, in whatever order they arrive.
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
    // Makes replies still under way for the lost window stale; otherwise they would bring the
    // application back as current.
    ++generation_;
    if (current_) {
        current_.reset();
        emit activeApplicationChanged(current_);
    }
}

void AtspiActivationWatcher::describe(const QString& sender, quint64 generation)
{
    auto description = std::make_shared<Description>();
    // Runs once for each reply: the first takes waiting from 2 to 1 and returns, the second
    // reaches 0 and may publish. The shared pointer keeps the description alive for both
    // callbacks.
    auto finish = [this, description, generation] {
        if (--description->waiting > 0 || generation != generation_)
            return;
        // Without a process id the application cannot be identified, so the last report stands. A
        // missing name does not prevent a report.
        if (description->application.processIdentifier <= 0)
            return;
        current_ = description->application;
        emit activeApplicationChanged(current_);
    };

    // The bus daemon answers this itself from what it knows of the connection, so it does not
    // depend on the application responding.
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
        // Properties.Get wraps its result in a variant, hence the two steps to the string. After
        // an error or an empty name localizedName stays as it was.
        const QDBusPendingReply<QDBusVariant> reply = *nameWatcher;
        if (!reply.isError()) {
            const QString applicationName = reply.value().variant().toString();
            if (!applicationName.isEmpty())
                description->application.localizedName = applicationName;
        }
        finish();
    });
}

// Walks from the registry's root to the applications, then to their windows, and returns the first
// window found active. An application that does not list its children in time yields an empty
// list, and the walk goes on. Time-outs apply to single calls, so the whole walk can take a
// multiple of one.
std::optional<selection::RunningApplication> AtspiActivationWatcher::lookUpCurrent() const
{
    if (current_ || !bus_)
        return current_;
    QDBusConnection bus = *bus_;
    const auto ownProcess = quint32(QCoreApplication::applicationPid());
    const Reference desktop{kRegistry, QStringLiteral("/org/a11y/atspi/accessible/root")};
    for (const Reference& application :
         references(bus.call(accessibleCall(desktop, "GetChildren"), QDBus::Block, kLookUpTimeout))) {
        QDBusMessage askProcess = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        askProcess << application.service;
        const QDBusMessage process = bus.call(askProcess, QDBus::Block, kLookUpTimeout);
        if (process.type() != QDBusMessage::ReplyMessage || process.arguments().isEmpty())
            continue;
        // toUInt() gives 0 for a value that is not a number, which the check below also turns
        // away.
        const quint32 pid = process.arguments().constFirst().toUInt();
        // Our own windows are not a source, and asking ourselves would
        // wait out the time-out.
        if (pid == 0 || pid == ownProcess)
            continue;
        for (const Reference& window :
             references(bus.call(accessibleCall(application, "GetChildren"), QDBus::Block, kLookUpTimeout))) {
            const QDBusMessage state = bus.call(accessibleCall(window, "GetState"), QDBus::Block, kLookUpTimeout);
            if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty())
                continue;
            // The states come as 32-bit words, with state n below 32 at bit n of the first. The
            // mask is 1u << 1 = 2, so a first word of 6 (binary 110) counts as active and 5
            // (binary 101) does not.
            const auto bits = qdbus_cast<QList<uint>>(state.arguments().constFirst());
            if (bits.isEmpty() || (bits.constFirst() & (1u << kStateActive)) == 0)
                continue;
            selection::RunningApplication found;
            found.processIdentifier = qint32(pid);
            QDBusMessage askName = QDBusMessage::createMethodCall(application.service, application.path,
                                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                  QStringLiteral("Get"));
            askName << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
            const QDBusMessage name = bus.call(askName, QDBus::Block, kLookUpTimeout);
            // The process id is enough for an answer; a name that fails to arrive only leaves
            // localizedName unset.
            if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty()) {
                const QString text = name.arguments().constFirst().value<QDBusVariant>().variant().toString();
                if (!text.isEmpty())
                    found.localizedName = text;
            }
            return found;
        }
    }
    return std::nullopt;
}

} // namespace tt::platform
