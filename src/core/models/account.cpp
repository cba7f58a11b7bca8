/*
 * Builds and converts the account models: normalising a new account, writing and reading JSON, and
 * creating sign-in states. Each toJson and fromJson pair shares its key names, so a key changed on
 * one side must change on the other. An authentication state stores its case beside an e-mail or
 * account payload, and the accessors consult the case before handing a payload out.
 */
#include "core/models/account.h"

#include "core/text/text.h"

#include <vector>

namespace tt {

UserAccount UserAccount::make(QUuid id, QString email, std::set<SignInMethod> signInMethods,
                              std::optional<QDateTime> createdAt)
{
    return UserAccount{id, text::lowercased(text::trimmed(email)), std::move(signInMethods), std::move(createdAt)};
}

void toJson(json::ObjectWriter& out, const UserAccount& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("email"), v.email);
    // A set has no order; the declaration order keeps the output stable.
    out.set(QStringLiteral("signInMethods"), std::vector<SignInMethod>(v.signInMethods.begin(), v.signInMethods.end()));
    out.set(QStringLiteral("createdAt"), v.createdAt);
}

void fromJson(const json::ObjectReader& in, UserAccount& v)
{
    v.id = in.required<QUuid>(QStringLiteral("id"));
    v.email = in.required<QString>(QStringLiteral("email"));
    const auto methods = in.required<std::vector<SignInMethod>>(QStringLiteral("signInMethods"));
    // The set drops duplicates and the stored order: a list of google, emailPassword, google
    // becomes two methods and is written back as emailPassword, google.
    v.signInMethods = std::set<SignInMethod>(methods.begin(), methods.end());
    v.createdAt = in.optional<QDateTime>(QStringLiteral("createdAt"));
}

// The address is kept exactly as passed; unlike UserAccount::make, nothing trims or lower-cases it
// here.
AuthenticationState AuthenticationState::verificationPending(QString email)
{
    AuthenticationState s(Case::verificationPending);
    s.email_ = std::move(email);
    return s;
}

AuthenticationState AuthenticationState::passwordRecovery(UserAccount account)
{
    AuthenticationState s(Case::passwordRecovery);
    s.account_ = std::move(account);
    return s;
}

// Carries the same payload as passwordRecovery, but the two states compare unequal because
// equality includes the case.
AuthenticationState AuthenticationState::updatingPassword(UserAccount account)
{
    AuthenticationState s(Case::updatingPassword);
    s.account_ = std::move(account);
    return s;
}

AuthenticationState AuthenticationState::authenticated(UserAccount account)
{
    AuthenticationState s(Case::authenticated);
    s.account_ = std::move(account);
    return s;
}

// The case is tested rather than the payload's presence, since the recovery and update states fill
// account_ too and would otherwise pass for a signed-in user.
std::optional<UserAccount> AuthenticationState::account() const
{
    if (case_ == Case::authenticated) {
        return account_;
    }
    return std::nullopt;
}

// email_ is a plain string that is empty in the other states, so only the case tells whether an
// address is pending. A pending state made with an empty address still returns a value.
std::optional<QString> AuthenticationState::pendingEmail() const
{
    if (case_ == Case::verificationPending) {
        return email_;
    }
    return std::nullopt;
}

// The size is passed along because a string_view need not end in a null character.
QString rawValue(AIProviderKind kind)
{
    return QString::fromUtf8(kind.raw().data(), qsizetype(kind.raw().size()));
}

// Equality of kinds ignores this name, so two kinds that compare equal can still display
// differently.
QString displayName(AIProviderKind kind)
{
    return QString::fromUtf8(kind.name().data(), qsizetype(kind.name().size()));
}

void toJson(json::ObjectWriter& out, const IntegrationSettings& v)
{
    out.set(QStringLiteral("notion"), v.notion);
    out.set(QStringLiteral("claude"), v.claude);
    out.set(QStringLiteral("codex"), v.codex);
    out.set(QStringLiteral("updatedAt"), v.updatedAt);
}

void fromJson(const json::ObjectReader& in, IntegrationSettings& v)
{
    v.notion = in.required<IntegrationConnectionState>(QStringLiteral("notion"));
    v.claude = in.required<IntegrationConnectionState>(QStringLiteral("claude"));
    v.codex = in.required<IntegrationConnectionState>(QStringLiteral("codex"));
    v.updatedAt = in.required<QDateTime>(QStringLiteral("updatedAt"));
}

void toJson(json::ObjectWriter& out, const AIProviderPreference& v)
{
    out.set(QStringLiteral("activeProvider"), v.activeProvider);
    out.set(QStringLiteral("workspacePath"), v.workspacePath);
    out.set(QStringLiteral("updatedAt"), v.updatedAt);
}

void fromJson(const json::ObjectReader& in, AIProviderPreference& v)
{
    v.activeProvider = in.required<AIProviderKind>(QStringLiteral("activeProvider"));
    v.workspacePath = in.optional<QString>(QStringLiteral("workspacePath"));
    v.updatedAt = in.required<QDateTime>(QStringLiteral("updatedAt"));
}

} // namespace tt
