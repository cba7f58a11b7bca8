#pragma once

// The hosted backend's accounts as the account windows meet them: sign-up
// with or without e-mail confirmation, password sign-in, mailed links that
// come back as callback URLs (PKCE codes), password recovery and update,
// sign-out and account deletion. Served over FakeBackend's loopback port.

#include "support/fake_backend.h"

#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

namespace tt::test {

class AccountBackend {
public:
    struct User {
        QUuid id;
        QString email;
        QString password;
        bool confirmed = false;
    };
    struct Mail {
        QString to;
        // The link as the mail's button leads back to the application: the
        // callback URL with a one-time code.
        QString link;
        enum class Kind { confirmation, recovery } kind;
    };

    explicit AccountBackend(QString callbackURL = QStringLiteral("orlin-commercial://auth/callback"));

    FakeBackend& http() { return http_; }
    QString projectURL() const { return http_.projectURL(); }

    // Whether a new account must confirm its address before it can sign in.
    bool confirmationRequired = false;
    // The deletion procedure fails with a server error while true.
    bool deletionFails = false;

    // An account that already exists, confirmed.
    User& addUser(const QString& email, const QString& password);
    std::optional<User> user(const QString& email) const;
    const std::vector<Mail>& mailbox() const { return mailbox_; }
    std::vector<Mail> mailTo(const QString& email) const;

private:
    struct Code {
        QUuid user;
        QString challenge;
        Mail::Kind kind;
    };
    FakeHttpResponse session(const User& user);
    User* userByToken(const FakeHttpRequest& request);
    User* userByEmail(const QString& email);
    QString newCode(const User& user, const QString& challenge, Mail::Kind kind);

    FakeBackend http_;
    QString callbackURL_;
    std::map<QUuid, User> users_;
    std::map<QString, QUuid> accessTokens_;
    std::map<QString, QUuid> refreshTokens_;
    std::map<QString, Code> codes_;
    std::vector<Mail> mailbox_;
    int nextUser_ = 1;
    int nextToken_ = 1;
};

} // namespace tt::test
