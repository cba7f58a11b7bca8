#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tt {

// Base of every error this system throws. Each error enumeration derives from
// it and carries its case; errorDescription() is the fixed user-facing text.
class Error : public std::exception {
public:
    Error() = default;
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() override = default;

    virtual QString errorDescription() const = 0;

    const char* what() const noexcept override;

private:
    mutable QByteArray whatCache_;
};

} // namespace tt
