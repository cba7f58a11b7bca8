#pragma once

#include "core/models/cloud_record.h"

#include <QtGlobal>

namespace tt::record_limits {

// Lengths count user-perceived characters, not bytes or UTF-16 units.
inline constexpr qsizetype kTitleCharacters = 500;
inline constexpr qsizetype kBodyCharacters = 100000;
inline constexpr qsizetype kTags = 50;

// A non-empty title (blanks count: the title is not trimmed here) of at
// most 500 characters, a body of at most 100000 and at most 50 tags.
bool fits(const CloudRecord& record);

} // namespace tt::record_limits
