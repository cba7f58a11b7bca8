#include "platform/platform_selection_reader.h"

#include "core/services/system_uuid_provider.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/qt_clipboard_pasteboard.h"
#include "platform/linux/x11_frontmost_application.h"
#include "platform/linux/x11_primary_selection.h"
#include "platform/linux/xtest_synthetic_input.h"
#include "platform/mail_scripting_stand_in.h"

namespace tt::platform {

struct PlatformSelectionReader::Parts {
    AtspiAccessibility accessibility;
    X11FrontmostApplication frontmost;
    NoSelectedMailMessage mail;
    QtClipboardPasteboard pasteboard;
    XTestSyntheticInput input;
    selection::TimerSleeping sleeper;
    SystemUUIDProvider uuids;
    selection::SteadyClock clock;
    X11PrimarySelection primary;
    AccessibilitySelectionReader reader{
        {&accessibility, &frontmost, &mail, &pasteboard, &input, &sleeper, &uuids, &clock, &primary}};
};

PlatformSelectionReader::PlatformSelectionReader() : parts_(std::make_unique<Parts>()) {}

PlatformSelectionReader::~PlatformSelectionReader() = default;

QCoro::Task<SelectionOutcome> PlatformSelectionReader::readSelection()
{
    return parts_->reader.readSelection();
}

QCoro::Task<SelectionOutcome> PlatformSelectionReader::readSelection(std::optional<selection::RunningApplication> from,
                                                                     std::optional<QPointF> slackAnchorPoint)
{
    return parts_->reader.readSelection(std::move(from), slackAnchorPoint);
}

QCoro::Task<TracedSelection> PlatformSelectionReader::readSelectionTraced(
    std::optional<selection::RunningApplication> from, std::optional<QPointF> slackAnchorPoint)
{
    return parts_->reader.readSelectionTraced(std::move(from), slackAnchorPoint);
}

} // namespace tt::platform
