#pragma once

#include "core/selection/platform_services.h"

#include <memory>

namespace tt::platform {

// Whether the process was started, directly or through others, by the
// ancestor and runs as the same user: a program inside a terminal (vim's
// GTK build owns the selection through a window of its own). The process
// table is read from procRoot (tests pass a folder laid out like /proc).
bool processDescendsFrom(qint32 processIdentifier, qint32 ancestor,
                         const QString& procRoot = QStringLiteral("/proc"));

// The PRIMARY selection of the X server, read on a connection of its own:
// the owner window must belong to the application (the X server's record of
// the window's client process, a process the application started, or the
// same top-level window), and the text is asked for as UTF8_STRING (then
// STRING), large transfers included. Applications keep the selection after
// it is clicked away and after they leave the page or document it was made
// in (a browser that follows a link, to a page of the same title too): each
// time the selection changes hands its time and the titles of the windows
// are noted, as is every press of the primary button over a window; a
// selection the user has clicked in the application's window since, or
// taken while that window showed another title than now, is not what is
// selected there now.
class X11PrimarySelection final : public selection::PrimarySelection {
public:
    X11PrimarySelection();
    ~X11PrimarySelection() override;
    X11PrimarySelection(const X11PrimarySelection&) = delete;
    X11PrimarySelection& operator=(const X11PrimarySelection&) = delete;

    std::optional<QString> textOwnedBy(const selection::RunningApplication& application,
                                       std::chrono::milliseconds timeout) const override;

    struct Owner {
        quint64 window = 0;
        std::optional<qint32> processIdentifier;
    };
    // Who owns the selection now, for diagnostics.
    static std::optional<Owner> currentOwner();

private:
    class OwnerChanges;
    std::unique_ptr<OwnerChanges> changes_;
};

} // namespace tt::platform
