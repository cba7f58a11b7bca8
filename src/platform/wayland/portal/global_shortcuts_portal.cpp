/*
 * Asks the desktop's portal, over D-Bus and without blocking, to bind one shortcut, and passes its
 * answers on as signals. bind() stores the wish in wanted_; createSession() then leads through
 * onCreateSessionResponse() to sendBind() and onBindResponse(), with the bind step skipped when
 * the session's answer already lists the shortcut. CreateSession and BindShortcuts deliver their
 * outcome as a Response signal on a request object, and pendingRequest_ holds the one being
 * listened to, so a step subscribes before it calls and forgets the request once answered. While
 * sessionHandle_ is set, portal signals that carry it become activated() and bound().
 */
#include "platform/wayland/portal/global_shortcuts_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(portalLog, "com.orlin.app.shortcut", QtInfoMsg)

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kSessionToken = QStringLiteral("TackTrove");

// One element of the a(sa{sv}) the portal takes and gives shortcuts as.
struct ShortcutEntry {
    QString id;
    // Goes out with description and preferred_trigger; comes back read for trigger_description.
    QVariantMap options;
};

} // namespace

// The macro specialises a Qt template at global scope, so the unnamed namespace is closed before
// it and opened again after.
Q_DECLARE_METATYPE(ShortcutEntry)

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const ShortcutEntry& entry)
{
    // The structure makes the pair one (sa{sv}) element; the reading operator must take the fields
    // in the same order.
    out.beginStructure();
    out << entry.id << entry.options;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ShortcutEntry& entry)
{
    in.beginStructure();
    in >> entry.id >> entry.options;
    in.endStructure();
    return in;
}

// Has to run before a list of entries is sent inside a QVariant: QtDBus finds the streaming
// operators through the registered type. The static makes repeated calls harmless.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        return true;
    }();
    (void)registered;
}

QList<ShortcutEntry> shortcutsFrom(const QVariant& value)
{
    // A nested D-Bus type arrives inside a QVariantMap still packed as a QDBusArgument. A missing
    // key gives an invalid QVariant, which ends here as an empty list.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return {};
    return qdbus_cast<QList<ShortcutEntry>>(argument);
}

QList<ShortcutEntry> entriesFor(const tt::platform::PortalShortcut& shortcut)
{
    return {{shortcut.id,
             {{QStringLiteral("description"), shortcut.description},
              {QStringLiteral("preferred_trigger"), shortcut.preferredTrigger}}}};
}

// Portal handles are object paths, but early portals sent the session's
// as a string.
QString handleFrom(const QVariant& value)
{
    // An absent value falls through to an empty string, which makes the opening of a session fail
    // and never matches the handle of an open one.
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

namespace tt::platform {

namespace {

QDBusMessage versionRequest()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    return get;
}

// Sorts the reply to versionRequest() into the kinds a caller can act on. A reply without
// arguments has no error name either, so it ends as silent.
PortalAnswer answerIn(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        bool ok = false;
        // Properties.Get wraps its value in a variant, hence the two steps of unwrapping. Anything
        // that does not convert to a number leaves ok false.
        const uint value = reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt(&ok);
        if (ok)
            return {PortalAnswer::Kind::version, value, {}};
        return {PortalAnswer::Kind::noInterface, 0, QStringLiteral("the version is not a number")};
    }
    const QString name = reply.errorName();
    const QString detail = name + QStringLiteral(": ") + reply.errorMessage();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return {PortalAnswer::Kind::noService, 0, detail};
    // GDBus answers a Get on an interface it does not export with
    // InvalidArgs; others say it by name.
    if (name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownProperty")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        return {PortalAnswer::Kind::noInterface, 0, detail};
    // No reply in time, a portal that failed to start or went away while
    // starting: the next question may find it up.
    return {PortalAnswer::Kind::silent, 0, detail};
}

} // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    registerTypes();
    // These subscriptions cannot name a session, so both handlers compare the handle in the
    // message with sessionHandle_.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(onShortcutsChanged(QDBusMessage)));
    // Asked once, without waiting: the answer is in long before a session
    // is bound and the desktop's editor may be offered.
    askVersion(bus_, this, 3000, [this](const PortalAnswer& answer) {
        // Any other kind leaves version_ empty, and configure() then returns false as it does for
        // an old portal.
        if (answer.kind == PortalAnswer::Kind::version)
            version_ = answer.version;
    });
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    close();
}

void GlobalShortcutsPortal::askVersion(QDBusConnection bus, QObject* context, int timeout,
                                       std::function<void(PortalAnswer)> answer)
{
    // The watcher is a child of the context, so it goes with it and the callback cannot run on a
    // destroyed object.
    auto* asked = new QDBusPendingCallWatcher(bus.asyncCall(versionRequest(), timeout), context);
    QObject::connect(asked, &QDBusPendingCallWatcher::finished, context,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* call) {
                         // deleteLater() waits for the event loop, so the watcher is still valid
                         // for the reply read next.
                         call->deleteLater();
                         answer(answerIn(call->reply()));
                     });
}

void GlobalShortcutsPortal::bind(const PortalShortcut& shortcut)
{
    // Compared before wanted_ is overwritten. When bound with "CTRL+ALT+c", asking for it again
    // only repeats bound(), while "CTRL+ALT+d" closes the session and opens another. A new
    // description alone is kept for the next session.
    const bool sameTrigger = wanted_ && wanted_->preferredTrigger == shortcut.preferredTrigger && wanted_->id == shortcut.id;
    wanted_ = shortcut;
    if (bound_ && sameTrigger) {
        emit bound(triggerDescription_);
        return;
    }
    if (creating_ || !pendingRequest_.isEmpty())
        return; // the answer in flight sends the newest wish
    // After a refused bind the handle is still set while bound_ is false, so a second try with the
    // same trigger also starts from a new session.
    if (!sessionHandle_.isEmpty()) {
        // A session binds once: another trigger needs a new session.
        close();
    }
    createSession();
}

bool GlobalShortcutsPortal::configure()
{
    if (sessionHandle_.isEmpty() || !bound_)
        return false;
    if (!version_ || *version_ < 2)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ConfigureShortcuts"));
    // The handle goes out as an object path even where it arrived as a string. True means only
    // that the call was sent; its reply is not watched.
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QString() << QVariantMap();
    bus_.asyncCall(call);
    return true;
}

void GlobalShortcutsPortal::close()
{
    // Unsubscribing first keeps a late Response from reaching a handler after the state is reset.
    // wanted_ stays, because accept() closes the session and then opens one for the newest wish.
    forgetRequest();
    if (!sessionHandle_.isEmpty()) {
        bus_.asyncCall(QDBusMessage::createMethodCall(kService, sessionHandle_, kSessionInterface, QStringLiteral("Close")));
        sessionHandle_.clear();
    }
    creating_ = false;
    bound_ = false;
    triggerDescription_.clear();
}

QString GlobalShortcutsPortal::expectRequest(const QString& token, const char* slot)
{
    // The portal builds the request path from the caller's bus name and token: ":1.42" with
    // "tacktrove1" becomes "/org/freedesktop/portal/desktop/request/1_42/tacktrove1".
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    listenOn(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token, slot);
    return pendingRequest_;
}

void GlobalShortcutsPortal::listenOn(const QString& request, const char* slot)
{
    forgetRequest();
    pendingRequest_ = request;
    // Only the pointer is kept, for the later disconnect, so the text must outlive the request;
    // the SLOT() literals passed in do.
    pendingSlot_ = slot;
    bus_.connect(kService, pendingRequest_, kRequestInterface, QStringLiteral("Response"), this, slot);
}

// Does nothing when the Response has already come or another request has taken over, since
// pendingRequest_ then differs from the expected path. pendingSlot_ is passed by value and so
// survives the forgetRequest() inside listenOn().
void GlobalShortcutsPortal::followRequest(const QString& expected, const QString& actual)
{
    // Portals before 0.9 answer on a path of their own choosing.
    if (pendingRequest_ == expected && actual != expected)
        listenOn(actual, pendingSlot_);
}

void GlobalShortcutsPortal::forgetRequest()
{
    if (pendingRequest_.isEmpty())
        return;
    // The disconnect must name the same path and slot as the connect, so both are cleared only
    // afterwards.
    bus_.disconnect(kService, pendingRequest_, kRequestInterface, QStringLiteral("Response"), this, pendingSlot_);
    pendingRequest_.clear();
    pendingSlot_ = nullptr;
}

void GlobalShortcutsPortal::createSession()
{
    // Until the answer comes, bind() only stores a newer wish instead of opening a second session.
    creating_ = true;
    // The counter gives each request its own path, so the watchers below can tell their request
    // from a later one.
    const QString token = QStringLiteral("tacktrove%1").arg(++tokens_);
    const QString expected = expectRequest(token, SLOT(onCreateSessionResponse(uint, QVariantMap)));
    // One session name for every session of every run: Plasma 5.27 files
    // the shortcut under a group named after it, shows that name to the
    // user, and restores the key stored there at the next start.
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), kSessionToken}};
    // Plasma 5.27 binds only what a session is opened with (its
    // BindShortcuts binds nothing and opens System Settings instead); the
    // portals after it take the shortcuts from BindShortcuts.
    if (wanted_) {
        // Remembered so that accept() can see whether the wish changed while the desktop was
        // answering.
        sentTrigger_ = wanted_->preferredTrigger;
        options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(entriesFor(*wanted_)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateSession"));
    call << options;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expected] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            // An error for a request that was closed or replaced in the meantime must not touch
            // the newer state.
            if (pendingRequest_ == expected) {
                // Cleared before fail(), because a slot run by refused() may call bind() at once,
                // and bind() holds back while creating_ or a pending request is set.
                forgetRequest();
                creating_ = false;
                fail(QStringLiteral("The desktop's shortcut service did not open a session: %1")
                         .arg(reply.error().message()));
            }
            return;
        }
        followRequest(expected, reply.value().path());
    });
}

void GlobalShortcutsPortal::onCreateSessionResponse(uint response, const QVariantMap& results)
{
    forgetRequest();
    creating_ = false;
    if (response != 0) {
        fail(QStringLiteral("The desktop did not open a shortcut session."));
        return;
    }
    sessionHandle_ = handleFrom(results.value(QStringLiteral("session_handle")));
    if (sessionHandle_.isEmpty()) {
        fail(QStringLiteral("The desktop did not open a shortcut session."));
        return;
    }
    // A desktop that bound the shortcut with the session says so here;
    // asking it again would only open its settings on every start.
    if (const auto trigger = triggerIn(results)) {
        accept(*trigger);
        return;
    }
    sendBind();
}

// No value means the portal did not list our shortcut; an empty string means it did, but without a
// key so far.
std::optional<QString> GlobalShortcutsPortal::triggerIn(const QVariantMap& results) const
{
    if (!wanted_)
        return std::nullopt;
    for (const ShortcutEntry& entry : shortcutsFrom(results.value(QStringLiteral("shortcuts")))) {
        if (entry.id == wanted_->id)
            return entry.options.value(QStringLiteral("trigger_description")).toString();
    }
    return std::nullopt;
}

void GlobalShortcutsPortal::accept(const QString& trigger)
{
    // If "CTRL+ALT+c" was sent and wanted_ now holds "CTRL+ALT+d", the answer is out of date and
    // no bound() is emitted for it. wanted_ is set here, as both callers got their trigger from
    // triggerIn().
    if (wanted_->preferredTrigger != sentTrigger_) {
        // The user chose another trigger while the desktop was asking.
        close();
        createSession();
        return;
    }
    // The state is set before the signal, so a slot that reads isBound() or triggerDescription()
    // sees the new values.
    bound_ = true;
    triggerDescription_ = trigger;
    qCInfo(portalLog).noquote() << "The desktop's shortcut portal answered for the capture shortcut:"
                                << (trigger.isEmpty() ? QStringLiteral("(no key yet)") : trigger);
    emit bound(trigger);
}

void GlobalShortcutsPortal::takeTrigger(const QString& trigger)
{
    // Changes the text without emitting bound(). Before a bind it is ignored, as accept() sets the
    // description itself.
    if (bound_)
        triggerDescription_ = trigger;
}

QString GlobalShortcutsPortal::sessionToken()
{
    return kSessionToken;
}

void GlobalShortcutsPortal::sendBind()
{
    if (!wanted_)
        return;
    // Taken again from wanted_, which may have changed since createSession(); the newest wish is
    // what gets bound.
    sentTrigger_ = wanted_->preferredTrigger;
    const QString token = QStringLiteral("tacktrove%1").arg(++tokens_);
    // creating_ is false by now, so the pending request set here is what makes bind() wait.
    const QString expected = expectRequest(token, SLOT(onBindResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariant::fromValue(entriesFor(*wanted_)) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expected] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (!reply.isError()) {
            followRequest(expected, reply.value().path());
            return;
        }
        if (pendingRequest_ != expected)
            return;
        forgetRequest();
        fail(QStringLiteral("The desktop refused the shortcut: %1").arg(reply.error().message()));
    });
}

void GlobalShortcutsPortal::onBindResponse(uint response, const QVariantMap& results)
{
    forgetRequest();
    if (response == 1) {
        fail(QStringLiteral("The shortcut was not bound: the desktop's dialog was closed without accepting it."));
        return;
    }
    if (response != 0) {
        fail(QStringLiteral("The desktop refused to bind the shortcut."));
        return;
    }
    // Response 0 alone is not enough: the answer must also list our id, or it counts as a refusal.
    const auto trigger = triggerIn(results);
    if (!trigger) {
        fail(QStringLiteral("The desktop refused to bind the shortcut."));
        return;
    }
    accept(*trigger);
}

void GlobalShortcutsPortal::onActivated(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    // Every session of every program hears the signal.
    if (arguments.size() < 2 || sessionHandle_.isEmpty() || handleFrom(arguments.at(0)) != sessionHandle_)
        return;
    // value(3) gives an invalid QVariant when the signal is shorter, which leaves the options and
    // the activation token empty.
    const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(3));
    emit activated(arguments.at(1).toString(), options.value(QStringLiteral("activation_token")).toString());
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || sessionHandle_.isEmpty() || handleFrom(arguments.at(0)) != sessionHandle_ || !wanted_)
        return;
    for (const ShortcutEntry& entry : shortcutsFrom(arguments.at(1))) {
        if (entry.id != wanted_->id)
            continue;
        // bound() can thus be emitted again for a shortcut already bound, with the new
        // description. When the list lacks our id, nothing changes and nothing is emitted.
        triggerDescription_ = entry.options.value(QStringLiteral("trigger_description")).toString();
        emit bound(triggerDescription_);
    }
}

void GlobalShortcutsPortal::fail(const QString& reason)
{
    qCWarning(portalLog).noquote() << "The capture shortcut is not bound:" << reason;
    // sessionHandle_ and wanted_ are left alone: an open session stays until the next bind() or
    // close() ends it.
    bound_ = false;
    triggerDescription_.clear();
    emit refused(reason);
}

} // namespace tt::platform
