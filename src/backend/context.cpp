/*
 * Decides from a request how much it may send and whom it speaks for. checkHead needs the head
 * alone and settles the key and the body limit, while callerOf turns a bearer token into a role, a
 * user and a session through crypto::verifyToken. Both keep no state and read the keys from the
 * context passed in.
 */
#include "backend/context.h"

#include "backend/crypto.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

namespace tt::backend {

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString healthProof(const QByteArray& runSecret, const QString& nonce)
{
    // The nonce is the message and the run's secret the key; Qt takes them in that order.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(nonce.toUtf8(), runSecret, QCryptographicHash::Sha256).toHex());
}

bool carriesKey(const BackendContext& context, const HttpRequest& request)
{
    // Two empty texts compare equal, so without the first test an unset key would match a request
    // with no such header.
    return !context.publishableKey.isEmpty()
           && crypto::constantTimeEquals(QString::fromUtf8(request.header("apikey")), context.publishableKey);
}

HeadVerdict checkHead(const BackendContext& context, const HttpRequest& head)
{
    HeadVerdict verdict;
    verdict.keyed = carriesKey(context, head);
    if (head.path.startsWith(QLatin1String("/rest/v1/rpc/"))) {
        // A record's body alone may be a million characters.
        verdict.bodyLimit = HttpServer::kBodyLimit;
    } else {
        verdict.bodyLimit = kAuthBodyLimit;
    }
    return verdict;
}

CallerCheck callerOf(const BackendContext& context, const QString& bearer)
{
    CallerCheck check;
    if (bearer.isEmpty() || crypto::constantTimeEquals(bearer, context.publishableKey)) {
        return check;
    }
    const crypto::VerifiedToken verified = crypto::verifyToken(bearer, context.tokenSecret, nowSeconds());
    if (!verified.claims) {
        switch (verified.problem) {
        case crypto::TokenProblem::expired: check.problem = QStringLiteral("JWT expired"); break;
        case crypto::TokenProblem::badSignature: check.problem = QStringLiteral("JWT signature does not match"); break;
        case crypto::TokenProblem::malformed: check.problem = QStringLiteral("JWT could not be decoded"); break;
        }
        return check;
    }
    const QJsonObject& claims = *verified.claims;
    const QString sub = claims.value(QStringLiteral("sub")).toString();
    const QString session = claims.value(QStringLiteral("session_id")).toString();
    // 36 is the length of a hyphenated UUID. A missing or non-string claim reads as empty text, so
    // it is refused here too.
    if (claims.value(QStringLiteral("role")).toString() != QLatin1String("authenticated") || sub.size() != 36
        || session.size() != 36) {
        check.problem = QStringLiteral("JWT claims are not those of a signed-in user");
        return check;
    }
    // Filled in only after the checks above, so a refused token leaves the anonymous default
    // beside its problem.
    check.caller.role = Caller::Role::authenticated;
    check.caller.userID = sub;
    check.caller.sessionID = session;
    check.caller.claims = claims;
    return check;
}

} // namespace tt::backend
