#pragma once

#include "core/url/url.h"

#include <QString>
#include <optional>
#include <vector>

namespace tt {

// The application identifiers that switch on special handling of a source.
inline constexpr char16_t kAppleMailBundleIdentifier[] = u"com.apple.mail";
inline constexpr char16_t kSlackBundleIdentifier[] = u"com.tinyspeck.slackmacgap";
// The host of Slack's browser client (its thread links are message links too).
inline constexpr char16_t kSlackWebClientHost[] = u"app.slack.com";

// Pure rules for record sources: what text denotes a location, how Mail
// message links are built, which addresses are Slack or Gmail messages, and
// which of several candidate addresses is the best one.
struct SourceLocationResolver {
    SourceLocationResolver() = delete;

    // The location a typed or read text denotes; nothing for blank text or a
    // text that is not an accepted location.
    static std::optional<Url> normalize(const QString& text);
    static std::optional<Url> mailMessageURL(const QString& messageID);
    // A Message-ID without its angle brackets and surrounding space; nothing
    // when it is empty or holds spaces or brackets inside.
    static std::optional<QString> bareMessageID(const QString& messageID);
    static std::optional<Url> bestURL(const std::vector<Url>& candidates, const std::optional<Url>& pageURL,
                                      const std::optional<QString>& bundleIdentifier);
    static bool isSlackPermalink(const Url& url);
    static bool isGmailMessageURL(const Url& url);

    // Exposed for the ranking tests; bestURL is the only caller.
    static int score(const Url& url, const std::optional<QString>& bundleIdentifier, int order, bool isPageURL);
};

} // namespace tt
