/*
 * Turns an editable draft into a capture fit to be stored. makeCapture() first runs cleaned(),
 * which rejects, trims and limits, then moves the result into a Capture and passes it through
 * Capture::make(). suggestedTitle() and parseTags() are separate helpers that split raw text; the
 * pieces from parseTags() still need the trimming and removal of repeats done in cleaned().
 */
#include "core/models/capture_draft.h"

#include "core/models/orlin_error.h"
#include "core/text/text.h"

#include <QSet>

namespace tt {

namespace {

// Keeps the order of entry. The key serves only for comparing, so " Work", "work" and a blank
// entry give the single tag "Work".
QStringList cleanedTags(const QStringList& tags)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& tag : tags) {
        const QString trimmed = text::trimmed(tag);
        if (trimmed.isEmpty()) {
            continue;
        }
        // Canonically equal spellings ("é" precomposed or not) are one tag.
        const QString key = text::lowercased(trimmed).normalized(QString::NormalizationForm_C);
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        result.append(trimmed);
    }
    return result;
}

bool isLineBreak(char16_t c)
{
    switch (c) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

CaptureDraft CaptureDraft::cleaned() const
{
    const QString trimmedTitle = text::trimmed(title);
    if (trimmedTitle.isEmpty()) {
        throw OrlinError::invalidTitle();
    }
    QStringList keptTags = cleanedTags(tags);
    // Counted after cleaning, so blanks and repeats use up no places: 120 entries with 30 repeats
    // leave 90, and none is cut.
    if (keptTags.size() > kTagLimit) {
        keptTags = keptTags.first(kTagLimit);
    }
    CaptureDraft kept;
    // Cut after trimming, so leading blanks do not count towards the limit.
    kept.title = text::prefixCharacters(trimmedTitle, kTitleCharacterLimit);
    kept.body = text::trimmed(body);
    kept.type = type;
    kept.source = source;
    // For a bookmark both fields stay empty, as they start in a new draft.
    if (type == CaptureType::task) {
        kept.dueDate = dueDate;
        kept.priority = priority;
    }
    kept.tags = std::move(keptTags);
    kept.labels = inLabelOrder(labels);
    return kept;
}

Capture CaptureDraft::makeCapture(const QUuid& id, const QDateTime& now) const
{
    // An empty title throws here, before any capture is put together.
    CaptureDraft kept = cleaned();
    Capture fields;
    fields.id = id;
    fields.title = std::move(kept.title);
    fields.body = std::move(kept.body);
    fields.type = kept.type;
    fields.source = std::move(kept.source);
    fields.dueDate = kept.dueDate;
    fields.priority = kept.priority;
    fields.tags = std::move(kept.tags);
    fields.labels = std::move(kept.labels);
    fields.createdAt = now;
    fields.updatedAt = now;
    fields.delivery = DeliveryState::pending;
    return Capture::make(std::move(fields));
}

QString CaptureDraft::suggestedTitle(const QString& text)
{
    // Line breaks are single code units (a CR LF pair only adds an empty
    // line, and empty lines are dropped), so splitting on code units matches
    // splitting on user-perceived characters.
    qsizetype start = 0;
    const qsizetype size = text.size();
    // Runs one step past the last character so that a final line without a break is handled too:
    // for "ab" the step i = 2 takes the line of length 2.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && !isLineBreak(text.at(i).unicode())) {
            continue;
        }
        const QString line = text.mid(start, i - start);
        start = i + 1;
        if (text::trimmedSpaces(line).isEmpty()) {
            continue;
        }
        return text::prefixCharacters(text::trimmed(line), kSuggestedTitleCharacterLimit);
    }
    return {};
}

QStringList CaptureDraft::parseTags(const QString& text)
{
    // Splits between user-perceived characters: a comma carrying a combining
    // mark is not a separator.
    QStringList pieces;
    QString piece;
    for (const QString& character : text::characters(text)) {
        if (character == u",") {
            if (!piece.isEmpty()) {
                pieces.append(piece);
            }
            piece.clear();
        } else {
            piece += character;
        }
    }
    // The last piece has no comma after it and is added here; "a,,b" gives "a" and "b".
    if (!piece.isEmpty()) {
        pieces.append(piece);
    }
    return pieces;
}

} // namespace tt
