// The local backend's access tokens (the bearer of every request and of a
// realtime join). Raw tokens are read as a client sends them; then header
// and claims from the input are signed with the backend's secret, so that
// the reading of the claims behind the signature is reached as well.

#include "fuzz_support.h"

#include "backend/crypto.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace {

using namespace tt::backend;

const QByteArray kSecret = QByteArrayLiteral("fuzzing-secret-fuzzing-secret-32");
constexpr qint64 kNow = 1772357400;

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString signedToken(const QByteArray& header, const QByteArray& claims)
{
    const QByteArray input = base64Url(header) + '.' + base64Url(claims);
    const QByteArray mac = QMessageAuthenticationCode::hash(input, kSecret, QCryptographicHash::Sha256);
    return QString::fromLatin1(input + '.' + base64Url(mac));
}

void check(const QString& token)
{
    const crypto::VerifiedToken verified = crypto::verifyToken(token, kSecret, kNow);
    if (verified.claims) {
        const QJsonValue expiry = verified.claims->value(QStringLiteral("exp"));
        tt::fuzz::require(expiry.isDouble() && expiry.toDouble() > double(kNow), "a token accepted after its expiry",
                          token.left(300));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tt::fuzz::silenceQt();
    if (!crypto::initialize()) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    if (provider.ConsumeBool()) {
        const std::string token = provider.ConsumeRemainingBytesAsString();
        check(QString::fromLatin1(token.data(), qsizetype(token.size())));
        return 0;
    }
    const std::string header = provider.ConsumeBool() ? std::string(R"({"alg":"HS256","typ":"JWT"})")
                                                      : provider.ConsumeRandomLengthString(64);
    const std::string claims = provider.ConsumeRemainingBytesAsString();
    check(signedToken(QByteArray::fromStdString(header), QByteArray::fromStdString(claims)));

    // What the backend signs, it reads back.
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(claims)).object();
    const QString issued = crypto::signToken(object, kSecret);
    const crypto::VerifiedToken verified = crypto::verifyToken(issued, kSecret, kNow);
    const QJsonValue expiry = object.value(QStringLiteral("exp"));
    if (expiry.isDouble() && expiry.toDouble() > double(kNow) + 1) {
        tt::fuzz::require(verified.claims.has_value(), "a token the backend issued does not verify");
    }
    return 0;
}
