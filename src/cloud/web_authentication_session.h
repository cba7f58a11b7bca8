#pragma once

// moc cannot read the standard library's concepts that the coroutine headers pull in.
#ifndef Q_MOC_RUN
#include "cloud/wakeup.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#endif

namespace tt {

// Opens a web address outside the application (the user's browser).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when nothing could open it.
    virtual bool openUrl(const Url& url) = 0;

protected:
    UrlOpener() = default;
    UrlOpener(const UrlOpener&) = default;
    UrlOpener& operator=(const UrlOpener&) = default;
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const Url& url) override;
};

// An external sign-in in the user's browser: opens the sign-in page and waits
// until the application receives a callback URL of the expected scheme
// (delivered by the application's URL-callback path), or until it is
// cancelled. One sign-in at a time: starting another cancels the earlier one.
class WebAuthenticationSession : public QObject {
    Q_OBJECT
public:
    explicit WebAuthenticationSession(std::shared_ptr<UrlOpener> opener, QObject* parent = nullptr);

    // The callback URL. Throws WebAuthenticationCancelled when cancelled or
    // when the page cannot be opened.
    QCoro::Task<Url> authenticate(Url url, QString callbackScheme);

    // Hands a callback URL to the waiting sign-in; false (and nothing
    // happens) when none waits or the scheme is not the one it waits for.
    bool deliverCallback(const Url& url);
    // Ends the waiting sign-in as cancelled, if any.
    void cancel();

    bool isWaiting() const { return waiting_; }

private:
    std::shared_ptr<UrlOpener> opener_;
    bool waiting_ = false;
    quint64 generation_ = 0;
    QString scheme_;
    std::optional<Url> result_;
    Wakeup settled_{this};
};

} // namespace tt
