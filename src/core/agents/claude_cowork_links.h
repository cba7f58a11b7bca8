#pragma once

#include "core/url/url.h"

#include <QString>
#include <functional>
#include <optional>

namespace tt {

// The canonical form of a Claude conversation link, as stored and opened:
// "claude://<web host>/chat/<UUID>" or "claude://<web host>/cowork/cse_<24
// letters or digits>". Accepts the https form, the host-relative form and
// the claude form; anything else (other hosts, ports, user info, more path
// pieces, other identifier shapes) gives nothing. Query and fragment are
// dropped; normalising a result again gives the same result.
std::optional<Url> desktopConversationURL(const QString& text);

// The state of one Cowork hand-off's submission, shared by the coordinator
// and the polls of that hand-off: once pressed, no poll passes the prompt
// again, so the send button is never pressed twice.
class ClaudeCoworkAttempt {
public:
    ClaudeCoworkAttempt(bool pressed, std::function<void()> onPress) : pressed(pressed), onPress_(std::move(onPress)) {}

    bool pressed;
    void notifyPressed() const
    {
        if (onPress_)
            onPress_();
    }

private:
    std::function<void()> onPress_;
};

} // namespace tt
