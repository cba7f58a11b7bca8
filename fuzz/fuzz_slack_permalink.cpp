// Addresses read from the selection: what a typed or read text denotes, and
// which of them are Slack message permalinks (from a text, a URL value, a
// list of texts or the links of an attributed text), Gmail messages or Mail
// message links.

#include "fuzz_support.h"

#include "core/selection/slack_permalink.h"
#include "core/selection/source_location_resolver.h"

#include <fuzzer/FuzzedDataProvider.h>

// Draws one of four shapes from the input: a single text, a list of texts, an attributed text with
// links, or a message id. Single and listed texts go through checkLocation(), which normalises
// them and compares the answers of the resolver's functions with each other. For the list and the
// attributed text as a whole, the permalink search only has to return.
TT_FUZZ_QUIET_QT

namespace {

using namespace tt;

// The limit counts bytes, not characters. The provider may stop sooner, at a backslash followed by
// another character, which lets one input hold several texts. Bytes that are not UTF-8 become
// replacement characters.
QString takeText(FuzzedDataProvider& provider, size_t longest)
{
    const std::string bytes = provider.ConsumeRandomLengthString(longest);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Text that denotes no location is fine and ends the check; everything after that holds only for
// an accepted location.
void checkLocation(const QString& text)
{
    const std::optional<Url> url = SourceLocationResolver::normalize(text);
    if (!url) {
        return;
    }
    static const QStringList accepted{QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("file"),
                                      QStringLiteral("slack"), QStringLiteral("message")};
    fuzz::require(url->isAbsolute() && accepted.contains(url->scheme()), "a location of a scheme not accepted", url->text());
    // Normalising must be stable: feeding the result's text back in has to give an equal URL.
    const std::optional<Url> again = SourceLocationResolver::normalize(url->text());
    fuzz::require(again && *again == *url, "a location that denotes another one when read again", url->text());
    const bool permalink = SourceLocationResolver::isSlackPermalink(*url);
    (void)SourceLocationResolver::isGmailMessageURL(*url);
    // The app named is Slack, yet a lone candidate must win even when it is no Slack address.
    const std::optional<Url> best = SourceLocationResolver::bestURL({*url}, std::nullopt, QStringLiteral("com.tinyspeck.slackmacgap"));
    fuzz::require(best && *best == *url, "the best of one candidate is not that candidate", url->text());
    // The permalink test is what slackPermalink() filters by.
    fuzz::require(selection::slackPermalink(ax::Value(ax::UrlValue{url->text()})).has_value() == permalink,
                  "a URL value judged otherwise than its URL", url->text());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
        const QString text = takeText(provider, 4096);
        checkLocation(text);
        // Asked separately from checkLocation(), which returns early for a text that is no
        // location as a whole.
        if (const auto permalink = selection::slackPermalink(ax::Value(text))) {
            fuzz::require(SourceLocationResolver::isSlackPermalink(*permalink), "a permalink that is none", permalink->text());
        }
        break;
    }
    case 1: {
        QStringList texts;
        // Without the test for remaining bytes, a spent input would still fill the list up to
        // eight with empty texts.
        while (provider.remaining_bytes() > 0 && texts.size() < 8) {
            texts.append(takeText(provider, 512));
        }
        for (const QString& text : texts) {
            checkLocation(text);
        }
        (void)selection::slackPermalink(ax::Value(texts));
        break;
    }
    case 2: {
        ax::AttributedText attributed;
        attributed.plain = takeText(provider, 128);
        while (provider.remaining_bytes() > 0 && attributed.links.size() < 8) {
            // The choice takes a byte from the end of the input and the text comes from the front.
            // When a single byte is left, the choice uses it up and the link is empty.
            if (provider.ConsumeBool()) {
                attributed.links.emplace_back(takeText(provider, 512));
            } else {
                attributed.links.emplace_back(ax::UrlValue{takeText(provider, 512)});
            }
        }
        (void)selection::slackPermalink(ax::Value(attributed));
        break;
    }
    case 3: {
        // A Mail message id as the message's headers give it.
        const QString id = takeText(provider, 1024);
        // An id that yields no link is accepted; a link that is made must carry the message scheme
        // and parse again.
        if (const auto url = SourceLocationResolver::mailMessageURL(id)) {
            fuzz::require(url->scheme() == QLatin1String("message"), "a Mail link of another scheme", url->text());
            fuzz::require(Url::parse(url->text()).has_value(), "a Mail link that does not read back", url->text());
        }
        break;
    }
    }
    return 0;
}
