#pragma once

#include "backend/context.h"
#include "backend/http_server.h"

#include <functional>
#include <map>
#include <vector>

namespace tt::backend {

// Slows password guessing down by account (its e-mail address) and by
// client address: a few failures are free, then every further failure makes
// the next attempt wait longer (the wait doubles up to a ceiling). An
// attempt at an account that waits is refused without looking at the
// password. Every caller of this loopback server shares one client
// address, so the address's table is everybody's: while it waits, an
// attempt is still let through to the password, and only a wrong one is
// refused, so that nobody's guesses at other accounts keep a user with the
// right password out. An attempt counts as a failure from the moment it is
// admitted, so that guesses sent all at once cannot slip in before the
// first of them failed. Entries are forgotten an hour after their last
// failure, and each table holds a bounded number.
class SignInThrottle {
public:
    struct Policy {
        int freeFailures;
        qint64 firstDelayMs;
        qint64 longestDelayMs;
    };
    // At most a minute: anyone can make an account wait by guessing at it.
    static constexpr Policy kAccountPolicy{5, 1000, 60 * 1000};
    // Every account tried from one address together.
    static constexpr Policy kAddressPolicy{20, 1000, 15 * 60 * 1000};
    static constexpr qint64 kForgetAfterMs = 60 * 60 * 1000;
    static constexpr std::size_t kEntryLimit = 10000;

    // `nowMs`: a monotonic clock in milliseconds.
    explicit SignInThrottle(std::function<qint64()> nowMs = {});

    // An admitted attempt, or the seconds to wait (at least 1) when refused.
    struct Admission {
        bool admitted = false;
        qint64 retryAfterSeconds = 0;
        // Admitted while the client address waits (`retryAfterSeconds`):
        // a wrong password is answered with that wait.
        bool rightPasswordOnly = false;
    };
    Admission admit(const QString& account, const QString& address);
    // The end of an admitted attempt. A success forgets the account's
    // failures; an attempt that never got to the password (the database was
    // not available) counts for nothing.
    enum class Outcome { failed, succeeded, abandoned };
    void finish(const QString& account, const QString& address, Outcome outcome);

    std::size_t entries() const { return accounts_.size() + addresses_.size(); }

private:
    struct Entry {
        int failures = 0;
        int pending = 0;
        qint64 blockedUntilMs = 0;
        qint64 lastFailureMs = 0;
    };
    using Table = std::map<QString, Entry>;

    static qint64 waitMs(const Entry& entry, const Policy& policy, qint64 now);
    static void settle(Table& table, const QString& key, const Policy& policy, Outcome outcome, qint64 now);
    static void makeRoom(Table& table, qint64 now);
    static bool forgettable(const Entry& entry, qint64 now);

    std::function<qint64()> nowMs_;
    Table accounts_;
    Table addresses_;
};

// Limits the recovery links mailed to one address: at most kLinks within
// kWindowMs, whether or not the address has an account, so that the answer
// tells nothing and nobody floods a user (or the links file) with links.
// A table full of recent names forgets the one whose last link is the
// oldest, so that no spray of made-up addresses keeps a real one out.
class LinkThrottle {
public:
    static constexpr int kLinks = 3;
    static constexpr qint64 kWindowMs = 15 * 60 * 1000;
    static constexpr std::size_t kEntryLimit = 10000;

    explicit LinkThrottle(std::function<qint64()> nowMs) : nowMs_(std::move(nowMs)) {}

    // 0 when a link may go to `address` now (and counts it), else the
    // seconds until one may.
    qint64 admit(const QString& address);

private:
    std::function<qint64()> nowMs_;
    std::map<QString, std::vector<qint64>> sent_;
};

// The part of the hosted authentication service the application uses:
// sign-up, password sign-in, refresh-token rotation, the PKCE code exchange,
// mailed links (written to the log, as there is no mail server), password
// recovery and change, sign-out, and an external-provider entry that answers
// that no provider is available.
class AuthService {
public:
    explicit AuthService(BackendContext* context, std::function<qint64()> nowMs = {});

    // Every path under /auth/v1/. The server listens on the loopback address
    // only, so a caller that names no address is this computer.
    QCoro::Task<HttpResponse> handle(HttpRequest request);
    QCoro::Task<HttpResponse> handle(HttpRequest request, QString clientAddress);

private:
    QCoro::Task<HttpResponse> signUp(HttpRequest request);
    QCoro::Task<HttpResponse> token(HttpRequest request, QString clientAddress);
    QCoro::Task<HttpResponse> passwordGrant(QJsonObject body, QString clientAddress);
    QCoro::Task<HttpResponse> refreshGrant(QJsonObject body);
    QCoro::Task<HttpResponse> pkceGrant(QJsonObject body);
    QCoro::Task<HttpResponse> verify(HttpRequest request);
    QCoro::Task<HttpResponse> recover(HttpRequest request);
    QCoro::Task<HttpResponse> user(HttpRequest request);
    QCoro::Task<HttpResponse> updateUser(HttpRequest request);
    QCoro::Task<HttpResponse> logout(HttpRequest request);
    HttpResponse authorize(const HttpRequest& request) const;

    // The redirect named by a request when it is one of the allowed ones,
    // else the first allowed one.
    QString allowedRedirect(const QString& requested) const;
    // The redirect named by a request, made again of the allowed address
    // it matches and the request's query, percent-encoded; nothing when it
    // matches none or its query cannot be carried.
    std::optional<QString> matchedRedirect(const QString& requested) const;
    QString linkFor(const QString& token, const QString& type, const QString& redirect) const;

    BackendContext* context_;
    SignInThrottle throttle_;
    LinkThrottle links_;
};

} // namespace tt::backend
