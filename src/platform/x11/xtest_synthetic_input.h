#pragma once

#include "core/selection/platform_services.h"
#include "platform/common/terminal_process.h"

typedef struct _XDisplay Display;

namespace tt::platform {

// Synthetic input through XTest on its own X connection. X has no way to
// address one process: keys go to the window with the input focus. The copy
// modifier is Control, and terminals read Control-C as an interrupt for the
// program running in them. So a key is typed only when the focus is a real
// window of the addressed process and that process is known not to be a
// terminal; in every other case nothing is sent.
bool isTerminalWindowClass(const QString& windowClass);
// Editors whose Control-C is a command of their own: Emacs's prefix key
// (the user's next key would be taken as its second half), gvim's interrupt.
bool isControlCCommandWindowClass(const QString& windowClass);

enum class KeyTarget {
    allowed,
    noFocusWindow,      // no focus, or the server's default focus that follows the pointer
    anotherApplication, // the focus belongs to another process (or to none that can be told)
    terminalWindowClass,
    terminalProcess,    // a terminal emulator, a process hosting one, or one that cannot be looked at
    controlCIsCommand,  // an editor in which Control-C is not copy
};

KeyTarget judgeKeyTarget(Display* display, qint32 processIdentifier, const TerminalProcessCheck& processes);
QString describeKeyTarget(KeyTarget verdict);

class XTestSyntheticInput final : public selection::SyntheticInput {
public:
    // Opens the display named by DISPLAY; without one every call fails.
    XTestSyntheticInput();
    ~XTestSyntheticInput() override;
    XTestSyntheticInput(const XTestSyntheticInput&) = delete;
    XTestSyntheticInput& operator=(const XTestSyntheticInput&) = delete;

    bool isAvailable() const { return display_ != nullptr; }

    bool postKey(qint32 processIdentifier, selection::SyntheticKey key, bool withCommandModifier) override;
    bool copyKeyCopiesIn(qint32 processIdentifier) const override;
    // Shift, Control, Alt, Super and AltGr as the keyboard has them now
    // (Caps Lock and Num Lock do not count: they stay on without a hand).
    bool modifiersHeld() const override;
    std::optional<QPointF> pointerLocation() const override;
    bool movePointer(QPointF point) override;
    bool rightClick(QPointF point) override;

private:
    Display* display_ = nullptr;
    TerminalProcessCheck processes_;
};

} // namespace tt::platform
