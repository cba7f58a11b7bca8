#include "platform/platform_selection_reader.h"

#include "core/services/system_uuid_provider.h"
#include "platform/common/mail_scripting_stand_in.h"
#include "platform/desktop_platform.h"

namespace tt::platform {

struct PlatformSelectionReader::Parts {
    explicit Parts(DesktopPlatform& platform)
        : accessibility(platform.makeAccessibility()),
          frontmost(platform.makeFrontmostApplication()),
          pasteboard(platform.makePasteboard()),
          input(platform.makeSyntheticInput()),
          primary(platform.makePrimarySelection())
    {
    }

    std::unique_ptr<ax::Accessibility> accessibility;
    std::unique_ptr<selection::FrontmostApplication> frontmost;
    NoSelectedMailMessage mail;
    std::unique_ptr<selection::Pasteboard> pasteboard;
    std::unique_ptr<selection::SyntheticInput> input;
    SystemUUIDProvider uuids;
    SystemMonotonicClock clock;
    std::unique_ptr<selection::PrimarySelection> primary;
    AccessibilitySelectionReader reader{{accessibility.get(), frontmost.get(), &mail, pasteboard.get(), input.get(),
                                         &clock, &uuids, &clock, primary.get()}};
};

PlatformSelectionReader::PlatformSelectionReader(DesktopPlatform& platform)
    : parts_(std::make_unique<Parts>(platform))
{
}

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
