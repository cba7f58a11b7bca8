#pragma once

#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tt::shell {

// Where URLs opened by the desktop (a second start's arguments, a first
// start's own) go. Any local process can open a URL, so only the configured
// authentication callback (its scheme, host "auth") reaches authentication;
// everything else is ignored. Of several URLs only the first is used.
// Requests that arrive before the start-up load has restored the session
// wait for it.
class UrlRouter final : public QObject {
    Q_OBJECT
public:
    struct Routes {
        // A Google sign-in in progress takes its callback first; true when it did.
        std::function<bool(const Url&)> deliverToWebSignIn;
        // The model's sign-in callback (a mailed link, a password recovery).
        std::function<QCoro::Task<void>(Url)> handleCallback;
        // Shown after the model handled a callback.
        std::function<void()> showProfile;
    };

    UrlRouter(QString callbackScheme, Routes routes, QObject* parent = nullptr);

    // The start-up load is done; waiting URLs are handled now.
    void setReady();
    void open(std::vector<Url> urls);

    bool isAuthenticationCallback(const Url& url) const;

private:
    void route(Url url);

    QString callbackScheme_;
    Routes routes_;
    bool ready_ = false;
    std::optional<Url> waiting_;
};

} // namespace tt::shell
