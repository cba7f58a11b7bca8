#pragma once

#include "core/selection/platform_services.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tt::platform {

// The Wayland primary selection of native windows, read as a clipboard
// manager reads it: through the compositor's data-control protocol
// (ext-data-control, or wlroots' own on sway and KWin), on a Wayland
// connection and thread of its own. Wayland never says which client made a
// selection, so each time it changes hands the application with the
// keyboard is asked and noted: a selection counts as an application's only
// when that application had the keyboard as it was made; one that was there
// before this object counts as nobody's. A terminal that offers nothing to
// the accessibility bus (foot, kitty) is read this way.
class WaylandPrimarySelection final : public selection::PrimarySelection {
public:
    // The process whose window has the keyboard, asked from the listening
    // thread: it must be safe to call from any thread.
    using FocusedProcess = std::function<std::optional<qint64>()>;

    // Connected to the session's compositor (WAYLAND_DISPLAY); none where
    // there is no compositor, or where it offers no data control with a
    // primary selection (mutter).
    static std::unique_ptr<WaylandPrimarySelection> connect(FocusedProcess focused);
    ~WaylandPrimarySelection() override;
    WaylandPrimarySelection(const WaylandPrimarySelection&) = delete;
    WaylandPrimarySelection& operator=(const WaylandPrimarySelection&) = delete;

    std::optional<QString> textOwnedBy(const selection::RunningApplication& application,
                                       std::chrono::milliseconds timeout) const override;

    // The protocol read through ("ext_data_control_manager_v1"), for
    // diagnostics.
    QString protocolName() const;

    class Listener;

private:
    explicit WaylandPrimarySelection(std::unique_ptr<Listener> listener);
    std::unique_ptr<Listener> listener_;
};

// The desktop's primary selection read from each source in turn: the first
// that gives the application's text wins.
class FirstPrimarySelection final : public selection::PrimarySelection {
public:
    explicit FirstPrimarySelection(std::vector<std::unique_ptr<selection::PrimarySelection>> sources);
    std::optional<QString> textOwnedBy(const selection::RunningApplication& application,
                                       std::chrono::milliseconds timeout) const override;

private:
    std::vector<std::unique_ptr<selection::PrimarySelection>> sources_;
};

} // namespace tt::platform
