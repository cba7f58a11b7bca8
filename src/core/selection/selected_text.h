#pragma once

#include "core/async/async_mutex.h"
#include "core/selection/accessibility.h"
#include "core/selection/platform_services.h"
#include "core/services/interfaces/uuid_providing.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>

namespace tt::selection {

// The collaborators of the commands that drive another application through
// the clipboard. All must outlive the commands.
struct ClipboardCommandServices {
    Pasteboard* pasteboard = nullptr;
    SyntheticInput* input = nullptr;
    MonotonicClock* sleeper = nullptr;
    UUIDProviding* uuids = nullptr;
};

// Commands that borrow the clipboard take this guard for their whole run, so
// that one never snapshots another's marker and restores it over the
// user's contents.
AsyncMutex& clipboardCommandGuard();

inline constexpr std::chrono::milliseconds kCopyCommandWait{180};
// How long the copy key waits for the user's hands to leave the modifier
// keys: checked every poll, given up after this many checks (1.5 s).
inline constexpr std::chrono::milliseconds kModifierReleasePoll{15};
inline constexpr int kModifierReleaseChecks = 100;

std::optional<QString> normalizedCapturedSelection(const QString& text);
std::optional<QString> exposedSelectedText(const ax::ElementRef& element);
// Without web pages the scan of the windows' web areas is left out.
std::optional<QString> selectedText(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement,
                                    bool webPages = true);
// Whether the focused element or one of its ancestors is a text object that
// answered: what it says is selected, nothing included, is the truth.
bool focusIsAnsweringTextObject(const ax::ElementRef& focusedElement);

PasteboardSnapshot snapshotPasteboard(const Pasteboard& pasteboard);
void restorePasteboard(Pasteboard& pasteboard, const PasteboardSnapshot& snapshot);

// Has the process copy its selection and reads it off the clipboard, which
// is left as it was found. Nothing when no text was copied.
QCoro::Task<std::optional<QString>> copySelectedText(qint32 processIdentifier, ClipboardCommandServices services);

} // namespace tt::selection
