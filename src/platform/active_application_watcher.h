#pragma once

#include "core/selection/platform_services.h"

#include <QObject>
#include <optional>

namespace tt::platform {

// Follows which application the user has in front and reports each change,
// so that a capture started later still knows where the user was before
// TackTrove came forward. Main thread only.
class ActiveApplicationWatcher : public QObject {
    Q_OBJECT
public:
    ~ActiveApplicationWatcher() override = default;

    // False where the session shows the program nothing of other
    // applications' windows; such a watcher never reports anything.
    virtual bool isWatching() const = 0;
    // The application in front at the last change (or at start).
    virtual const std::optional<selection::RunningApplication>& current() const = 0;
    // The application in front as the desktop tells it when asked now, for
    // when no change was reported (one already in front at start, or one
    // whose first focus went unannounced). Blocking; by default the last
    // report.
    virtual std::optional<selection::RunningApplication> lookUpCurrent() const { return current(); }

signals:
    void activeApplicationChanged(const std::optional<tt::selection::RunningApplication>& application);

protected:
    explicit ActiveApplicationWatcher(QObject* parent = nullptr) : QObject(parent) {}
};

} // namespace tt::platform
