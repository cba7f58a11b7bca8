#pragma once

#include <QString>
#include <QStringList>

namespace tt::platform {

// A program to start with its arguments.
struct DesktopCommand {
    QString program; // absolute path
    QStringList arguments;

    bool operator==(const DesktopCommand&) const = default;
};

} // namespace tt::platform
