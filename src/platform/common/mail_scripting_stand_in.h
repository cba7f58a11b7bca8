#pragma once

#include "core/selection/platform_services.h"

namespace tt::platform {

// No mail client here can be scripted for its selected message: every run
// answers as the script does when no single message is selected.
class NoSelectedMailMessage final : public selection::MailScripting {
public:
    selection::MailScriptAnswer run(const QString& /*script*/) const override
    {
        return selection::MailScriptAnswer{false, std::vector<std::optional<QString>>{}};
    }
};

} // namespace tt::platform
