#pragma once

#include "platform/active_application_watcher.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <optional>

namespace tt::platform {

// Follows the application in front through the accessibility bus: every
// toolkit that speaks AT-SPI (GTK, Qt, Firefox, Chromium) announces
// "window:activate" when one of its windows gets the focus. On Wayland this
// is the only account of native windows a program can have; the display
// server tells nothing. The application is named by its process (from the
// bus) and its accessible name. Main thread only.
class AtspiActivationWatcher final : public ActiveApplicationWatcher {
    Q_OBJECT
public:
    // Asks the session bus for the accessibility bus and starts listening;
    // without one it never reports anything.
    explicit AtspiActivationWatcher(QDBusConnection sessionBus, QObject* parent = nullptr);
    ~AtspiActivationWatcher() override;

    bool isWatching() const override { return watching_; }
    const std::optional<selection::RunningApplication>& current() const override { return current_; }
    // Asks every application on the accessibility bus for a window in the
    // active state: toolkits announce a window's activation only while
    // someone listens, and GTK not at a window's first focus.
    std::optional<selection::RunningApplication> lookUpCurrent() const override;

private slots:
    void onActivate(const QDBusMessage& message);
    void onDeactivate(const QDBusMessage& message);

private:
    void listen(const QString& address);
    void describe(const QString& sender, quint64 generation);

    QString connectionName_;
    std::optional<QDBusConnection> bus_;
    bool watching_ = false;
    quint64 generation_ = 0;
    QString currentSender_;
    std::optional<selection::RunningApplication> current_;
};

} // namespace tt::platform
