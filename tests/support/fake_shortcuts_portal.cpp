/*
 * Plays the portal's side of the global-shortcuts exchange on a real bus connection. One virtual
 * object serves the portal path and the paths below it, so calls to the portal and to its sessions
 * both end in handleMessage. A request is answered in two steps: the method reply names a request
 * path, then a Response signal on that path carries the outcome. A session has to be created
 * before shortcuts can be bound in it. The setters choose the outcome of later calls and the
 * getters return copies of what was recorded, with one mutex guarding both.
 */
#include "support/fake_shortcuts_portal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One shortcut as it travels on the bus, signature (sa{sv}). Both stream operators have to keep
// this field order.
struct FakeShortcutEntry {
    QString id;
    QVariantMap options;
};

} // namespace

// The macro specialises a Qt template and so has to stand at global scope; the unnamed namespace
// is closed and reopened around it.
Q_DECLARE_METATYPE(FakeShortcutEntry)

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const FakeShortcutEntry& entry)
{
    out.beginStructure();
    out << entry.id << entry.options;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, FakeShortcutEntry& entry)
{
    in.beginStructure();
    in >> entry.id >> entry.options;
    in.endStructure();
    return in;
}

// The path a portal answers a call on: the caller's unique name and the
// token it chose.
QString requestPath(const QDBusMessage& call, const QVariantMap& options, const char* kind)
{
    // On a received message service() is the sender's unique name. Object path elements allow no
    // colon or dot, so ":1.42" becomes "1_42"; with kind "request" and token "t1" the path ends in
    // /request/1_42/t1.
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QLatin1Char('/') + QLatin1String(kind) + QLatin1Char('/') + sender + QLatin1Char('/') +
           options.value(QStringLiteral("handle_token")).toString();
}

QVariantMap mapArgument(const QVariant& value)
{
    // A map inside a received message arrives as a QDBusArgument still to be demarshalled, which
    // qdbus_cast does. A missing argument gives an empty map.
    return qdbus_cast<QVariantMap>(value);
}

} // namespace

namespace {

// Binds what is wanted in `session` and answers it as the portal lists it.
QList<FakeShortcutEntry> bindEntries(std::vector<tt::test::FakeShortcutsPortal::Binding>& bindings, const QString& trigger,
                                     const QString& session, const QList<FakeShortcutEntry>& wanted)
{
    QList<FakeShortcutEntry> bound;
    for (const FakeShortcutEntry& entry : wanted) {
        // Keeps the trigger the caller preferred, while the answer below carries the one the test
        // configured, so the two may differ. Entries are appended without a check for duplicates:
        // binding an id twice records it twice. The caller holds the mutex.
        bindings.push_back({session, entry.id, entry.options.value(QStringLiteral("description")).toString(),
                             entry.options.value(QStringLiteral("preferred_trigger")).toString()});
        bound.append({entry.id,
                      {{QStringLiteral("description"), entry.options.value(QStringLiteral("description"))},
                       {QStringLiteral("trigger_description"), trigger}}});
    }
    return bound;
}

} // namespace

namespace tt::test {

FakeShortcutsPortal::FakeShortcutsPortal(QDBusConnection bus, uint version) : bus_(std::move(bus)), version_(version)
{
    // QtDBus can marshal neither the entry nor a list of them until both types are registered.
    qDBusRegisterMetaType<FakeShortcutEntry>();
    qDBusRegisterMetaType<QList<FakeShortcutEntry>>();
    // The object goes up before the name is claimed, so a client that sees the name already finds
    // something behind it. If either step fails, running_ stays false.
    running_ = bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath) &&
               bus_.registerService(kService);
}

FakeShortcutsPortal::~FakeShortcutsPortal()
{
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
}

QString FakeShortcutsPortal::introspect(const QString&) const
{
    return {};
}

void FakeShortcutsPortal::setAnswer(BindAnswer answer)
{
    QMutexLocker lock(&mutex_);
    answer_ = answer;
}

void FakeShortcutsPortal::setTriggerDescription(const QString& description)
{
    QMutexLocker lock(&mutex_);
    triggerDescription_ = description;
}

void FakeShortcutsPortal::setFlavour(Flavour flavour)
{
    QMutexLocker lock(&mutex_);
    flavour_ = flavour;
}

int FakeShortcutsPortal::settingsOpened() const
{
    QMutexLocker lock(&mutex_);
    return settingsOpened_;
}

std::vector<FakeShortcutsPortal::Binding> FakeShortcutsPortal::bindings() const
{
    QMutexLocker lock(&mutex_);
    // The copy is made before the lock is released, so the test can walk it while further calls
    // come in.
    return bindings_;
}

QStringList FakeShortcutsPortal::closedSessions() const
{
    QMutexLocker lock(&mutex_);
    return closed_;
}

QStringList FakeShortcutsPortal::openSessions() const
{
    QMutexLocker lock(&mutex_);
    return sessions_;
}

int FakeShortcutsPortal::configureCalls() const
{
    QMutexLocker lock(&mutex_);
    return configureCalls_;
}

bool FakeShortcutsPortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Held for the whole call, so a setter cannot change the outcome between the reply and its
    // Response. The mutex is not recursive: respond() and bindEntries() must not lock it again.
    QMutexLocker lock(&mutex_);
    const QList<QVariant> arguments = message.arguments();
    const QString member = message.member();
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") && member == QStringLiteral("Get")) {
        if (arguments.value(0).toString() == kInterface && arguments.value(1).toString() == QStringLiteral("version")) {
            // Get returns a variant, hence the QDBusVariant wrapper; a bare uint would change the
            // reply's signature.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version_))));
            return true;
        }
        return false;
    }
    // Close is sent to the session's own object, so the message path is the session handle.
    if (message.interface() == QStringLiteral("org.freedesktop.portal.Session") && member == QStringLiteral("Close")) {
        // Recorded even if the session is not open, so closing twice lists the path twice.
        // Bindings made in the session are kept.
        closed_ << message.path();
        sessions_.removeAll(message.path());
        connection.send(message.createReply());
        return true;
    }
    if (message.interface() != kInterface)
        return false;

    if (member == QStringLiteral("CreateSession")) {
        const QVariantMap options = mapArgument(arguments.value(0));
        const QString request = requestPath(message, options, "request");
        // The session's token comes under a key of its own; moving it to handle_token lets
        // requestPath() build the session path as well.
        QVariantMap sessionOptions{{QStringLiteral("handle_token"), options.value(QStringLiteral("session_handle_token"))}};
        const QString session = requestPath(message, sessionOptions, "session");
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // No session is recorded here, so a later BindShortcuts on this path gets the error reply.
        if (flavour_ == Flavour::noSession) {
            respond(request, 2, {});
            return true;
        }
        sessions_ << session;
        QVariantMap results{{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(session))}};
        if (flavour_ == Flavour::plasma527) {
            // As Plasma 5.27 answers: the handle as a string, the shortcuts
            // of the options bound and listed.
            results.insert(QStringLiteral("session_handle"), session);
            // Without a shortcuts option this list is empty. The configured BindAnswer plays no
            // part here; it is read only by BindShortcuts.
            const auto wanted = qdbus_cast<QList<FakeShortcutEntry>>(options.value(QStringLiteral("shortcuts")));
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bindEntries(bindings_, triggerDescription_, session, wanted)));
        }
        respond(request, 0, results);
        return true;
    }
    if (member == QStringLiteral("BindShortcuts")) {
        const QString session = arguments.value(0).value<QDBusObjectPath>().path();
        const auto wanted = qdbus_cast<QList<FakeShortcutEntry>>(arguments.value(1));
        // Argument 2, the parent window, is not used.
        const QVariantMap options = mapArgument(arguments.value(3));
        // A session never opened, or already closed, is refused like a configured errorReply. No
        // request path is handed out, so no Response follows.
        if (answer_ == BindAnswer::errorReply || !sessions_.contains(session)) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                     QStringLiteral("Binding shortcuts is not allowed here")));
            return true;
        }
        const QString request = requestPath(message, options, "request");
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // Response codes are 0 for success, 1 for cancelled by the user and 2 for ended in another
        // way. Neither refusal touches the bindings.
        if (answer_ == BindAnswer::cancel) {
            respond(request, 1, {});
            return true;
        }
        if (answer_ == BindAnswer::fail) {
            respond(request, 2, {});
            return true;
        }
        // Reached only when the answer is accept, so settingsOpened_ does not count cancelled or
        // failed calls.
        if (flavour_ == Flavour::plasma527) {
            ++settingsOpened_;
            respond(request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(QList<FakeShortcutEntry>{})}});
            return true;
        }
        respond(request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bindEntries(bindings_, triggerDescription_, session, wanted))}});
        return true;
    }
    if (member == QStringLiteral("ConfigureShortcuts")) {
        ++configureCalls_;
        connection.send(message.createReply());
        return true;
    }
    return false;
}


void FakeShortcutsPortal::respond(const QString& request, uint response, const QVariantMap& results)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    // The code has to stay a uint: the signal's signature is ua{sv}.
    signal << response << results;
    bus_.send(signal);
}

// Neither the session nor the id is checked against what was bound, so a test can also send an
// activation the caller does not expect. No guarded state is read, hence no lock.
void FakeShortcutsPortal::press(const QString& session, const QString& id, const QString& activationToken)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Activated"));
    QVariantMap options;
    if (!activationToken.isEmpty())
        options.insert(QStringLiteral("activation_token"), activationToken);
    // The wrapped path and the qulonglong give the signature osta{sv}; a plain string or int would
    // change it. The timestamp is a fixed value.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << options;
    bus_.send(signal);
}

} // namespace tt::test
