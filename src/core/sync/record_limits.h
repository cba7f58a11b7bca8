#pragma once

#include "core/models/cloud_record.h"

#include "core/base/error.h"

#include <QJsonValue>
#include <QtGlobal>

#include <optional>

namespace tt::record_limits {

// Lengths count user-perceived characters, not bytes or UTF-16 units.
inline constexpr qsizetype kTitleCharacters = 500;
inline constexpr qsizetype kBodyCharacters = 100000;
inline constexpr qsizetype kTags = 50;

// A non-empty title (blanks count: the title is not trimmed here) of at
// most 500 characters, a body of at most 100000 and at most 50 tags.
bool fits(const CloudRecord& record);

// What the backend's mutation procedure accepts, and its table holds. Its
// lengths count code points (PostgreSQL's char_length), so a title of 500
// characters each built of many combining marks can still be too long; the
// source's length is that of its JSON text as the database writes it.
inline constexpr qsizetype kBackendTitleCodePoints = 10000;
inline constexpr qsizetype kBackendBodyCodePoints = 1000000;
inline constexpr qsizetype kBackendTagCodePoints = 1000;
inline constexpr qsizetype kBackendSourceTextLength = 20000;
inline constexpr qsizetype kBackendNotionPageIDCodePoints = 2000;
inline constexpr qsizetype kBackendNotionPageURLCodePoints = 4000;

// A record the backend would refuse, with the code its mutation procedure
// answers ("invalid_title", "invalid_body", "invalid_tags",
// "invalid_source", "invalid_notion_page") and a fixed text naming the part
// and the reason. Texts holding NUL are refused too: the database cannot
// store that character at all.
class BackendRefusal : public Error {
public:
    BackendRefusal(QString code, QString description) : code_(std::move(code)), description_(std::move(description)) {}
    QString errorDescription() const override { return description_; }
    const QString& code() const { return code_; }

private:
    QString code_;
    QString description_;
};

// The first part of `record` the backend would refuse; none when it takes
// the record (as far as its own checks go: the empty title and the number
// of tags are `fits`'s).
std::optional<BackendRefusal> backendRefusal(const CloudRecord& record);

// The length of `value`'s JSON text as PostgreSQL writes a jsonb value, in
// code points.
qsizetype jsonbTextLength(const QJsonValue& value);

} // namespace tt::record_limits
