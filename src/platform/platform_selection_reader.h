#pragma once

#include "core/selection/accessibility_selection_reader.h"

#include <memory>

namespace tt::platform {

// The selection reader over this desktop's own services: AT-SPI, the X11
// active window and PRIMARY selection, the Qt clipboard, XTest. Made once at start-up, after the
// QGuiApplication.
class PlatformSelectionReader final : public SelectionReading {
public:
    PlatformSelectionReader();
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
