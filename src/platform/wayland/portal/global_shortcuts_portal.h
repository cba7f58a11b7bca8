#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tt::platform {

// One shortcut as the desktop's shortcut portal binds it: an id of ours, a
// description the desktop shows, and the trigger we would like
// ("CTRL+ALT+c"), which the desktop or the user may change.
struct PortalShortcut {
    QString id;
    QString description;
    QString preferredTrigger;
};

// What the session bus said when asked for the shortcut portal's version.
struct PortalAnswer {
    enum class Kind {
        // The portal answered with its interface's version.
        version,
        // No portal can be started on this bus (nothing provides the name),
        // though one may still be started by hand later.
        noService,
        // A portal answered without the global-shortcuts interface.
        noInterface,
        // Nothing answered in time, or the portal failed to start: one
        // being started by D-Bus activation may answer the next question.
        silent,
    };
    Kind kind = Kind::silent;
    uint version = 0;
    // The bus's words when there was no version, for the log.
    QString detail;
};

// The client side of the desktop's global-shortcuts portal: one session,
// shortcuts bound in it, a signal on every activation. Wayland desktops let
// no program watch other windows' keys; this is how a program asks the
// desktop to do it. Every call is asynchronous: the desktop may put up a
// dialog and wait for the user. Main thread only.
class GlobalShortcutsPortal final : public QObject {
    Q_OBJECT

public:
    explicit GlobalShortcutsPortal(QDBusConnection bus, QObject* parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Asks the portal's interface version without waiting for it: `answer`
    // runs once, from the event loop, after at most `timeout` milliseconds.
    // A portal started by D-Bus activation may take seconds; nothing runs
    // once `context` is gone.
    static void askVersion(QDBusConnection bus, QObject* context, int timeout, std::function<void(PortalAnswer)> answer);

    // Binds the shortcut, opening a session first when there is none. A
    // session binds once; binding another trigger closes the session and
    // opens a new one. The outcome arrives as bound() or refused().
    void bind(const PortalShortcut& shortcut);
    // Asks the desktop to show its own editor for our shortcuts; false when
    // the portal is too old to have one (its version, asked once when this
    // is made) or no session is bound yet.
    bool configure();
    // Ends the session: the desktop lets the shortcut go.
    void close();

    // The desktop binds `trigger` for the session's shortcut, whatever its
    // portal said (the keys found in its own shortcuts service): what
    // triggerDescription() names from now on.
    void takeTrigger(const QString& trigger);
    // The name of every session of ours, in every run.
    static QString sessionToken();

    bool isBound() const { return bound_; }
    // What the desktop says the trigger is ("Ctrl+Alt+C"), once bound.
    const QString& triggerDescription() const { return triggerDescription_; }

signals:
    void bound(const QString& triggerDescription);
    // A sentence for the user saying why the shortcut is not bound.
    void refused(const QString& reason);
    // `activationToken` lets the window the press opens take the focus;
    // empty when the desktop gave none.
    void activated(const QString& shortcutId, const QString& activationToken);

private slots:
    void onCreateSessionResponse(uint response, const QVariantMap& results);
    void onBindResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    // The request object the portal will answer on, subscribed before the
    // call so that a quick answer is not missed.
    QString expectRequest(const QString& token, const char* slot);
    void listenOn(const QString& request, const char* slot);
    void followRequest(const QString& expected, const QString& actual);
    void forgetRequest();
    void createSession();
    void sendBind();
    void fail(const QString& reason);
    // The trigger of our shortcut in a portal's answer, when it lists it.
    std::optional<QString> triggerIn(const QVariantMap& results) const;
    void accept(const QString& trigger);

    QDBusConnection bus_;
    std::optional<PortalShortcut> wanted_;
    QString sessionHandle_;
    QString sentTrigger_;
    QString pendingRequest_;
    const char* pendingSlot_ = nullptr;
    bool creating_ = false;
    bool bound_ = false;
    QString triggerDescription_;
    quint64 tokens_ = 0;
    std::optional<uint> version_;
};

} // namespace tt::platform
