#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace tt {

// What the program knows of the service behind accounts before asking it:
// the local one starts beside the program and takes a moment (longer on the
// very first start, which creates its database). Account actions made
// meanwhile wait for it; this is what lets them say so.
class AccountServiceStatus {
public:
    virtual ~AccountServiceStatus() = default;
    // True while the service is being started and cannot answer yet.
    virtual bool isStarting() const = 0;
    // Why the last start failed, for the user; none while it starts or runs.
    virtual std::optional<QString> startFailure() const = 0;
    // Called each time a start ends in failure, with startFailure()'s text.
    virtual void setStartFailedHandler(std::function<void(QString)> handler) = 0;
    // Called each time the service answers again after it had stopped (it
    // was restarted). A service that is never restarted never calls it.
    virtual void setAnswersAgainHandler(std::function<void()> handler) { (void)handler; }
};

} // namespace tt
