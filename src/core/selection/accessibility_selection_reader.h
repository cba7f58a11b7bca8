#pragma once

#include "core/selection/accessibility.h"
#include "core/selection/deadline_accessibility.h"
#include "core/selection/platform_services.h"
#include "core/services/interfaces/selection_reading.h"
#include "core/services/interfaces/uuid_providing.h"

#include <QPointF>
#include <chrono>
#include <optional>

namespace tt {

// What the reader needs of the platform; everything must outlive the reader.
struct SelectionReaderServices {
    const ax::Accessibility* accessibility = nullptr;
    const selection::FrontmostApplication* frontmost = nullptr;
    const selection::MailScripting* mail = nullptr;
    selection::Pasteboard* pasteboard = nullptr;
    selection::SyntheticInput* input = nullptr;
    MonotonicClock* sleeper = nullptr;
    UUIDProviding* uuids = nullptr;
    const MonotonicClock* clock = nullptr;
    // Optional: without it the copy command follows the accessible tree directly.
    const selection::PrimarySelection* primary = nullptr;
    // Optional: without it a desktop mail client's capture carries no link.
    const selection::MailMessageFiles* mailFiles = nullptr;
};

// Which source gave the text of a reading.
enum class SelectionPath { none, mailMessage, accessibility, primarySelection, copyCommand };

struct TracedSelection {
    SelectionOutcome outcome;
    SelectionPath path = SelectionPath::none;
};

// Reads the selected text of the source application and where it came from:
// Mail's selected message, the accessible tree, the desktop's primary
// selection when the application owns it, a copy command as the last resort,
// and Slack's message permalink.
class AccessibilitySelectionReader final : public SelectionReading {
public:
    struct SourceSnapshot {
        qint32 processIdentifier = 0;
        QString applicationName;
        std::optional<QString> bundleIdentifier;
        std::optional<quint64> windowIdentifier;
    };

    // Time allowed for all requests made from one application element.
    static constexpr std::chrono::milliseconds kMainReadBudget{3000};
    static constexpr std::chrono::milliseconds kLaterReadBudget{5000};
    static constexpr double kMainReadTimeout = 0.6;
    // How long the owner of the primary selection has to hand it over.
    static constexpr std::chrono::milliseconds kPrimarySelectionTimeout{500};

    explicit AccessibilitySelectionReader(SelectionReaderServices services);

    QCoro::Task<SelectionOutcome> readSelection() override;
    // The application defaults to the frontmost one; the point is where a
    // Slack selection is shown, when known.
    QCoro::Task<SelectionOutcome> readSelection(std::optional<selection::RunningApplication> from,
                                                std::optional<QPointF> slackAnchorPoint);
    // The same, telling which source gave the text (for diagnostics).
    QCoro::Task<TracedSelection> readSelectionTraced(std::optional<selection::RunningApplication> from,
                                                     std::optional<QPointF> slackAnchorPoint);

    // The accessible-tree read, blocking; runs off the main thread.
    static SelectionOutcome readSelection(const ax::Accessibility& accessibility, const SourceSnapshot& snapshot);

private:
    // How far the source's tree answered: not at all (the application is not
    // on the accessibility bus, or is and gave no focused element), with no
    // text object around the focus, or with one.
    enum class TreeAnswer { offTheBus, none, noTextObject, textObject };
    struct TreeRead {
        SelectionOutcome outcome;
        TreeAnswer answer = TreeAnswer::none;
    };
    static TreeRead readTree(const ax::Accessibility& accessibility, const SourceSnapshot& snapshot);

    SelectionReaderServices services_;
    selection::DeadlineAccessibility mainReads_;
    selection::DeadlineAccessibility laterReads_;
};

} // namespace tt
