#pragma once

#include "app/shell/instance_forwarding.h"
#include "core/url/url.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace tt::shell {

// The running instance's end of the session-bus channel: the desktop's
// org.freedesktop.Application interface, through which a second start
// hands over its URLs (Open), asks for the application (Activate) or for a
// capture (ActivateAction "capture", from `tacktrove --capture` or the
// desktop entry's "Trove It" action).
// Requests are checked here and handled on a later turn of the event loop,
// after the caller has its answer.
class ApplicationBusService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    struct Handlers {
        std::function<void(QString startupToken)> activate;
        // At least one URL, each absolute.
        std::function<void(std::vector<Url> urls, QString startupToken)> open;
        // The "capture" action: what the global shortcut does.
        std::function<void(QString startupToken)> capture;
    };

    explicit ApplicationBusService(Handlers handlers, QObject* parent = nullptr);

    // Exports the object and takes the name; false when the name could not
    // be taken (the program still runs, but a second start cannot reach it).
    bool registerOn(QDBusConnection bus, const ApplicationBusAddress& address);

    // The URLs of a request that are absolute URI references; the rest are
    // dropped (any local process may call).
    static std::vector<Url> acceptedURLs(const QStringList& texts);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    static QString startupToken(const QVariantMap& platformData);

    Handlers handlers_;
};

} // namespace tt::shell
