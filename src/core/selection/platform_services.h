#pragma once

#include "core/async/monotonic_clock.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

// The seams the selection logic needs besides the accessible tree: the
// clipboard, synthetic input, the frontmost application and Mail.
namespace tt::selection {

// One clipboard item: its types in order, each with its bytes.
using PasteboardItem = std::vector<std::pair<QString, QByteArray>>;
using PasteboardSnapshot = std::vector<PasteboardItem>;

inline constexpr char16_t kPlainTextType[] = u"text/plain";
inline constexpr char16_t kCaptureMarkerType[] = u"com.orlin.capture-marker";
inline constexpr char16_t kSlackLinkMarkerType[] = u"com.orlin.slack-link-marker";

// The general clipboard. Types are MIME types or the private names above.
// Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // The types each item lists, in item order.
    virtual std::vector<QStringList> itemTypes() const = 0;
    virtual std::optional<QByteArray> data(std::size_t item, const QString& type) const = 0;
    virtual void clearContents() = 0;
    virtual void setString(const QString& value, const QString& type) = 0;
    virtual std::optional<QString> string(const QString& type) const = 0;
    virtual void writeItems(const PasteboardSnapshot& items) = 0;

protected:
    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = default;
    Pasteboard& operator=(const Pasteboard&) = default;
};

enum class SyntheticKey { c, l, escape };

// Synthetic keyboard and pointer input. Main thread only.
class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;

    // A key-down and a key-up addressed to the process, with the copy
    // modifier (Command there, Control here) when asked. False when the
    // events could not be made; nothing was posted then.
    virtual bool postKey(qint32 processIdentifier, SyntheticKey key, bool withCommandModifier) = 0;
    // Whether the copy key typed now would reach the process and copy
    // there: never where Control-C means something else (a terminal's
    // interrupt, an editor's prefix key).
    virtual bool copyKeyCopiesIn(qint32 processIdentifier) const = 0;
    // Whether the user still holds a modifier key (the shortcut's own, while
    // the hand comes off the keyboard): a key typed now would carry it.
    virtual bool modifiersHeld() const = 0;
    virtual std::optional<QPointF> pointerLocation() const = 0;
    virtual bool movePointer(QPointF point) = 0;
    // A right button press and release at the point.
    virtual bool rightClick(QPointF point) = 0;

protected:
    SyntheticInput() = default;
    SyntheticInput(const SyntheticInput&) = default;
    SyntheticInput& operator=(const SyntheticInput&) = default;
};

// The selection's pauses go through the code base's one clock seam,
// MonotonicClock (core/async/monotonic_clock.h).

struct RunningApplication {
    qint32 processIdentifier = 0;
    std::optional<QString> localizedName;
    std::optional<QString> bundleIdentifier;
    // The application's window that was in front (an X window), when known.
    std::optional<quint64> windowIdentifier;
};

// What a Wayland desktop lets this program learn of a native window that
// offers nothing to the accessibility bus.
struct NativeWindowAccess {
    // The compositor names the window with the keyboard (sway's IPC, KWin's
    // script); mutter tells an ordinary client nothing.
    bool tellsFocus = false;
    // Its primary selection is handed over through the compositor's data
    // control.
    bool readsPrimarySelection = false;
};

class FrontmostApplication {
public:
    virtual ~FrontmostApplication() = default;
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;

protected:
    FrontmostApplication() = default;
    FrontmostApplication(const FrontmostApplication&) = default;
    FrontmostApplication& operator=(const FrontmostApplication&) = default;
};

// The desktop's own record of selected text: on X11 the application that
// holds a selection owns the PRIMARY selection, readable without touching
// the keyboard or the clipboard.
class PrimarySelection {
public:
    virtual ~PrimarySelection() = default;
    // The text of the primary selection when its owner belongs to the
    // application (the same client process, or the same top-level window as
    // the given one); nothing when nobody or another application owns it, or
    // when the owner does not hand it over in time. Blocking: call it off the
    // main thread.
    virtual std::optional<QString> textOwnedBy(const RunningApplication& application,
                                               std::chrono::milliseconds timeout) const = 0;

protected:
    PrimarySelection() = default;
    PrimarySelection(const PrimarySelection&) = default;
    PrimarySelection& operator=(const PrimarySelection&) = default;
};

// What a script run in the mail client answered: an error, or a list whose
// items may or may not read as text.
struct MailScriptAnswer {
    bool failed = false;
    std::optional<std::vector<std::optional<QString>>> items;
};

class MailScripting {
public:
    virtual ~MailScripting() = default;
    // Runs the script (blocking) and reports its answer.
    virtual MailScriptAnswer run(const QString& script) const = 0;

protected:
    MailScripting() = default;
    MailScripting(const MailScripting&) = default;
    MailScripting& operator=(const MailScripting&) = default;
};

// A desktop mail client's own files: the Message-ID of a message the client
// names by its address for it (Thunderbird's "mailbox:///.../Inbox?number=2",
// whose folder summary holds the identifier). Blocking: call it off the main
// thread.
class MailMessageFiles {
public:
    virtual ~MailMessageFiles() = default;
    virtual std::optional<QString> messageIdentifier(const QString& messageAddress) const = 0;

protected:
    MailMessageFiles() = default;
    MailMessageFiles(const MailMessageFiles&) = default;
    MailMessageFiles& operator=(const MailMessageFiles&) = default;
};

} // namespace tt::selection
