// URLs as the program reads them from outside (store files, answers, the
// selection, the agent API): the RFC 3986 reader behind tt::Url, the
// domain test, and Claude conversation links.

#include "fuzz_support.h"

#include "core/agents/claude_cowork_links.h"
#include "core/url/url.h"

#include <fuzzer/FuzzedDataProvider.h>

// Builds one text from the input and gives it to two independent checks, one for the general URL
// reader and one for conversation links. Both let a refused text go, and hold an accepted one to
// rules about its parts and to reading the same a second time.
TT_FUZZ_QUIET_QT

namespace {

using namespace tt;

void checkUrl(const QString& text)
{
    const std::optional<Url> url = Url::parse(text);
    if (!url) {
        return;
    }
    fuzz::require(url->text() == text, "a URL that does not keep its text", text);
    // The parts lie where the text has them: the path, query and fragment
    // end the text, the scheme starts it.
    QString tail = url->path();
    // A query that is present but empty still adds its question mark: for "/p?" the tail must be
    // "/p?", since "/p" would not end the text. The fragment works the same way.
    if (const auto query = url->query()) {
        tail += u'?' + *query;
    }
    if (const auto fragment = url->fragment()) {
        tail += u'#' + *fragment;
    }
    fuzz::require(text.endsWith(tail), "parts that do not end the text", text);
    if (url->isAbsolute()) {
        fuzz::require(text.startsWith(url->scheme() + u':', Qt::CaseInsensitive), "a scheme that does not start the text", text);
        fuzz::require(url->scheme() == url->scheme().toLower(), "a scheme that is not lower-case", text);
    }
    if (!url->hasAuthority()) {
        fuzz::require(url->host().isEmpty() && !url->port(), "a host without an authority", text);
    } else {
        const QString host = url->host();
        fuzz::require(!host.contains(u'/') && !host.contains(u'?') && !host.contains(u'#') && !host.contains(u'@'),
                      "a host that runs past its authority", text);
    }
    if (const auto port = url->port()) {
        fuzz::require(*port >= 0 && *port <= 65535, "a port out of range", text);
    }
    const std::optional<Url> again = Url::parse(url->text());
    fuzz::require(again && *again == *url && again->path() == url->path() && again->host() == url->host(),
                  "a URL that reads differently the second time", text);
    (void)url->decodedPath();
    (void)url->toQUrl();
    (void)url->isFileUrl();

    const QString host = url->host();
    // Only a yes is tested. "Slack.com." becomes "slack.com" and passes, while "notslack.com"
    // would abort because the suffix needs its leading dot. One trailing dot is removed, not
    // several.
    if (hostIsWithinDomain(host, u"slack.com")) {
        QString bare = host.toLower();
        if (bare.endsWith(u'.')) {
            bare.chop(1);
        }
        fuzz::require(bare == QLatin1String("slack.com") || bare.endsWith(QLatin1String(".slack.com")),
                      "a host taken as within slack.com that is not", host);
    }
}

// The link may differ from the text given, so the rules apply to the normalised form: one of two
// exact prefixes, and no further change when normalised again.
void checkConversationLink(const QString& text)
{
    const std::optional<Url> link = desktopConversationURL(text);
    if (!link) {
        return;
    }
    const QString canonical = link->text();
    fuzz::require(canonical.startsWith(QLatin1String("claude://claude.ai/chat/"))
                      || canonical.startsWith(QLatin1String("claude://claude.ai/cowork/cse_")),
                  "a conversation link of another form", canonical);
    const std::optional<Url> again = desktopConversationURL(canonical);
    fuzz::require(again && *again == *link, "a normalised conversation link normalises to another", canonical);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // Half of the inputs as UTF-16 code units, so that lone surrogates and
    // every non-ASCII character can be reached.
    QString text;
    if (provider.ConsumeBool()) {
        const std::string bytes = provider.ConsumeRemainingBytesAsString();
        text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    } else {
        const std::vector<uint8_t> bytes = provider.ConsumeRemainingBytes<uint8_t>();
        // Comparing i + 1 with the size drops an odd last byte and copes with empty input.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // The low byte comes first: 0x3D, 0xD8 gives 0xD83D, a lone high surrogate unless a
            // low one follows.
            text.append(QChar(char16_t(bytes[i] | (bytes[i + 1] << 8))));
        }
    }
    checkUrl(text);
    checkConversationLink(text);
    return 0;
}
