#pragma once

#include "core/selection/platform_services.h"

namespace tt::platform {

// The PRIMARY selection of the X server, read on a connection of its own:
// the owner window must belong to the application (the X server's record of
// the window's client process, or the same top-level window), and the text
// is asked for as UTF8_STRING (then STRING), large transfers included.
class X11PrimarySelection final : public selection::PrimarySelection {
public:
    std::optional<QString> textOwnedBy(const selection::RunningApplication& application,
                                       std::chrono::milliseconds timeout) const override;

    struct Owner {
        quint64 window = 0;
        std::optional<qint32> processIdentifier;
    };
    // Who owns the selection now, for diagnostics.
    static std::optional<Owner> currentOwner();
};

} // namespace tt::platform
