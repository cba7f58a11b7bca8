// The composition root makes the program's one clock and reaches the desktop.
#include "platform/factory/desktop_platform_factory.h"

void compose()
{
    auto clock = std::make_shared<SystemMonotonicClock>();
    auto desktop = platform::makeDesktopPlatform(platform::DesktopSession::detect(environment));
    auto opener = std::make_shared<DesktopUrlOpener>();
}

// The root may read the system's own, to make the seams' objects.
QDateTime startedAt()
{
    return QDateTime::currentDateTimeUtc();
}
