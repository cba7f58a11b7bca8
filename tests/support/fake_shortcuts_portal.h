#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace tt::test {

// The desktop's global-shortcuts portal as a test plays it, on the bus it
// is given: it opens sessions, binds what it is asked to (or refuses, as
// told), and lets the test press a bound shortcut. It may live on a thread
// of its own, so that the code under test can make blocking calls to it
// from the test's thread; what it records is read through copies.
class FakeShortcutsPortal final : public QDBusVirtualObject {
    Q_OBJECT

public:
    enum class BindAnswer {
        accept,       // bound, with `triggerDescription`
        cancel,       // the user closed the desktop's dialog
        fail,         // the portal's own refusal
        errorReply,   // a D-Bus error instead of a request
    };

    // How the desktop behind the portal takes shortcuts.
    enum class Flavour {
        // GNOME 48 and Plasma 6: BindShortcuts binds, CreateSession only
        // opens the session.
        bindShortcuts,
        // Plasma 5.27: CreateSession binds the shortcuts in its options and
        // lists them in its answer; BindShortcuts binds nothing, opens
        // System Settings and answers with an empty list.
        plasma527,
        // A backend installed beside the desktop's own (the KDE portal on
        // sway or GNOME): the interface is there, a session never opens.
        noSession,
    };

    struct Binding {
        QString session;
        QString id;
        QString description;
        QString preferredTrigger;
    };

    // Takes "org.freedesktop.portal.Desktop" on `bus`; isRunning() says
    // whether that worked.
    explicit FakeShortcutsPortal(QDBusConnection bus, uint version = 1);
    ~FakeShortcutsPortal() override;

    bool isRunning() const { return running_; }

    void setAnswer(BindAnswer answer);
    void setTriggerDescription(const QString& description);
    void setFlavour(Flavour flavour);

    std::vector<Binding> bindings() const;
    QStringList closedSessions() const;
    QStringList openSessions() const;
    int configureCalls() const;
    // How often the desktop's shortcut settings were opened for the caller
    // (Plasma 5.27's answer to BindShortcuts).
    int settingsOpened() const;

    // Sends Activated for the shortcut in `session`, as a key press would.
    void press(const QString& session, const QString& id, const QString& activationToken = {});

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void respond(const QString& request, uint response, const QVariantMap& results);

    mutable QMutex mutex_;
    BindAnswer answer_ = BindAnswer::accept;
    QString triggerDescription_ = QStringLiteral("Ctrl+Alt+C");
    QDBusConnection bus_;
    uint version_;
    bool running_ = false;
    std::vector<Binding> bindings_;
    QStringList sessions_;
    QStringList closed_;
    int configureCalls_ = 0;
    Flavour flavour_ = Flavour::bindShortcuts;
    int settingsOpened_ = 0;
};

} // namespace tt::test
