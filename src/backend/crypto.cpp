/*
 * Wraps libsodium and Qt for the backend's random values, password hashes and signed tokens.
 * signToken and verifyToken share hmac and the base64url helpers, so a token is checked over the
 * same encoded text that was signed. Failures show in different ways: an empty optional from
 * decoding, a TokenProblem from verifying, an exception from hashing a password.
 */
#include "backend/crypto.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QList>

#include <sodium.h>

#include <cmath>

namespace tt::backend::crypto {

bool initialize()
{
    // sodium_init gives 1 when it has already run, so a second call returns true as well.
    return sodium_init() >= 0;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(count));
    return bytes;
}

QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> fromBase64Url(const QByteArray& text)
{
    // Without the abort flag Qt skips characters outside the alphabet, and several texts would
    // decode to the same bytes.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded.decoded;
}

QString randomToken()
{
    return base64Url(randomBytes(32));
}

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString randomUuid()
{
    QByteArray bytes = randomBytes(16);
    // Puts version 4 in the high half of byte 6 (0xab becomes 0x4b); the next line sets the
    // variant bits of byte 8 (0xff becomes 0xbf).
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20));
}

QByteArray hashPassword(const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, bytes.constData(), bytes.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    // Copies up to the first NUL, so the buffer's padding is not stored; verifyPassword adds a
    // terminator again.
    return QByteArray(out);
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // sodium_memcmp reads the same number of bytes from both sides, so the sizes must match first.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

bool verifyPassword(const QByteArray& stored, const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    const QByteArray terminated = stored + '\0';
    return crypto_pwhash_str_verify(terminated.constData(), bytes.constData(), bytes.size()) == 0;
}

namespace {

QByteArray hmac(const QByteArray& secret, const QByteArray& message)
{
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.constData()), size_t(secret.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
    return mac;
}

const QByteArray kHeader = QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})");

} // namespace

QString signToken(const QJsonObject& claims, const QByteArray& secret)
{
    const QByteArray signingInput = base64Url(kHeader).toLatin1() + '.'
                                    + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)).toLatin1();
    return QString::fromLatin1(signingInput + '.' + base64Url(hmac(secret, signingInput)).toLatin1());
}

VerifiedToken verifyToken(const QString& token, const QByteArray& secret, qint64 now)
{
    // Starts without claims and as malformed, so an early return that sets no problem reports a
    // malformed token.
    VerifiedToken result;
    if (token.size() > 8192) {
        return result;
    }
    const QByteArray bytes = token.toLatin1();
    const QList<QByteArray> parts = bytes.split('.');
    if (parts.size() != 3) {
        return result;
    }
    const auto header = fromBase64Url(parts[0]);
    const auto payload = fromBase64Url(parts[1]);
    const auto signature = fromBase64Url(parts[2]);
    if (!header || !payload || !signature) {
        return result;
    }
    const QJsonObject headerObject = QJsonDocument::fromJson(*header).object();
    if (headerObject.value(QStringLiteral("alg")).toString() != QLatin1String("HS256")) {
        return result;
    }
    // The MAC covers the encoded parts as received. The JSON is not written out again, so its key
    // order and spacing cannot change the outcome.
    const QByteArray expected = hmac(secret, parts[0] + '.' + parts[1]);
    if (signature->size() != expected.size()
        || sodium_memcmp(signature->constData(), expected.constData(), size_t(expected.size())) != 0) {
        result.problem = TokenProblem::badSignature;
        return result;
    }
    // The claims are parsed only once the signature has matched.
    const QJsonDocument claims = QJsonDocument::fromJson(*payload);
    if (!claims.isObject()) {
        return result;
    }
    const QJsonValue expiry = claims.object().value(QStringLiteral("exp"));
    // A token without a numeric "exp" is refused as malformed rather than lasting for ever.
    if (!expiry.isDouble()) {
        return result;
    }
    // Compared as the whole second it names, without a conversion that a
    // claim beyond 64 bits would overflow.
    if (std::trunc(expiry.toDouble()) <= double(now)) {
        // An "exp" of 1000.9 counts as 1000: the token still holds at 999 and is expired at 1000.
        result.problem = TokenProblem::expired;
        return result;
    }
    result.claims = claims.object();
    return result;
}

} // namespace tt::backend::crypto
