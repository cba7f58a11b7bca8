#pragma once

#include <QDateTime>

namespace tt {

// The clock. Services take it as a collaborator so that tests can hold time
// still or move it on.
class DateProviding {
public:
    virtual ~DateProviding() = default;

    virtual QDateTime now() const = 0;

protected:
    DateProviding() = default;
    DateProviding(const DateProviding&) = default;
    DateProviding& operator=(const DateProviding&) = default;
};

} // namespace tt
