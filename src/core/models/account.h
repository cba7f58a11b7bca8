#pragma once

#include "core/json/json.h"
#include "core/base/enum_traits.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>
#include <set>

namespace tt {

enum class SignInMethod { emailPassword, google };
template <>
struct EnumTraits<SignInMethod> {
    static constexpr std::array<EnumCase<SignInMethod>, 2> cases{
        {{SignInMethod::emailPassword, "emailPassword"}, {SignInMethod::google, "google"}}};
};

// The signed-in user of the hosted backend.
struct UserAccount {
    QUuid id;
    QString email;
    std::set<SignInMethod> signInMethods;
    std::optional<QDateTime> createdAt;

    // The initializer: the e-mail address is trimmed of white space and line
    // breaks and lower-cased; everything else is stored as given. Decoding
    // keeps the stored text as it is.
    static UserAccount make(QUuid id, QString email, std::set<SignInMethod> signInMethods,
                            std::optional<QDateTime> createdAt = std::nullopt);

    bool operator==(const UserAccount&) const = default;
};
void toJson(json::ObjectWriter& out, const UserAccount& value);
void fromJson(const json::ObjectReader& in, UserAccount& value);

// Where the user's sign-in stands, as the authentication service keeps it.
// Never stored.
class AuthenticationState {
public:
    enum class Case {
        verificationPending,
        passwordRecovery,
        updatingPassword,
        authenticated,
        restoring,
        signedOut,
        signingIn,
        signingUp,
        deletingAccount,
    };

    static AuthenticationState verificationPending(QString email);
    static AuthenticationState passwordRecovery(UserAccount account);
    static AuthenticationState updatingPassword(UserAccount account);
    static AuthenticationState authenticated(UserAccount account);
    static AuthenticationState restoring() { return AuthenticationState(Case::restoring); }
    static AuthenticationState signedOut() { return AuthenticationState(Case::signedOut); }
    static AuthenticationState signingIn() { return AuthenticationState(Case::signingIn); }
    static AuthenticationState signingUp() { return AuthenticationState(Case::signingUp); }
    static AuthenticationState deletingAccount() { return AuthenticationState(Case::deletingAccount); }

    Case kind() const { return case_; }

    // The signed-in account: present only while authenticated, not during a
    // password recovery or update although those carry an account too.
    std::optional<UserAccount> account() const;

    // Payloads, each present only for the cases that carry it.
    std::optional<QString> pendingEmail() const;          // verificationPending
    const std::optional<UserAccount>& carriedAccount() const { return account_; } // passwordRecovery, updatingPassword, authenticated

    bool operator==(const AuthenticationState&) const = default;

private:
    explicit AuthenticationState(Case c) : case_(c) {}

    Case case_;
    QString email_;
    std::optional<UserAccount> account_;
};

// What handling a sign-in or password-recovery callback gave.
struct AuthenticationCallbackResult {
    UserAccount account;
    bool isPasswordRecovery = false;

    bool operator==(const AuthenticationCallbackResult&) const = default;
};

enum class IntegrationConnectionState { unavailable, disconnected, connected, attentionRequired };
template <>
struct EnumTraits<IntegrationConnectionState> {
    static constexpr std::array<EnumCase<IntegrationConnectionState>, 4> cases{{
        {IntegrationConnectionState::unavailable, "unavailable"},
        {IntegrationConnectionState::disconnected, "disconnected"},
        {IntegrationConnectionState::connected, "connected"},
        {IntegrationConnectionState::attentionRequired, "attentionRequired"},
    }};
};

// The AI provider a task can be handed to: its raw value, which is also its
// stored form, and its display name. Open, so that an agent provider brings
// its own kind; equality and order go by the raw value, the three kinds
// below first and in this order.
class AIProviderKind {
public:
    constexpr AIProviderKind() = default;
    constexpr AIProviderKind(std::string_view raw, std::string_view name) : raw_(raw), name_(name) {}

    static const AIProviderKind none;
    static const AIProviderKind claude;
    static const AIProviderKind codex;

    constexpr std::string_view raw() const { return raw_; }
    constexpr std::string_view name() const { return name_; }

    constexpr bool operator==(const AIProviderKind& other) const { return raw_ == other.raw_; }
    constexpr bool operator<(const AIProviderKind& other) const
    {
        const int mine = builtInOrder();
        const int theirs = other.builtInOrder();
        return mine != theirs ? mine < theirs : raw_ < other.raw_;
    }

private:
    constexpr int builtInOrder() const
    {
        return raw_ == std::string_view("none") ? 0 : raw_ == std::string_view("claude") ? 1 : raw_ == std::string_view("codex") ? 2 : 3;
    }

    std::string_view raw_ = "none";
    std::string_view name_ = "None";
};
inline constexpr AIProviderKind AIProviderKind::none{"none", "None"};
inline constexpr AIProviderKind AIProviderKind::claude{"claude", "Claude"};
inline constexpr AIProviderKind AIProviderKind::codex{"codex", "Codex"};
// The kinds an account document may store.
template <>
struct EnumTraits<AIProviderKind> {
    static constexpr std::array<EnumCase<AIProviderKind>, 3> cases{
        {{AIProviderKind::none, "none"}, {AIProviderKind::claude, "claude"}, {AIProviderKind::codex, "codex"}}};
};
// Any kind's own raw value, also of one the table does not list.
constexpr std::string_view rawText(AIProviderKind kind) { return kind.raw(); }
QString rawValue(AIProviderKind kind);
QString displayName(AIProviderKind kind);

// The connection state of each integration of one account. The member
// defaults are those of a new account document; only updatedAt needs giving.
struct IntegrationSettings {
    IntegrationConnectionState notion = IntegrationConnectionState::disconnected;
    IntegrationConnectionState claude = IntegrationConnectionState::disconnected;
    IntegrationConnectionState codex = IntegrationConnectionState::disconnected;
    QDateTime updatedAt;

    bool operator==(const IntegrationSettings&) const = default;
};
void toJson(json::ObjectWriter& out, const IntegrationSettings& value);
void fromJson(const json::ObjectReader& in, IntegrationSettings& value);

// The AI provider chosen for one account; replaced whole when the user saves
// a choice. The member defaults are those of a new account document.
struct AIProviderPreference {
    AIProviderKind activeProvider = AIProviderKind::none;
    std::optional<QString> workspacePath;
    QDateTime updatedAt;

    bool operator==(const AIProviderPreference&) const = default;
};
void toJson(json::ObjectWriter& out, const AIProviderPreference& value);
void fromJson(const json::ObjectReader& in, AIProviderPreference& value);

} // namespace tt
