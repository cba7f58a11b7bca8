/*
 * Plays the account service in memory: the constructor registers handlers on the fake HTTP server,
 * and these read and change the users, tokens, codes and mailbox. Tokens and codes hold only a
 * user id, so a request is resolved in two steps, from token or code to id and from id to user.
 * Sign-up and recovery put a link with a code in the mailbox, and the token endpoint later trades
 * that code for a session if the verifier matches. Addresses are normalized both when stored and
 * when looked up, so case and outer spaces never matter.
 */
#include "account_backend.h"

#include <QCryptographicHash>
#include <QJsonObject>

namespace tt::test {

namespace {

// Stored and searched addresses both pass through here; " Ada " and "ada" give the same key.
QString lowered(const QString& email)
{
    return email.trimmed().toLower();
}

// The S256 challenge of PKCE: the 32 bytes of the SHA-256 hash become 43 characters of URL-safe
// Base64 once the padding is dropped. A different alphabet, or padding left on, would make every
// comparison with the client's challenge fail.
QString challengeOf(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QJsonObject userJson(const AccountBackend::User& user)
{
    return FakeBackend::userJson(user.id.toString(QUuid::WithoutBraces), user.email);
}

// Serves both an unknown address and a wrong password, so the client cannot tell the two apart.
FakeHttpResponse invalidCredentials()
{
    return FakeHttpResponse::error(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
}

} // namespace

// The handlers capture this, so the object must stay at its address while the server can still
// call them. They read confirmationRequired and deletionFails when a request arrives, so a test
// may switch them after construction.
AccountBackend::AccountBackend(QString callbackURL) : callbackURL_(std::move(callbackURL))
{
    http_.on("POST", QStringLiteral("/auth/v1/signup"), [this](const FakeHttpRequest& request) {
        const QJsonObject body = request.json();
        const QString email = lowered(body.value(QStringLiteral("email")).toString());
        if (userByEmail(email))
            return FakeHttpResponse::error(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        User& user = addUser(email, body.value(QStringLiteral("password")).toString());
        if (!confirmationRequired)
            return session(user);
        // addUser creates confirmed accounts, so the flag is taken back here. The reference points
        // into users_, which makes the change stick.
        user.confirmed = false;
        // The mail carries the whole link, because newCode returns the callback URL with the code
        // appended. No session is issued until that code is exchanged.
        mailbox_.push_back({email,
                            newCode(user, body.value(QStringLiteral("code_challenge")).toString(), Mail::Kind::confirmation),
                            Mail::Kind::confirmation});
        return FakeHttpResponse::json(200, userJson(user));
    });

    http_.on("POST", QStringLiteral("/auth/v1/token"), [this](const FakeHttpRequest& request) {
        const QString grant = request.queryValue(QStringLiteral("grant_type"));
        const QJsonObject body = request.json();
        if (grant == QLatin1String("password")) {
            User* user = userByEmail(body.value(QStringLiteral("email")).toString());
            if (!user || user->password != body.value(QStringLiteral("password")).toString())
                return invalidCredentials();
            // Checked after the password, so a wrong password on an unconfirmed account still gets
            // the invalid credentials answer.
            if (!user->confirmed)
                return FakeHttpResponse::error(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
            return session(*user);
        }
        if (grant == QLatin1String("refresh_token")) {
            const auto found = refreshTokens_.find(body.value(QStringLiteral("refresh_token")).toString());
            if (found == refreshTokens_.end() || !users_.contains(found->second))
                return FakeHttpResponse::error(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token"));
            // The id is copied before the erase, which invalidates the iterator. A refresh token
            // works once; session then issues a new pair.
            const QUuid id = found->second;
            refreshTokens_.erase(found);
            return session(users_.at(id));
        }
        if (grant == QLatin1String("pkce")) {
            const auto found = codes_.find(body.value(QStringLiteral("auth_code")).toString());
            // The order of the tests matters: the end check guards both uses of found, and the
            // user check keeps the at() below from throwing, since deleting an account leaves its
            // codes in the map.
            if (found == codes_.end() || !users_.contains(found->second.user)
                || challengeOf(body.value(QStringLiteral("code_verifier")).toString()) != found->second.challenge)
                return FakeHttpResponse::error(400, QStringLiteral("bad_code_verifier"), QStringLiteral("Invalid code"));
            // Looked up before the code is erased, because the id lives in that entry. The
            // reference itself belongs to users_ and survives the erase.
            User& user = users_.at(found->second.user);
            codes_.erase(found);
            // Using a mailed link proves access to the mailbox, so a recovery link confirms the
            // account just as a confirmation link does.
            user.confirmed = true;
            return session(user);
        }
        return FakeHttpResponse::error(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unsupported grant"));
    });

    http_.on("GET", QStringLiteral("/auth/v1/user"), [this](const FakeHttpRequest& request) {
        if (User* user = userByToken(request))
            return FakeHttpResponse::json(200, userJson(*user));
        return FakeHttpResponse::error(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
    });

    http_.on("PUT", QStringLiteral("/auth/v1/user"), [this](const FakeHttpRequest& request) {
        User* user = userByToken(request);
        if (!user)
            return FakeHttpResponse::error(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
        // Tokens already issued are left alone, so the caller stays signed in after the change.
        user->password = request.json().value(QStringLiteral("password")).toString();
        return FakeHttpResponse::json(200, userJson(*user));
    });

    http_.on("POST", QStringLiteral("/auth/v1/recover"), [this](const FakeHttpRequest& request) {
        const QJsonObject body = request.json();
        // Like the hosted service, the answer never tells whether the
        // address has an account.
        if (User* user = userByEmail(body.value(QStringLiteral("email")).toString()))
            mailbox_.push_back({user->email,
                                newCode(*user, body.value(QStringLiteral("code_challenge")).toString(), Mail::Kind::recovery),
                                Mail::Kind::recovery});
        return FakeHttpResponse::json(200, QJsonObject{});
    });

    http_.on("POST", QStringLiteral("/auth/v1/logout"), [this](const FakeHttpRequest& request) {
        if (User* user = userByToken(request)) {
            const QUuid id = user->id;
            // Ends all sessions of the user, not just the one that sent the request. An unknown
            // token changes nothing and still gets the 204 below.
            std::erase_if(accessTokens_, [id](const auto& entry) { return entry.second == id; });
            std::erase_if(refreshTokens_, [id](const auto& entry) { return entry.second == id; });
        }
        return FakeHttpResponse{204, {}};
    });

    http_.on("POST", QStringLiteral("/rest/v1/rpc/delete_orlin_account"), [this](const FakeHttpRequest& request) {
        User* user = userByToken(request);
        if (!user)
            return FakeHttpResponse::error(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
        // Tested before anything is erased, so a failed deletion leaves the account and its
        // sessions intact.
        if (deletionFails)
            return FakeHttpResponse::error(500, QStringLiteral("unexpected_failure"), QStringLiteral("Database error"));
        // A copy, because erasing the user leaves the pointer dangling while the id is still
        // needed for both token maps.
        const QUuid id = user->id;
        users_.erase(id);
        std::erase_if(accessTokens_, [id](const auto& entry) { return entry.second == id; });
        std::erase_if(refreshTokens_, [id](const auto& entry) { return entry.second == id; });
        return FakeHttpResponse{204, {}};
    });
}

AccountBackend::User& AccountBackend::addUser(const QString& email, const QString& password)
{
    User user;
    // Ids are predictable: the counter is padded with zeros to 12 digits, so the first user's id
    // ends in 000000000001.
    user.id = QUuid(QStringLiteral("0A000000-0000-4000-8000-%1").arg(nextUser_++, 12, 10, QLatin1Char('0')));
    user.email = lowered(email);
    user.password = password;
    user.confirmed = true;
    // Returns the stored element, not the local. References into a std::map stay valid while
    // others are inserted, until this user is erased.
    return users_[user.id] = user;
}

// Returns a copy, so a test holds a snapshot that later requests do not change.
std::optional<AccountBackend::User> AccountBackend::user(const QString& email) const
{
    for (const auto& [id, user] : users_) {
        if (user.email == lowered(email))
            return user;
    }
    return std::nullopt;
}

std::vector<AccountBackend::Mail> AccountBackend::mailTo(const QString& email) const
{
    std::vector<Mail> result;
    for (const Mail& mail : mailbox_) {
        if (mail.to == lowered(email))
            result.push_back(mail);
    }
    return result;
}

// Access and refresh token share one number, and newCode draws from the same counter: after a
// first mail with code-1, the next session gets access-2 and refresh-2.
FakeHttpResponse AccountBackend::session(const User& user)
{
    const QString access = QStringLiteral("access-%1").arg(nextToken_);
    const QString refresh = QStringLiteral("refresh-%1").arg(nextToken_);
    ++nextToken_;
    accessTokens_[access] = user.id;
    refreshTokens_[refresh] = user.id;
    return FakeHttpResponse::json(200, FakeBackend::sessionJson(access, refresh, 3600, userJson(user)));
}

// Null means an unknown token or a user that is gone. The pointer leads into users_ and must not
// be used after that user is erased.
AccountBackend::User* AccountBackend::userByToken(const FakeHttpRequest& request)
{
    const auto found = accessTokens_.find(request.bearer());
    if (found == accessTokens_.end())
        return nullptr;
    const auto user = users_.find(found->second);
    return user == users_.end() ? nullptr : &user->second;
}

AccountBackend::User* AccountBackend::userByEmail(const QString& email)
{
    for (auto& [id, user] : users_) {
        if (user.email == lowered(email))
            return &user;
    }
    return nullptr;
}

// Stores the challenge with the code, so only the client that holds the matching verifier can
// redeem it. With a fresh counter the returned link ends in ?code=code-1.
QString AccountBackend::newCode(const User& user, const QString& challenge, Mail::Kind kind)
{
    const QString code = QStringLiteral("code-%1").arg(nextToken_++);
    codes_[code] = {user.id, challenge, kind};
    return callbackURL_ + QStringLiteral("?code=") + code;
}

} // namespace tt::test
