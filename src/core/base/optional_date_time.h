#pragma once

#include "core/base/compact_optional.h"

#include <QDateTime>

namespace tt {

// No date read or made is null.
template <>
struct EmptyState<QDateTime> {
    static QDateTime empty() { return {}; }
    static bool isEmpty(const QDateTime& value) { return value.isNull(); }
};

// A date and time that may be absent, in half the room of
// std::optional<QDateTime>.
using OptionalDateTime = CompactOptional<QDateTime>;

} // namespace tt
