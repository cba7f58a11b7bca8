#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace tt::backend::crypto {

// Call once before anything else here; false when libsodium cannot start.
bool initialize();

QByteArray randomBytes(int count);
// 32 random bytes as URL-safe base64 without padding.
QString randomToken();
QString sha256Hex(const QString& text);
QString base64Url(const QByteArray& bytes);
std::optional<QByteArray> fromBase64Url(const QByteArray& text);
// A random version 4 UUID in lower case.
QString randomUuid();

// Whether two secrets are the same, in a time that depends on their
// lengths only: a caller guessing a key learns nothing from how long a
// wrong guess took.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
inline bool constantTimeEquals(const QString& a, const QString& b)
{
    return constantTimeEquals(a.toUtf8(), b.toUtf8());
}

// Argon2id as libsodium stores it (the parameters travel inside the text).
// Slow on purpose: run off the main thread.
QByteArray hashPassword(const QString& password);
bool verifyPassword(const QByteArray& stored, const QString& password);

// Compact JSON Web Tokens signed with HMAC-SHA256.
QString signToken(const QJsonObject& claims, const QByteArray& secret);

enum class TokenProblem { malformed, badSignature, expired };
struct VerifiedToken {
    std::optional<QJsonObject> claims;
    TokenProblem problem = TokenProblem::malformed;
};
// Checks the signature and "exp" against `now` (seconds since 1970).
VerifiedToken verifyToken(const QString& token, const QByteArray& secret, qint64 now);

} // namespace tt::backend::crypto
