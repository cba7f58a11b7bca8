// The backend's authentication answers: a session (from a sign-in, a
// refresh or the keyring), the user it names, and a failure's reason.

#include "fuzz_support.h"

#include "cloud/backend_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <fuzzer/FuzzedDataProvider.h>

// Treats most of the input as an answer body and reads it three ways: as the failure for a status,
// as a session and as a user. The session and user readings share one JSON value and may refuse it
// with BackendError; another exception type would leave the function and stop the fuzzer.
TT_FUZZ_QUIET_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tt;
    // FuzzedDataProvider takes integers from the end of the data, so the body is the input's
    // leading bytes and a plain JSON seed loses only its tail.
    FuzzedDataProvider provider(data, size);
    const int status = provider.ConsumeIntegralInRange<int>(100, 599);
    const qint64 now = provider.ConsumeIntegralInRange<qint64>(0, 4102444800); // up to 2100
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QByteArray body(rest.data(), qsizetype(rest.size()));

    const BackendError failure = backendStatusError(status, body);
    fuzz::require(failure.kind() == BackendError::Kind::status && failure.status() == status,
                  "a status failure of another kind or status");

    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that does not parse gives a null document, whose object() is empty, so the readers
    // below then see {}.
    const QJsonValue answer = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    try {
        // The clock is a fixed value from the input, which keeps a run repeatable.
        const BackendSession session = backendSessionFromJson(answer, [now] { return now; });
        fuzz::require(!session.accessToken.isEmpty(), "a session without an access token");
        fuzz::require(!session.user.id.isNull() && session.user.createdAt.isValid(), "a session without a readable user");
    } catch (const BackendError&) {
    }
    try {
        (void)BackendUser::fromJson(answer);
    } catch (const BackendError&) {
    }
    return 0;
}
