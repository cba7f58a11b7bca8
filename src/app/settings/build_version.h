#pragma once

#include <QString>

#include <optional>

namespace tt {

// The program's version as the build recorded it: the project version and
// the build number CMake passes in. Either is absent in a build that was not
// given one.
struct BuildVersion {
    std::optional<QString> version;
    std::optional<QString> buildNumber;

    static BuildVersion current();

    // "Version 0.1.0 (42)"; a missing part reads "Unknown".
    QString label() const;
};

} // namespace tt
