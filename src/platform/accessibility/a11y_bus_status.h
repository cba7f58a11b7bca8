#pragma once

#include "platform/accessibility/desktop_accessibility.h"

#include <QDBusConnection>
#include <QString>

namespace tt::platform {

// The "IsEnabled" property of org.a11y.Status, kept by the accessibility bus
// launcher (org.a11y.Bus at /org/a11y/bus on the session bus). The launcher
// is started on demand by the session bus; GNOME keeps the value in its
// settings, so it outlives the session. Calls block for at most the
// time-out; the launcher answers in about a millisecond.
class A11yBusStatus final : public DesktopAccessibility {
public:
    static constexpr int kDefaultTimeoutMs = 2000;

    explicit A11yBusStatus(QDBusConnection connection = QDBusConnection::sessionBus(),
                           QString service = QStringLiteral("org.a11y.Bus"), int timeoutMs = kDefaultTimeoutMs);

    std::optional<bool> isEnabled() const override;
    bool setEnabled(bool enabled) override;

private:
    QDBusConnection connection_;
    QString service_;
    int timeoutMs_;
};

} // namespace tt::platform
