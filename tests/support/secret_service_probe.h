#pragma once

#include <string>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace tt::test {

// The schema of items other programs create: attributes "service" and
// "account", any schema name matches.
const SecretSchema* genericSecretSchema();

// Empty when the session's Secret Service answers and its default keyring is
// there and unlocked; otherwise why the keyring tests cannot run. A keyring
// daemon that was just started may need a moment to set its keyring up: the
// first call gives it three seconds, and the answer holds for the process.
std::string defaultKeyringProblem();

} // namespace tt::test
