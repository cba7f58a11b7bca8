#pragma once

#include "backend/database.h"
#include "backend/http_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace tt::backend {

// What the parts of the local backend share: its address and keys, its
// settings and the ways to its database.
struct BackendContext {
    QString publicURL; // "http://127.0.0.1:<port>"
    QString publishableKey;
    QByteArray tokenSecret;
    // A secret of this run, kept in backend.json (readable by the user
    // only): the health route proves it to whoever holds that file, so that
    // the application never takes another user's server on the recorded
    // port for its own backend.
    QByteArray runSecret;
    bool requireEmailConfirmation = false;
    qint64 accessTokenLifetimeSeconds = 3600;
    // Where mailed links and external sign-ins may send the browser; the
    // first is used when a request names none or another.
    QStringList redirectURLs;

    ConnectionPool* superuser = nullptr; // the authentication service's tables
    ConnectionPool* api = nullptr;       // logs in as "authenticator"
    QThreadPool* databaseThreads = nullptr;
    QThreadPool* hashingThreads = nullptr;

    // Writes a line for the user (standard output and the backend's log).
    std::function<void(const QString&)> announce;
    // Writes a line to the backend's log (and standard error).
    std::function<void(const QString&)> log;
    // Like `log`, for a line of a request without the key: summarised,
    // at most one line of each kind a second.
    std::function<void(const QString& kind, const QString& line)> logUnkeyed;
    // Writes a mailed link for the user: standard output and a file of its
    // own, which nothing a client without the key does can rotate away.
    std::function<void(const QString&)> announceLink;
};

inline void logUnkeyed(const BackendContext& context, const QString& kind, const QString& line)
{
    if (context.logUnkeyed) {
        context.logUnkeyed(kind, line);
    } else if (context.log) {
        context.log(line);
    }
}

inline void announceLink(const BackendContext& context, const QString& line)
{
    if (context.announceLink) {
        context.announceLink(line);
    } else if (context.announce) {
        context.announce(line);
    }
}

// Who a request speaks for.
struct Caller {
    enum class Role { anon, authenticated } role = Role::anon;
    QString userID;
    QString sessionID;
    QJsonObject claims;
};

// The caller named by a bearer token: the publishable key (or none) is the
// anonymous role; anything else must be a valid, unexpired access token of
// this backend. `problem` is set (and the caller unusable) otherwise.
struct CallerCheck {
    Caller caller;
    std::optional<QString> problem;
};
CallerCheck callerOf(const BackendContext& context, const QString& bearer);

// Whether `request` carries the project's publishable key in its "apikey"
// header, which every route but a browser's few asks for first.
bool carriesKey(const BackendContext& context, const HttpRequest& request);

// The most body an authentication route takes.
constexpr qsizetype kAuthBodyLimit = 64 * 1024;
// How the backend's server judges a request from its head alone: whether it
// carries the key, and how much body its route takes.
HeadVerdict checkHead(const BackendContext& context, const HttpRequest& head);

qint64 nowSeconds();

// What the health route answers to a client's `nonce`: HMAC-SHA256 of the
// nonce under the run's secret, in hexadecimal.
QString healthProof(const QByteArray& runSecret, const QString& nonce);

} // namespace tt::backend
