/*
 * Gathers the desktop services a selection capture needs and runs the core selection reader over
 * them. The parts are built first, checked for gaps, and then owned here while the core reader
 * works with plain pointers to them. Each read call is handed straight to that reader, whose task
 * is returned as it is.
 */
#include "platform/platform_selection_reader.h"

#include "platform/common/mail_scripting_stand_in.h"
#include "platform/common/thunderbird_mail_files.h"
#include "platform/desktop_platform.h"

#include <stdexcept>
#include <string>

namespace tt::platform {

namespace {

// A missing part would only show at the first capture, as a crash.
SelectionDesktopParts checked(SelectionDesktopParts parts)
{
    // The primary selection and the mail files are absent from this list because they may be null.
    // The first gap in this order is the one named: a missing pasteboard gives "The selection
    // reader was given no pasteboard."
    const std::pair<bool, const char*> required[] = {
        {bool(parts.accessibility), "accessibility"}, {bool(parts.frontmost), "frontmost"},
        {bool(parts.mail), "mail"},                   {bool(parts.pasteboard), "pasteboard"},
        {bool(parts.input), "input"},
    };
    for (const auto& [given, name] : required) {
        if (!given)
            throw std::invalid_argument(std::string("The selection reader was given no ") + name + ".");
    }
    return parts;
}

} // namespace

SelectionDesktopParts SelectionDesktopParts::madeBy(DesktopPlatform& platform)
{
    SelectionDesktopParts parts;
    parts.accessibility = platform.makeAccessibility();
    parts.frontmost = platform.makeFrontmostApplication();
    // The two mail parts are made here and not asked of the platform. A maker that returns null is
    // not noticed in this function; the constructor's check catches it for the required parts.
    parts.mail = std::make_unique<NoSelectedMailMessage>();
    parts.pasteboard = platform.makePasteboard();
    parts.input = platform.makeSyntheticInput();
    parts.primary = platform.makePrimarySelection();
    parts.mailFiles = std::make_unique<ThunderbirdMailFiles>();
    return parts;
}

PlatformSelectionReader::PlatformSelectionReader(SelectionDesktopParts parts, MonotonicClock& clock,
                                                 UUIDProviding& uuids)
    : parts_(checked(std::move(parts))),
      reader_({parts_.accessibility.get(), parts_.frontmost.get(), parts_.mail.get(), parts_.pasteboard.get(),
               parts_.input.get(), &clock, &uuids, &clock, parts_.primary.get(), parts_.mailFiles.get()})
{
}

PlatformSelectionReader::~PlatformSelectionReader() = default;

QCoro::Task<SelectionOutcome> PlatformSelectionReader::readSelection()
{
    return reader_.readSelection();
}

QCoro::Task<SelectionOutcome> PlatformSelectionReader::readSelection(std::optional<selection::RunningApplication> from,
                                                                     std::optional<QPointF> slackAnchorPoint)
{
    return reader_.readSelection(std::move(from), slackAnchorPoint);
}

QCoro::Task<TracedSelection> PlatformSelectionReader::readSelectionTraced(
    std::optional<selection::RunningApplication> from, std::optional<QPointF> slackAnchorPoint)
{
    return reader_.readSelectionTraced(std::move(from), slackAnchorPoint);
}

} // namespace tt::platform
