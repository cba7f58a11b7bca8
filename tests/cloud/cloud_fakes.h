#pragma once

#include "cloud/session_storage.h"
#include "cloud/web_authentication_session.h"
#include "core/models/commercial_error.h"

#include <QTimer>
#include <functional>
#include <map>

namespace tt::test {

// Session items in memory; every operation can be made to fail.
class InMemorySessionStorage final : public SessionStorage {
public:
    std::map<QString, QByteArray> items;
    bool failing = false;
    // Only removals fail (a keyring that keeps its item); each try is counted.
    bool removalsFail = false;
    int removalAttempts = 0;

    QCoro::Task<void> store(QString key, QByteArray value) override
    {
        check();
        items[key] = value;
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> retrieve(QString key) override
    {
        check();
        const auto found = items.find(key);
        co_return found == items.end() ? std::nullopt : std::optional<QByteArray>(found->second);
    }
    QCoro::Task<void> remove(QString key) override
    {
        check();
        ++removalAttempts;
        if (removalsFail) {
            throw CommercialError::credentialStorageFailed(-25244);
        }
        items.erase(key);
        co_return;
    }

private:
    void check() const
    {
        if (failing) {
            throw CommercialError::credentialStorageFailed(-25308);
        }
    }
};

// Records what it was asked to open; `onOpen` may answer, e.g. by handing a
// callback to the waiting sign-in once the event loop runs again.
class RecordingUrlOpener final : public UrlOpener {
public:
    std::vector<Url> opened;
    bool succeeds = true;
    std::function<void(const Url&)> onOpen;

    bool openUrl(const Url& url) override
    {
        opened.push_back(url);
        if (onOpen) {
            QTimer::singleShot(0, [this, url] { onOpen(url); });
        }
        return succeeds;
    }
};

} // namespace tt::test
