// Notion's answers: the JSON of each answer the client reads (chosen by the
// input's last byte), what the client makes of a data source's schema and of
// a query's pages, and of a failed answer with its Retry-After.

#include "json_oracle.h"

#include "core/notion/notion_client.h"
#include "core/notion/notion_dates.h"
#include "core/notion/notion_request.h"
#include "core/notion/notion_responses.h"

#include <QTimeZone>
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

// Takes one number from the input to pick a reader, then hands that reader the remaining bytes.
// Most kinds decode the bytes as one answer type, first through the shared codec check and then
// through the client's own decoding. Schemas and query pages that decode go on into the client's
// later steps. A refusal ends the case quietly; only a broken promise aborts.
TT_FUZZ_QUIET_QT

namespace {

using namespace tt;

const json::Context kAnswers{};

// Checks the codec for T on the bytes alone, then decodes them again as the body of a 200 answer,
// the way the requester does. The result is empty when the requester refuses the body, so callers
// must test it before use.
template <typename T>
std::optional<T> decodedAnswer(const QByteArray& body)
{
    fuzz::checkDocument<T>(body, kAnswers);
    return fuzz::attempt<T>([&] { return notion::NotionRequester::decodeAnswer<T>(HTTPResponse{200, {}, body}); }).value;
}

// The property map of a destination whose schema the client provisioned.
NotionPropertyMap propertyMap()
{
    NotionPropertyMap map;
    map.name = {QStringLiteral("title"), QStringLiteral("Name")};
    map.source = {QStringLiteral("src"), QStringLiteral("Source")};
    map.dueDate = NotionPropertyReference{QStringLiteral("due"), QStringLiteral("Due")};
    map.priority = NotionPropertyReference{QStringLiteral("pri"), QStringLiteral("Priority")};
    map.notes = NotionPropertyReference{QStringLiteral("not"), QStringLiteral("Notes")};
    map.progress = NotionPropertyReference{QStringLiteral("pro"), QStringLiteral("Progress")};
    map.labels = NotionPropertyReference{QStringLiteral("lab"), QStringLiteral("Labels")};
    return map;
}

// A pasted page link or id; when it names one, the canonical 8-4-4-4-12
// lower-case form.
void checkIdentifier(const QString& text)
{
    const fuzz::Decoded<QString> id = fuzz::attempt<QString>([&] { return notion::normalizeIdentifier(text); });
    if (!id.value) {
        return;
    }
    const QString& canonical = *id.value;
    // Thirty-two hex digits and four hyphens make 36. The length is tested first because the loop
    // runs only while shaped holds, so a text of another length is never indexed. Upper-case
    // digits count as a wrong shape.
    bool shaped = canonical.size() == 36;
    for (qsizetype i = 0; shaped && i < canonical.size(); ++i) {
        const char16_t c = canonical[i].unicode();
        shaped = (i == 8 || i == 13 || i == 18 || i == 23) ? c == u'-' : ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    }
    fuzz::require(shaped, "a normalised identifier of another shape", canonical);
}

// The status comes from the end of the input, the header text from its front, and what lies
// between becomes the body. The classifying calls have no result to compare; they only have to get
// through any status, header and body.
void checkFailedAnswer(FuzzedDataProvider& provider)
{
    HTTPResponse response;
    response.statusCode = provider.ConsumeIntegralInRange<int>(100, 599);
    const QString retryAfter = QString::fromUtf8(provider.ConsumeRandomLengthString(40));
    response.headers.insert(QStringLiteral("retry-after"), retryAfter);
    const std::string body = provider.ConsumeRemainingBytesAsString();
    response.body = QByteArray(body.data(), qsizetype(body.size()));

    // A header that gives no value is accepted. Both bounds are inclusive, so a wait of zero or of
    // exactly the maximum passes.
    if (const auto seconds = notion::parseRetryAfter(retryAfter)) {
        fuzz::require(std::isfinite(*seconds) && *seconds >= 0 && *seconds <= notion::kMaximumRetryAfterSeconds,
                      "a Retry-After outside what the client may wait", retryAfter);
    }
    (void)notion::notionRawErrorMessage(response);
    (void)notion::classify(response, false);
    (void)notion::classify(response, true);
    // The header text serves a second time as a pasted identifier, at no cost in input.
    checkIdentifier(retryAfter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // One byte is enough for eight kinds: a last byte of 15 gives 15 % 8 = 7. Empty input gives
    // the lowest, kind 0 with an empty body.
    const int kind = provider.ConsumeIntegralInRange<int>(0, 7);
    // Has to branch off before the remaining bytes are taken below, because this check draws its
    // own parts from the provider.
    if (kind == 7) {
        checkFailedAnswer(provider);
        return 0;
    }
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QByteArray body(rest.data(), qsizetype(rest.size()));
    switch (kind) {
    case 0:
        decodedAnswer<notion::DatabaseResponse>(body);
        break;
    case 1:
        if (const auto answer = decodedAnswer<notion::DataSourceResponse>(body)) {
            // The same schema is tried as both managed kinds. A refusal is an ordinary outcome
            // here, so attempt() takes it and the result is dropped.
            for (const auto managed : {NotionClient::ManagedKind::tasks, NotionClient::ManagedKind::bookmarks}) {
                (void)fuzz::attempt<NotionPropertyMap>(
                    [&] { return NotionClient::validateProperties(answer->properties, managed); });
            }
        }
        break;
    case 2:
        decodedAnswer<notion::DatabaseSearchResponse>(body);
        break;
    case 3:
        if (const auto answer = decodedAnswer<notion::DataSourceQueryResponse>(body)) {
            const NotionPropertyMap map = propertyMap();
            // Each page is projected as a task and as a bookmark, whatever it holds, against the
            // one fixed map.
            for (const notion::QueryPage& page : answer->results) {
                // Documented never to fail: any escape is a finding.
                (void)NotionClient::project(page, CaptureType::task, map);
                (void)NotionClient::project(page, CaptureType::bookmark, map);
                (void)notion::parseNotionDate(page.createdTime, QTimeZone::utc());
            }
        }
        break;
    case 4:
        decodedAnswer<notion::CreatedDatabaseResponse>(body);
        break;
    case 5:
        decodedAnswer<notion::PageResponse>(body);
        break;
    case 6:
        checkIdentifier(QString::fromUtf8(body));
        break;
    }
    return 0;
}
