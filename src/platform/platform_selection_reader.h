#pragma once

#include "core/selection/accessibility_selection_reader.h"

#include <memory>

namespace tt::platform {

class DesktopPlatform;

// The desktop's services the selection reader reads through, each made by
// the platform.
struct SelectionDesktopParts {
    std::unique_ptr<ax::Accessibility> accessibility;
    std::unique_ptr<selection::FrontmostApplication> frontmost;
    std::unique_ptr<selection::MailScripting> mail;
    std::unique_ptr<selection::Pasteboard> pasteboard;
    std::unique_ptr<selection::SyntheticInput> input;
    // None: the copy command follows the accessible tree directly.
    std::unique_ptr<selection::PrimarySelection> primary;
    // None: a desktop mail client's capture carries no message link.
    std::unique_ptr<selection::MailMessageFiles> mailFiles;

    // Every part, from `platform`'s makers.
    static SelectionDesktopParts madeBy(DesktopPlatform& platform);
};

// The selection reader over the desktop's own services: the accessible
// trees, the frontmost application, the primary selection, the clipboard and
// synthetic input. Made once at start-up, after the QGuiApplication, from
// parts the platform made; the platform, `clock` and `uuids` must outlive it.
class PlatformSelectionReader final : public SelectionReading {
public:
    // Throws std::invalid_argument naming a missing part (the primary
    // selection may be missing).
    PlatformSelectionReader(SelectionDesktopParts parts, MonotonicClock& clock, UUIDProviding& uuids);
    ~PlatformSelectionReader() override;

    QCoro::Task<SelectionOutcome> readSelection() override;
    QCoro::Task<SelectionOutcome> readSelection(std::optional<selection::RunningApplication> from,
                                                std::optional<QPointF> slackAnchorPoint);
    QCoro::Task<TracedSelection> readSelectionTraced(std::optional<selection::RunningApplication> from,
                                                     std::optional<QPointF> slackAnchorPoint);

private:
    SelectionDesktopParts parts_;
    AccessibilitySelectionReader reader_;
};

} // namespace tt::platform
