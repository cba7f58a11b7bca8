#include "core/sync/record_limits.h"

#include "core/text/text.h"

namespace tt::record_limits {

bool fits(const CloudRecord& record)
{
    if (record.title.isEmpty() || record.tags.size() > kTags) {
        return false;
    }
    // The UTF-8 length bounds the character count from above, so the
    // grapheme walk only runs for texts that may be too long.
    if (record.title.utf8().size() > kTitleCharacters && text::characterCount(record.title) > kTitleCharacters) {
        return false;
    }
    if (record.body.utf8().size() > kBodyCharacters && text::characterCount(record.body) > kBodyCharacters) {
        return false;
    }
    return true;
}

} // namespace tt::record_limits
