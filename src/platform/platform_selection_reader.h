#pragma once

#include "core/selection/accessibility_selection_reader.h"

#include <memory>

namespace tt::platform {

class DesktopPlatform;

// The selection reader over the desktop's own services, each made by the
// platform: the accessible trees, the frontmost application, the primary
// selection, the clipboard and synthetic input. Made once at start-up, after
// the QGuiApplication; the platform must outlive it.
class PlatformSelectionReader final : public SelectionReading {
public:
    explicit PlatformSelectionReader(DesktopPlatform& platform);
    ~PlatformSelectionReader() override;

    QCoro::Task<SelectionOutcome> readSelection() override;
    QCoro::Task<SelectionOutcome> readSelection(std::optional<selection::RunningApplication> from,
                                                std::optional<QPointF> slackAnchorPoint);
    QCoro::Task<TracedSelection> readSelectionTraced(std::optional<selection::RunningApplication> from,
                                                     std::optional<QPointF> slackAnchorPoint);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace tt::platform
