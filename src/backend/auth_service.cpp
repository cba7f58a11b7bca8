/*
 * Answers the authentication routes: sign-up, sign-in, token refresh, mailed links, password
 * change and sign-out. A request enters through handle, which serves the routes opened without a
 * key, checks the key for the others and passes them on. Handlers validate input first, then hash
 * passwords on the hashing threads and run SQL on the database threads, and build the answer once
 * the work is awaited. Refresh tokens, links and codes are stored only as SHA-256 hashes, so a
 * token in the clear exists just in the answer or link that carries it. Two throttles, in memory,
 * slow password guesses and recovery links.
 */
#include "backend/auth_service.h"

#include "backend/crypto.h"
#include "backend/log_text.h"
#include "core/base/health_nonce.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>

namespace tt::backend {

namespace {

// A clock passed in is used as it is; otherwise the steady clock serves, which does not jump when
// the system time is set. The throttles subtract these times from each other, so only differences
// matter and not the starting point.
std::function<qint64()> monotonicMs(std::function<qint64()> given)
{
    if (given) {
        return given;
    }
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    };
}

} // namespace

SignInThrottle::SignInThrottle(std::function<qint64()> nowMs) : nowMs_(monotonicMs(std::move(nowMs))) {}

// Returns 0 when a link may be sent, and records it, or else the seconds to wait. A refused
// request is not recorded, so asking again and again does not push the end of the wait further
// away.
qint64 LinkThrottle::admit(const QString& address)
{
    const qint64 now = nowMs_();
    const auto recent = [now](const std::vector<qint64>& times) {
        return std::count_if(times.begin(), times.end(), [now](qint64 at) { return now - at < kWindowMs; });
    };
    auto found = sent_.find(address);
    // Room is needed only for an address not yet in the table. Addresses without a link inside the
    // window go first, since forgetting them changes no later answer.
    if (found == sent_.end() && sent_.size() >= kEntryLimit) {
        std::erase_if(sent_, [&recent](const auto& item) { return recent(item.second) == 0; });
        if (sent_.size() >= kEntryLimit) {
            // Still full of recent names: the one whose last link is the
            // oldest is forgotten. Refusing the newcomer instead would let
            // anyone with a spray of made-up addresses keep every real user
            // from recovering a password.
            const auto last = [](const std::vector<qint64>& times) { return times.empty() ? qint64(0) : times.back(); };
            auto oldest = sent_.begin();
            for (auto it = sent_.begin(); it != sent_.end(); ++it) {
                if (last(it->second) < last(oldest->second)) {
                    oldest = it;
                }
            }
            sent_.erase(oldest);
        }
    }
    std::vector<qint64>& times = sent_[address];
    // Only times inside the window count, and they stay in the order they were added, so the front
    // is the oldest and the back the latest.
    std::erase_if(times, [now](qint64 at) { return now - at >= kWindowMs; });
    if (int(times.size()) >= kLinks) {
        // The wait ends when the oldest link leaves the window. It is rounded up, so that a client
        // that waits exactly this long is not refused again: 1500 ms left gives 2 seconds.
        return std::max<qint64>(1, (times.front() + kWindowMs - now + 999) / 1000);
    }
    times.push_back(now);
    return 0;
}

AuthService::AuthService(BackendContext* context, std::function<qint64()> nowMs)
    : context_(context), throttle_(nowMs), links_(monotonicMs(nowMs))
{
}

// An entry can go only when dropping it loses nothing: no attempt is in flight, whose end must
// still be counted, no block is running, and the last failure is old enough.
bool SignInThrottle::forgettable(const Entry& entry, qint64 now)
{
    return entry.pending == 0 && now >= entry.blockedUntilMs && now - entry.lastFailureMs >= kForgetAfterMs;
}

// Returns how long an attempt has to wait, with 0 meaning it may go ahead. It only reads the
// entry; counting the attempt is left to admit.
qint64 SignInThrottle::waitMs(const Entry& entry, const Policy& policy, qint64 now)
{
    if (now < entry.blockedUntilMs) {
        return entry.blockedUntilMs - now;
    }
    // Attempts still in flight may all fail: past the free failures they
    // are let through one at a time, or a burst would have its guesses
    // checked before the first failure closed the door.
    if (entry.pending > 0 && entry.failures + entry.pending >= policy.freeFailures) {
        // How long the attempts in flight will take is not known, so the first delay stands in as
        // the wait. If five failures were free, 3 failures with 2 in flight would stop here, while
        // 3 with 1 in flight would pass.
        return policy.firstDelayMs;
    }
    return 0;
}

// Called before a new name is added to a table. Below the limit it does nothing; at the limit it
// drops the forgettable entries, and only if that is not enough does it evict entries that still
// hold failures.
void SignInThrottle::makeRoom(Table& table, qint64 now)
{
    if (table.size() < kEntryLimit) {
        return;
    }
    std::erase_if(table, [now](const auto& item) { return forgettable(item.second, now); });
    if (table.size() < kEntryLimit) {
        return;
    }
    // Still full of recent failures: the tenth quiet the longest goes at
    // once, so that a flood of new names costs a sweep per thousand and not
    // one each. An attempt in flight keeps its entry, so that its end is
    // counted.
    std::vector<std::pair<qint64, Table::iterator>> quiet;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second.pending == 0) {
            // An entry counts as quiet from its last failure or from the end of its block,
            // whichever is later. One that failed at 1000 and is blocked until 9000 is ranked by
            // 9000, so running blocks tend to outlast old failures.
            quiet.emplace_back(std::max(it->second.lastFailureMs, it->second.blockedUntilMs), it);
        }
    }
    // With an attempt in flight in each entry there is nothing to evict, and the table may then
    // grow past its limit until those attempts end.
    if (quiet.empty()) {
        return;
    }
    // At least one entry goes, even if a tenth of the limit rounds down to zero, and never more
    // than there are candidates.
    const std::size_t evicted = std::min(quiet.size(), std::max<std::size_t>(1, kEntryLimit / 10));
    // A full sort is not needed: this moves the quietest entries into the first places, in no
    // particular order, and the loop below erases exactly those.
    std::nth_element(quiet.begin(), quiet.begin() + qsizetype(evicted) - 1, quiet.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < evicted; ++i) {
        table.erase(quiet[i].second);
    }
}

// Decides about one sign-in attempt and, when it is admitted, counts it as in flight for both the
// account and the client address. Each admitted attempt must be ended with one call to finish, or
// its pending count stays up. A refused one is not counted and must not be finished.
SignInThrottle::Admission SignInThrottle::admit(const QString& account, const QString& address)
{
    const qint64 now = nowMs_();
    // Looks an entry up as a copy. One old enough to be forgotten is erased on the way and read as
    // blank, so its old failures do not weigh on the new attempt.
    const auto current = [now](Table& table, const QString& key) -> Entry {
        auto found = table.find(key);
        if (found == table.end()) {
            return {};
        }
        if (forgettable(found->second, now)) {
            table.erase(found);
            return {};
        }
        return found->second;
    };
    // Rounded up to whole seconds and never below one: 1 ms becomes 1 second and 1001 ms become 2.
    const auto seconds = [](qint64 ms) { return std::max<qint64>(1, (ms + 999) / 1000); };
    const qint64 accountWait = waitMs(current(accounts_, account), kAccountPolicy, now);
    // A blocked account refuses the attempt outright, before either table counts it.
    if (accountWait > 0) {
        return {false, seconds(accountWait), false};
    }
    // Taken before the pending counts go up below, so that the attempt is not held back by itself.
    const qint64 addressWait = waitMs(current(addresses_, address), kAddressPolicy, now);
    // Both tables are treated alike. Room is made only for a key that is new, and the index
    // operator then creates its entry with no failures.
    for (auto [table, key] : {std::pair{&accounts_, &account}, std::pair{&addresses_, &address}}) {
        if (!table->contains(*key)) {
            makeRoom(*table, now);
        }
        ++(*table)[*key].pending;
    }
    // A blocked address does not shut the attempt out: it goes ahead marked so that only the right
    // password gets through. Someone who shares an address with a guesser can therefore still sign
    // in, while a wrong password is answered with this wait.
    if (addressWait > 0) {
        return {true, seconds(addressWait), true};
    }
    return {true, 0, false};
}

// Ends one attempt in one table. A failure raises the count and may start a block, a success
// clears both, and an abandoned attempt only gives its pending place back.
void SignInThrottle::settle(Table& table, const QString& key, const Policy& policy, Outcome outcome, qint64 now)
{
    auto found = table.find(key);
    if (found == table.end()) {
        return;
    }
    Entry& entry = found->second;
    entry.pending = std::max(0, entry.pending - 1);
    if (outcome == Outcome::failed) {
        ++entry.failures;
        entry.lastFailureMs = now;
        if (entry.failures >= policy.freeFailures) {
            // The delay doubles with each failure from the last free one on. With five free
            // failures and a first delay of 1000 ms, the fifth costs 1000 ms, the sixth 2000 and
            // the seventh 4000, up to the longest delay. The doublings stop at 30 to keep the
            // shift within 64 bits.
            const int doublings = std::min(entry.failures - policy.freeFailures, 30);
            const qint64 delay = std::min(policy.firstDelayMs << doublings, policy.longestDelayMs);
            // Attempts can end in another order than they began, so a block is only ever extended
            // here and never cut short.
            entry.blockedUntilMs = std::max(entry.blockedUntilMs, now + delay);
        }
    } else if (outcome == Outcome::succeeded) {
        entry.failures = 0;
        entry.blockedUntilMs = 0;
    }
    // An entry with no failures, block or attempt in flight says the same as no entry, so it is
    // removed at once and does not use up the limit.
    if (entry.pending == 0 && entry.failures == 0 && now >= entry.blockedUntilMs) {
        table.erase(found);
    }
}

// Ends an attempt that admit let in. The account takes the outcome as it is, while for the address
// a success is turned into an abandoned attempt, which lowers the pending count and keeps the
// failures.
void SignInThrottle::finish(const QString& account, const QString& address, Outcome outcome)
{
    const qint64 now = nowMs_();
    settle(accounts_, account, kAccountPolicy, outcome, now);
    // The right password for one account forgives nothing of the guesses
    // at others from the same address.
    settle(addresses_, address, kAddressPolicy, outcome == Outcome::succeeded ? Outcome::abandoned : outcome, now);
}

namespace {

HttpResponse authError(int status, const QString& code, const QString& message)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("code"), status},
                                                  {QStringLiteral("error_code"), code},
                                                  {QStringLiteral("msg"), message}});
}

// States the wait twice, in words for a person and in the Retry-After header for a client. Both
// take whole seconds, which the throttle has already rounded up to at least one.
HttpResponse tooManyAttempts(qint64 seconds)
{
    const QString wait = seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
    HttpResponse response = authError(429, QStringLiteral("over_request_rate_limit"),
                                      QStringLiteral("Too many sign-in attempts. Try again in %1.").arg(wait));
    response.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(seconds)});
    return response;
}

HttpResponse unavailable()
{
    return authError(503, QStringLiteral("unexpected_failure"), QStringLiteral("The local backend's database is not available."));
}

// An empty body counts as an empty object, so a route without required fields works without one.
// No value means the text is not JSON or is something other than an object, such as an array.
std::optional<QJsonObject> bodyObject(const QByteArray& body)
{
    if (body.trimmed().isEmpty()) {
        return QJsonObject{};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

HttpResponse malformedBody()
{
    return authError(400, QStringLiteral("bad_json"), QStringLiteral("The request body must be a JSON object."));
}

// Unicode's default-ignorable code points: shown as nothing at all, so an
// address holding one looks exactly like the address without it. Most are
// format characters; these are also marks and letters (the combining
// grapheme joiner, variation selectors, Hangul fillers) and the unassigned
// rest of their blocks.
bool isDefaultIgnorable(char32_t code)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [code](const auto& range) { return code >= range.first && code <= range.second; });
}

// Characters no address holds: controls (NUL above all, which the database
// client would take for the end of the text), format characters that hide
// or reorder what is shown, line and paragraph separators, and code points
// that are unassigned, private or half a surrogate pair.
bool unfitForAddress(char32_t code)
{
    // Asked before the category, because some of these code points are letters or marks by
    // category: U+3164 is a letter and would pass the switch below.
    if (isDefaultIgnorable(code)) {
        return true;
    }
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The scripts of the letters of one part of an address, the Chinese,
// Japanese and Korean ones counted as one as they are written together.
bool mixesScripts(QStringView label)
{
    // Digits, hyphens and combining marks belong to no script of their own and are passed over, so
    // "a1-b" counts as Latin alone. The first real script is kept and the next one that differs
    // ends the search.
    std::optional<QChar::Script> seen;
    for (const char32_t code : label.toUcs4()) {
        QChar::Script script = QChar::script(code);
        switch (script) {
        case QChar::Script_Common:
        case QChar::Script_Inherited:
        case QChar::Script_Unknown:
            continue;
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Hangul:
        case QChar::Script_Bopomofo:
            script = QChar::Script_Han;
            break;
        default:
            break;
        }
        if (seen && *seen != script) {
            return true;
        }
        seen = script;
    }
    return false;
}

// An address as the backend compares, throttles and stores it: composed
// (NFC) and in lower case, so that one address written two ways is one
// account. Refused: an address holding characters no address holds, and
// one whose name or domain part mixes scripts, the way a look-alike of
// another address is made ("аlice" with a Cyrillic "а").
std::optional<QString> normalizedEmail(const QJsonValue& value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    const QString given = value.toString();
    // Limits the work of the checks below on text of unreasonable length. The real limit is
    // applied further down, to the normalized form.
    if (given.size() > 1024) {
        return std::nullopt;
    }
    // Checked before trimming, so a control character at either end, such as a newline, refuses
    // the address and is not quietly cut off as a plain space is.
    for (const char32_t code : given.toUcs4()) {
        if (unfitForAddress(code)) {
            return std::nullopt;
        }
    }
    // Composed again after lower-casing because that can bring a new pair together: a capital J
    // with a combining caron has no single code point, but its lower-case form does (U+01F0).
    const QString email = given.trimmed().normalized(QString::NormalizationForm_C).toLower().normalized(QString::NormalizationForm_C);
    // Spaces of any kind inside (a no-break or an ideographic space looks
    // like the space the shape below refuses, or like nothing at all).
    for (const char32_t code : email.toUcs4()) {
        if (QChar::isSpace(code) || QChar::category(code) == QChar::Separator_Space) {
            return std::nullopt;
        }
    }
    static const QRegularExpression shape(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"));
    if (email.size() > 254 || !shape.match(email).hasMatch()) {
        return std::nullopt;
    }
    // Scripts are compared within each piece between at signs and dots, not across the whole
    // address. A name all in Cyrillic before a Latin domain is accepted, while one piece holding
    // letters of both is refused.
    for (const QStringView part : QStringView(email).split(QLatin1Char('@'))) {
        for (const QStringView label : part.split(QLatin1Char('.'))) {
            if (mixesScripts(label)) {
                return std::nullopt;
            }
        }
    }
    return email;
}

constexpr qsizetype kMinimumPassword = 6;
// Counted in UTF-8 bytes, unlike the minimum, which counts QString units, because this bounds what
// is handed to the hash. A password of 400 characters at three bytes each is 1200 bytes and too
// long.
constexpr qsizetype kMaximumPasswordBytes = 1024;

// Returns the answer to send when the password will not do, and nothing when it is acceptable.
// Sign-up and the password change share it, so both hold to the same limits.
std::optional<HttpResponse> passwordProblem(const QJsonValue& value)
{
    if (!value.isString()) {
        return authError(400, QStringLiteral("validation_failed"), QStringLiteral("A password is required."));
    }
    const QString password = value.toString();
    if (password.size() < kMinimumPassword) {
        return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
    }
    if (password.toUtf8().size() > kMaximumPasswordBytes) {
        return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password is too long."));
    }
    return std::nullopt;
}

// The columns that make a user's answer, in the order userFrom reads them.
const QString kUserColumns = QStringLiteral(
    "u.id::text, u.email, "
    "to_char(u.email_confirmed_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), "
    "to_char(u.last_sign_in_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), "
    "to_char(u.created_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), "
    "to_char(u.updated_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')");

// Reads the columns by position, so the column list above and the numbers here must change
// together. The query has to name the users table u, as the list refers to it by that alias.
QJsonObject userFrom(const Result& result, int row)
{
    const QString id = result.text(row, 0);
    const QString email = result.text(row, 1);
    // A time that was never set becomes a JSON null, which a client can tell from a text; plain
    // text access would lose that difference.
    const auto optionalText = [&](int column) { return result.isNull(row, column) ? QJsonValue() : QJsonValue(result.text(row, column)); };
    // There is no separate identity record behind this: the one e-mail identity is made up from
    // the user's own row and carries the user's id as its own.
    const QJsonObject identity{{QStringLiteral("identity_id"), id},
                               {QStringLiteral("id"), id},
                               {QStringLiteral("user_id"), id},
                               {QStringLiteral("provider"), QStringLiteral("email")},
                               {QStringLiteral("identity_data"),
                                QJsonObject{{QStringLiteral("sub"), id}, {QStringLiteral("email"), email}}},
                               {QStringLiteral("created_at"), result.text(row, 4)},
                               {QStringLiteral("updated_at"), result.text(row, 5)}};
    return {{QStringLiteral("id"), id},
            {QStringLiteral("aud"), QStringLiteral("authenticated")},
            {QStringLiteral("role"), QStringLiteral("authenticated")},
            {QStringLiteral("email"), email},
            {QStringLiteral("email_confirmed_at"), optionalText(2)},
            {QStringLiteral("confirmed_at"), optionalText(2)},
            {QStringLiteral("last_sign_in_at"), optionalText(3)},
            {QStringLiteral("app_metadata"),
             QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")},
                         {QStringLiteral("providers"), QJsonArray{QStringLiteral("email")}}}},
            {QStringLiteral("user_metadata"), QJsonObject{}},
            {QStringLiteral("identities"), QJsonArray{identity}},
            {QStringLiteral("created_at"), result.text(row, 4)},
            {QStringLiteral("updated_at"), result.text(row, 5)}};
}

// What a client needs after signing in. The refresh token is in the clear here and cannot be read
// back from the database later, so it must reach the answer.
struct NewSession {
    QString sessionID;
    QString refreshToken;
    QJsonObject user;
};

// A session and its first refresh token for the user, in the caller's
// transaction.
NewSession createSession(Connection& connection, const QString& userID)
{
    // The session row is written before the token row that refers to it. Sharing the caller's
    // transaction ties the new session to the step that earned it, such as using up a code.
    NewSession session;
    session.sessionID = crypto::randomUuid();
    session.refreshToken = crypto::randomToken();
    connection.exec(QStringLiteral("insert into auth.sessions (id, user_id) values ($1, $2)"),
                    {session.sessionID.toUtf8(), userID.toUtf8()});
    // No parent is given, as this token is the first of its chain; refreshGrant adds each later
    // one with the hash of the token it replaces.
    connection.exec(QStringLiteral("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)"),
                    {crypto::sha256Hex(session.refreshToken).toUtf8(), session.sessionID.toUtf8()});
    // Updating and reading in one statement means the user in the answer already shows this
    // sign-in. The row is then read without a check, so userID must name an existing user.
    const Result user = connection.exec(QStringLiteral("update auth.users u set last_sign_in_at = now() where u.id = $1 returning ")
                                            + kUserColumns,
                                        {userID.toUtf8()});
    session.user = userFrom(user, 0);
    return session;
}

QString oneTimeToken(Connection& connection, const QString& userID, const QString& kind, const QString& challenge,
                     const QString& method)
{
    // The clear token is returned for the link or the redirect, and only its hash goes into the
    // table. Whoever redeems it later is looked up by hashing what they present.
    const QString token = crypto::randomToken();
    // A newer link ends the older ones of its kind: a link mailed before
    // stops working as soon as the user asked for another.
    if (kind != QLatin1String("auth_code")) {
        connection.exec(QStringLiteral("delete from auth.one_time_tokens where user_id = $1 and kind = $2"),
                        {userID.toUtf8(), kind.toUtf8()});
    }
    // An empty challenge or method is stored as null. verify depends on this: a null challenge
    // makes it hand out a session directly, and any other value makes it issue a code.
    connection.exec(QStringLiteral("insert into auth.one_time_tokens (token_hash, user_id, kind, code_challenge, code_challenge_method) "
                                   "values ($1, $2, $3, $4, $5)"),
                    {crypto::sha256Hex(token).toUtf8(), userID.toUtf8(), kind.toUtf8(),
                     challenge.isEmpty() ? Parameter() : Parameter(challenge.toUtf8()),
                     method.isEmpty() ? Parameter() : Parameter(method.toUtf8())});
    return token;
}

// An empty challenge without a problem means that the client sent none and wants the flow without
// a code exchange.
struct Challenge {
    QString challenge;
    QString method;
    std::optional<HttpResponse> problem;
};

Challenge challengeOf(const QJsonObject& body)
{
    Challenge result;
    const QJsonValue challenge = body.value(QStringLiteral("code_challenge"));
    if (challenge.isUndefined() || challenge.isNull() || challenge.toString().isEmpty()) {
        return result;
    }
    // The method is compared and stored in lower case, so "S256" and "s256" are the same. A
    // challenge sent without a method has an empty one here and is refused.
    const QString method = body.value(QStringLiteral("code_challenge_method")).toString().toLower();
    if (!challenge.isString() || challenge.toString().size() > 256 || (method != QLatin1String("s256") && method != QLatin1String("plain"))) {
        result.problem = authError(400, QStringLiteral("validation_failed"), QStringLiteral("Invalid code challenge."));
        return result;
    }
    result.challenge = challenge.toString();
    result.method = method;
    return result;
}

// What sign-up and recovery, the two routes that mail a link, both read
// from their body, or the answer to give when the body will not do.
struct LinkRequest {
    QJsonObject body;
    QString email;
    Challenge challenge;
    // To be checked before anything else: when it is set, it is the answer to send, and the other
    // fields may not have been filled in.
    std::optional<HttpResponse> refusal;
};

// Checks the body, the address, the password where the route takes one, and the challenge, in that
// order, and the first thing wrong becomes the answer. Nothing is looked up here, so a refusal
// depends on the request alone.
LinkRequest linkRequest(const HttpRequest& request, bool withPassword)
{
    LinkRequest result;
    const auto body = bodyObject(request.body);
    if (!body) {
        result.refusal = malformedBody();
        return result;
    }
    const auto email = normalizedEmail(body->value(QStringLiteral("email")));
    if (!email) {
        result.refusal = authError(400, QStringLiteral("validation_failed"),
                                   QStringLiteral("Unable to validate email address: invalid format"));
        return result;
    }
    if (withPassword) {
        result.refusal = passwordProblem(body->value(QStringLiteral("password")));
        if (result.refusal) {
            return result;
        }
    }
    result.challenge = challengeOf(*body);
    result.refusal = result.challenge.problem;
    result.body = *body;
    result.email = *email;
    return result;
}

// Runs `work` on the database threads, in a transaction of its own on a
// connection to the authentication tables.
template <typename F>
auto inTransaction(const BackendContext& context, F work) -> QCoro::Task<std::invoke_result_t<F&, Connection&>>
{
    ConnectionPool* pool = context.superuser;
    // The job owns the work and the pool pointer, as it runs on another thread. The connection is
    // acquired inside it, so waiting for a free one holds up a database thread and not the
    // coroutine's caller, and the lease outlives the transaction.
    auto job = [pool, work = std::move(work)]() mutable {
        auto lease = pool->acquire();
        return lease->transaction([&] { return work(*lease); });
    };
    return runBlocking(context.databaseThreads, std::move(job));
}

// The challenge was fixed when the link was asked for and the verifier arrives with the code. For
// "plain" the two must be equal; otherwise the method is "s256", the only other one challengeOf
// lets in, and the challenge must be the base64url text of the verifier's SHA-256.
bool verifierMatches(const QString& verifier, const QString& challenge, const QString& method)
{
    if (method == QLatin1String("plain")) {
        return verifier == challenge;
    }
    return crypto::base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)) == challenge;
}

} // namespace

// Returns the address to redirect to, or nothing when the request matches no allowed one.
// authorize needs that difference; the mailed links go through allowedRedirect, which puts a
// default in its place.
std::optional<QString> AuthService::matchedRedirect(const QString& requested) const
{
    if (requested.isEmpty()) {
        return std::nullopt;
    }
    const QUrl wanted(requested);
    if (!wanted.isValid()) {
        return std::nullopt;
    }
    for (const QString& allowed : context_->redirectURLs) {
        const QUrl candidate(allowed);
        // Scheme and host are compared without regard to case, port and path exactly: another port
        // or one more slash at the end is no match. The query does not take part, as the
        // application may put its own data there.
        if (wanted.scheme().toLower() != candidate.scheme().toLower() || wanted.host().toLower() != candidate.host().toLower()
            || wanted.port() != candidate.port() || wanted.path() != candidate.path()) {
            continue;
        }
        // Never the requested text itself: the allowed address with the
        // request's query, which may only hold what a URL can carry as it
        // is. The fragment is the backend's own to write.
        QUrl rebuilt(candidate);
        rebuilt.setFragment(QString());
        if (wanted.hasQuery()) {
            const QString query = wanted.query(QUrl::FullyEncoded);
            for (const QChar c : query) {
                // Refuses spaces, controls and anything outside ASCII. This ends the search with
                // no match and does not go on to the next allowed address.
                if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) {
                    return std::nullopt;
                }
            }
            rebuilt.setQuery(query, QUrl::StrictMode);
        } else {
            // A null query removes the one the allowed address may have, so the query of the
            // result comes from the request or is absent.
            rebuilt.setQuery(QString());
        }
        if (!rebuilt.isValid()) {
            return std::nullopt;
        }
        return rebuilt.toString(QUrl::FullyEncoded);
    }
    return std::nullopt;
}

QString AuthService::allowedRedirect(const QString& requested) const
{
    // Falls back to the first allowed address, so a link always leads to a configured place even
    // when the request named none or an unknown one. With an empty list the result is an empty
    // text.
    return matchedRedirect(requested).value_or(context_->redirectURLs.value(0));
}

// Builds the link that verify later reads back. The token and the redirect are percent-encoded,
// since an ampersand inside the redirect would otherwise end its parameter early; the type goes in
// as it is because the callers pass the fixed words "signup" and "recovery".
QString AuthService::linkFor(const QString& token, const QString& type, const QString& redirect) const
{
    return context_->publicURL + QStringLiteral("/auth/v1/verify?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token))
           + QStringLiteral("&type=") + type + QStringLiteral("&redirect_to=") + QString::fromLatin1(QUrl::toPercentEncoding(redirect));
}

namespace {

QJsonObject sessionJson(const BackendContext& context, const NewSession& session)
{
    // Read once, so the times in the token and in the answer agree: at 1000 with a lifetime of
    // 3600, both exp and expires_at are 4600.
    const qint64 now = nowSeconds();
    const qint64 expiresAt = now + context.accessTokenLifetimeSeconds;
    const QString userID = session.user.value(QStringLiteral("id")).toString();
    // The session_id claim ties the access token to its row in the sessions table. The sub claim
    // comes from the user object, which must therefore hold an id.
    const QJsonObject claims{{QStringLiteral("aud"), QStringLiteral("authenticated")},
                             {QStringLiteral("exp"), double(expiresAt)},
                             {QStringLiteral("iat"), double(now)},
                             {QStringLiteral("iss"), context.publicURL + QStringLiteral("/auth/v1")},
                             {QStringLiteral("sub"), userID},
                             {QStringLiteral("email"), session.user.value(QStringLiteral("email"))},
                             {QStringLiteral("role"), QStringLiteral("authenticated")},
                             {QStringLiteral("aal"), QStringLiteral("aal1")},
                             {QStringLiteral("session_id"), session.sessionID},
                             {QStringLiteral("is_anonymous"), false}};
    return {{QStringLiteral("access_token"), crypto::signToken(claims, context.tokenSecret)},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("expires_in"), double(context.accessTokenLifetimeSeconds)},
            {QStringLiteral("expires_at"), double(expiresAt)},
            {QStringLiteral("refresh_token"), session.refreshToken},
            {QStringLiteral("user"), session.user}};
}

} // namespace

// Without a client address the request counts as coming from this computer, so all such requests
// share one address entry in the sign-in throttle.
QCoro::Task<HttpResponse> AuthService::handle(HttpRequest request)
{
    co_return co_await handle(std::move(request), QStringLiteral("127.0.0.1"));
}

QCoro::Task<HttpResponse> AuthService::handle(HttpRequest request, QString clientAddress)
{
    // Cuts the prefix off by its length without looking at it, so the caller must pass only paths
    // that begin with it.
    const QString path = request.path.mid(QStringLiteral("/auth/v1").size());
    // Opened in a browser, which sends no key.
    if (path == QLatin1String("/verify") && request.method == "GET") {
        co_return co_await verify(std::move(request));
    }
    if (path == QLatin1String("/authorize") && request.method == "GET") {
        co_return authorize(request);
    }
    if (path == QLatin1String("/health") && request.method == "GET") {
        QJsonObject answer{{QStringLiteral("name"), QStringLiteral("tacktrove-backend")},
                           {QStringLiteral("description"), QStringLiteral("TackTrove's local backend")}};
        const QString nonce = request.queryValue(QStringLiteral("nonce"));
        // The proof is added only for a nonce of the expected form and when a run secret is set;
        // otherwise the health answer is still given, without it.
        if (health_nonce::hasProgramForm(nonce) && !context_->runSecret.isEmpty()) {
            answer.insert(QStringLiteral("proof"), healthProof(context_->runSecret, nonce));
        }
        co_return HttpResponse::json(200, answer);
    }
    // Guards the routes below this point. Comparing in constant time keeps the duration from
    // telling how much of a wrong key was right.
    if (!crypto::constantTimeEquals(request.header("apikey"), context_->publishableKey.toUtf8())) {
        co_return HttpResponse::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    }
    // The handlers are awaited inside the block so that a database error raised in any of them
    // surfaces here and becomes a 503 answer. verify is awaited before the block and has to catch
    // its own.
    try {
        if (path == QLatin1String("/signup") && request.method == "POST") {
            co_return co_await signUp(std::move(request));
        }
        if (path == QLatin1String("/token") && request.method == "POST") {
            co_return co_await token(std::move(request), std::move(clientAddress));
        }
        if (path == QLatin1String("/recover") && request.method == "POST") {
            co_return co_await recover(std::move(request));
        }
        if (path == QLatin1String("/user") && request.method == "GET") {
            co_return co_await user(std::move(request));
        }
        if (path == QLatin1String("/user") && request.method == "PUT") {
            co_return co_await updateUser(std::move(request));
        }
        if (path == QLatin1String("/logout") && request.method == "POST") {
            co_return co_await logout(std::move(request));
        }
    } catch (const DatabaseError& error) {
        context_->log(QStringLiteral("authentication request failed: ") + logText(error.message));
        co_return unavailable();
    }
    co_return authError(404, QStringLiteral("not_found"), QStringLiteral("No such authentication route."));
}

QCoro::Task<HttpResponse> AuthService::signUp(HttpRequest request)
{
    const LinkRequest asked = linkRequest(request, true);
    if (asked.refusal) {
        co_return *asked.refusal;
    }
    const Challenge& challenge = asked.challenge;
    const QString password = asked.body.value(QStringLiteral("password")).toString();
    const QString redirect = allowedRedirect(request.queryValue(QStringLiteral("redirect_to")));
    auto hashing = [password] { return crypto::hashPassword(password); };
    // Hashing is slow on purpose, so it runs on its own threads and before the transaction starts;
    // no database connection is held meanwhile.
    const QByteArray hash = co_await runBlocking(context_->hashingThreads, hashing);

    struct Outcome {
        bool existed = false;
        bool confirmedBefore = false;
        std::optional<NewSession> session;
        QJsonObject user;
        QString linkToken;
    };
    BackendContext* context = context_;
    const QString mail = asked.email;
    auto work = [context, mail, hash, challenge](Connection& db) {
        Outcome outcome;
        // The insert itself decides whether the address is taken: a conflict gives no row and no
        // error, so two sign-ups at the same moment cannot both create the account. Without
        // required confirmation the address counts as confirmed from the start.
        const Result inserted = db.exec(
            QStringLiteral("insert into auth.users as u (id, email, encrypted_password, email_confirmed_at) "
                           "values ($1, $2, $3, case when $4::boolean then now() end) on conflict do nothing returning ")
                + kUserColumns,
            {crypto::randomUuid().toUtf8(), mail.toUtf8(), hash,
             QByteArray(context->requireEmailConfirmation ? "false" : "true")});
        if (inserted.rows() == 0) {
            outcome.existed = true;
            // The address is already in lower case from normalizedEmail, so only the column needs
            // lowering. The password in the table stays the one given first, as the conflicting
            // insert changed nothing.
            const Result existing = db.exec(QStringLiteral("select ") + kUserColumns
                                                + QStringLiteral(" from auth.users u where lower(u.email) = $1"),
                                            {mail.toUtf8()});
            outcome.user = userFrom(existing, 0);
            outcome.confirmedBefore = !existing.isNull(0, 2);
            // Signing up again before confirming sends a fresh link, which also ends the earlier
            // one. An account already confirmed gets no link.
            if (context->requireEmailConfirmation && !outcome.confirmedBefore) {
                outcome.linkToken = oneTimeToken(db, outcome.user.value(QStringLiteral("id")).toString(),
                                                 QStringLiteral("signup"), challenge.challenge, challenge.method);
            }
            return outcome;
        }
        outcome.user = userFrom(inserted, 0);
        const QString userID = outcome.user.value(QStringLiteral("id")).toString();
        // Either a link or a session, never both: with confirmation required, the first session
        // comes only from opening the link.
        if (context->requireEmailConfirmation) {
            outcome.linkToken = oneTimeToken(db, userID, QStringLiteral("signup"), challenge.challenge, challenge.method);
        } else {
            outcome.session = createSession(db, userID);
        }
        return outcome;
    };
    const Outcome outcome = co_await inTransaction(*context_, std::move(work));
    // Announced after the transaction has been awaited, so a sign-up that fails in the database
    // produces no link.
    if (!outcome.linkToken.isEmpty()) {
        announceLink(*context_, QStringLiteral("Confirmation link for %1: %2").arg(logText(mail), linkFor(outcome.linkToken, QStringLiteral("signup"), redirect)));
    }
    if (outcome.existed) {
        if (!context_->requireEmailConfirmation) {
            co_return authError(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        }
        // Whether an address has an account is not told: the answer looks
        // like that of a new sign-up waiting for its confirmation.
        QJsonObject decoy = outcome.user;
        decoy.insert(QStringLiteral("id"), crypto::randomUuid());
        decoy.insert(QStringLiteral("identities"), QJsonArray{});
        decoy.insert(QStringLiteral("email_confirmed_at"), QJsonValue());
        decoy.insert(QStringLiteral("confirmed_at"), QJsonValue());
        co_return HttpResponse::json(200, decoy);
    }
    if (outcome.session) {
        co_return HttpResponse::json(200, sessionJson(*context_, *outcome.session));
    }
    co_return HttpResponse::json(200, outcome.user);
}

QCoro::Task<HttpResponse> AuthService::token(HttpRequest request, QString clientAddress)
{
    const auto body = bodyObject(request.body);
    if (!body) {
        co_return malformedBody();
    }
    // The grant type is read from the query and the credentials from the body. The body is parsed
    // first, so a malformed one is reported even when the grant type is unknown too.
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    if (grant == QLatin1String("password")) {
        co_return co_await passwordGrant(*body, std::move(clientAddress));
    }
    if (grant == QLatin1String("refresh_token")) {
        co_return co_await refreshGrant(*body);
    }
    if (grant == QLatin1String("pkce")) {
        co_return co_await pkceGrant(*body);
    }
    co_return authError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unsupported grant type."));
}

QCoro::Task<HttpResponse> AuthService::passwordGrant(QJsonObject body, QString clientAddress)
{
    const auto email = normalizedEmail(body.value(QStringLiteral("email")));
    const QJsonValue passwordValue = body.value(QStringLiteral("password"));
    // Input that cannot belong to an account gets the same answer as a wrong password. It returns
    // before the throttle is asked, so it costs no attempt and no hashing.
    if (!email || !passwordValue.isString() || passwordValue.toString().isEmpty()
        || passwordValue.toString().toUtf8().size() > kMaximumPasswordBytes) {
        co_return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    }
    // Asked before any work on the password, and of unknown addresses too,
    // so that a refusal tells nothing about whether the account exists.
    const SignInThrottle::Admission admission = throttle_.admit(*email, clientAddress);
    // This return comes before the settlement below exists, because a refused attempt was not
    // counted and must not be finished.
    if (!admission.admitted) {
        co_return tooManyAttempts(admission.retryAfterSeconds);
    }
    // Settles the attempt however this coroutine ends, a database failure
    // included.
    struct Settlement {
        SignInThrottle& throttle;
        QString account;
        QString address;
        // Abandoned until the password has been checked, so a database failure on the way counts
        // neither as a wrong guess nor as a success that would clear earlier failures.
        SignInThrottle::Outcome outcome = SignInThrottle::Outcome::abandoned;
        ~Settlement() { throttle.finish(account, address, outcome); }
    } settlement{throttle_, *email, clientAddress};
    struct Stored {
        QString id;
        QByteArray hash;
        bool confirmed = false;
    };
    BackendContext* context = context_;
    const QString mail = *email;
    auto lookUp = [context, mail]() -> std::optional<Stored> {
        // A single read needs no transaction. The lease ends with this function, so the connection
        // is back in the pool before the slow password check starts.
        auto lease = context->superuser->acquire();
        const Result found = lease->exec(QStringLiteral("select id::text, encrypted_password, email_confirmed_at is not null "
                                                        "from auth.users where lower(email) = $1"),
                                         {mail.toUtf8()});
        if (found.rows() == 0) {
            return std::nullopt;
        }
        return Stored{found.text(0, 0), found.bytes(0, 1), found.boolean(0, 2)};
    };
    const std::optional<Stored> stored = co_await runBlocking(context_->databaseThreads, std::move(lookUp));
    const std::optional<QByteArray> hash = stored ? std::optional<QByteArray>(stored->hash) : std::nullopt;
    const QString password = passwordValue.toString();
    auto check = [hash, password] {
        // An unknown address costs the same time as a wrong password.
        static const QByteArray decoy = crypto::hashPassword(crypto::randomToken());
        // The result alone is not enough for an unknown address; the test after it also requires a
        // stored user.
        return crypto::verifyPassword(hash.value_or(decoy), password);
    };
    const bool matches = co_await runBlocking(context_->hashingThreads, std::move(check));
    if (!stored || !matches) {
        settlement.outcome = SignInThrottle::Outcome::failed;
        // The address is over its limit, so a wrong password gets the throttle's answer and not
        // the one for wrong credentials.
        if (admission.rightPasswordOnly) {
            co_return tooManyAttempts(admission.retryAfterSeconds);
        }
        co_return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    }
    // The password was right, whether or not the address is confirmed yet.
    settlement.outcome = SignInThrottle::Outcome::succeeded;
    // Said only after the right password, so a caller who is merely guessing does not learn that
    // the address is waiting for confirmation.
    if (!stored->confirmed) {
        co_return authError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    }
    const QString userID = stored->id;
    auto open = [userID](Connection& db) { return createSession(db, userID); };
    const NewSession session = co_await inTransaction(*context_, std::move(open));
    co_return HttpResponse::json(200, sessionJson(*context_, session));
}

QCoro::Task<HttpResponse> AuthService::refreshGrant(QJsonObject body)
{
    const QJsonValue token = body.value(QStringLiteral("refresh_token"));
    if (!token.isString() || token.toString().isEmpty() || token.toString().size() > 512) {
        co_return authError(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    }
    // The transaction reports one of these and the answer is built after it: unknown when no live
    // session has the token, reused when the session was ended, renewed when a new token was
    // issued.
    enum class Verdict { unknown, reused, renewed };
    struct Outcome {
        Verdict verdict = Verdict::unknown;
        NewSession session;
    };
    const QString hash = crypto::sha256Hex(token.toString());
    auto work = [hash](Connection& db) {
        Outcome outcome;
        // The session row is locked until the transaction ends, so refreshes of one session take
        // turns at this point. The join means a token whose session is gone is not found, even if
        // its own row were still there.
        const Result found = db.exec(QStringLiteral("select t.session_id::text, t.revoked, s.user_id::text "
                                                    "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
                                                    "where t.token_hash = $1 for update of s"),
                                     {hash.toUtf8()});
        if (found.rows() == 0) {
            return outcome;
        }
        const QString sessionID = found.text(0, 0);
        const QString userID = found.text(0, 2);
        QString parent = hash;
        if (found.boolean(0, 1)) {
            // Used before. When its successor was never used, the answer
            // that carried the successor was lost: the client may go on
            // from here. Any other reuse means a copied token, and the
            // whole session ends.
            const Result successor = db.exec(
                QStringLiteral("select c.token_hash from auth.refresh_tokens c where c.parent_hash = $1 and not c.revoked "
                               "and not exists (select 1 from auth.refresh_tokens g where g.parent_hash = c.token_hash)"),
                {hash.toUtf8()});
            // No unused successor, so the session is deleted and no token of its chain can be
            // refreshed any more, the newest included.
            if (successor.rows() == 0) {
                db.exec(QStringLiteral("delete from auth.sessions where id = $1"), {sessionID.toUtf8()});
                outcome.verdict = Verdict::reused;
                return outcome;
            }
            // The chain goes on from the lost token. Say A was exchanged for B and the answer
            // never arrived: A comes again, B is unused, so B is revoked and the new token C gets
            // B as its parent. Had B been used already, the branch above would have ended the
            // session.
            parent = successor.text(0, 0);
        }
        // In the usual case this is the presented token; after a lost answer it is the successor.
        // Either way the token being replaced is revoked before its replacement is added, so the
        // chain has one usable end.
        db.exec(QStringLiteral("update auth.refresh_tokens set revoked = true where token_hash = $1"), {parent.toUtf8()});
        outcome.session.sessionID = sessionID;
        outcome.session.refreshToken = crypto::randomToken();
        db.exec(QStringLiteral("insert into auth.refresh_tokens (token_hash, session_id, parent_hash) values ($1, $2, $3)"),
                {crypto::sha256Hex(outcome.session.refreshToken).toUtf8(), sessionID.toUtf8(), parent.toUtf8()});
        db.exec(QStringLiteral("update auth.sessions set refreshed_at = now() where id = $1"), {sessionID.toUtf8()});
        // Only read, unlike in createSession: a refresh is not a sign-in and leaves the time of
        // the last sign-in alone.
        const Result user = db.exec(QStringLiteral("select ") + kUserColumns + QStringLiteral(" from auth.users u where u.id = $1"),
                                    {userID.toUtf8()});
        outcome.session.user = userFrom(user, 0);
        outcome.verdict = Verdict::renewed;
        return outcome;
    };
    const Outcome outcome = co_await inTransaction(*context_, std::move(work));
    switch (outcome.verdict) {
    case Verdict::unknown:
        co_return authError(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    case Verdict::reused:
        context_->log(QStringLiteral("a refresh token was used twice; its session was ended"));
        co_return authError(400, QStringLiteral("refresh_token_already_used"), QStringLiteral("Invalid Refresh Token: Already Used"));
    case Verdict::renewed:
        break;
    }
    co_return HttpResponse::json(200, sessionJson(*context_, outcome.session));
}

// Second half of the code flow: verify put the code in the redirect, and the client now exchanges
// it, with the verifier behind its challenge, for a session.
QCoro::Task<HttpResponse> AuthService::pkceGrant(QJsonObject body)
{
    const QJsonValue code = body.value(QStringLiteral("auth_code"));
    const QJsonValue verifier = body.value(QStringLiteral("code_verifier"));
    if (!code.isString() || !verifier.isString() || code.toString().isEmpty() || code.toString().size() > 512
        || verifier.toString().size() > 512) {
        co_return authError(400, QStringLiteral("validation_failed"), QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
    }
    struct Outcome {
        bool found = false;
        bool matches = false;
        NewSession session;
    };
    const QString hash = crypto::sha256Hex(code.toString());
    const QString verifierText = verifier.toString();
    auto work = [hash, verifierText](Connection& db) {
        Outcome outcome;
        // A code is good for one exchange, right or wrong.
        const Result found = db.exec(
            QStringLiteral("delete from auth.one_time_tokens where token_hash = $1 and kind = 'auth_code' "
                           "returning user_id::text, code_challenge, code_challenge_method, created_at > now() - interval '10 minutes'"),
            {hash.toUtf8()});
        // A code older than ten minutes has just been deleted as well and is reported like one
        // that never existed.
        if (found.rows() == 0 || !found.boolean(0, 3)) {
            return outcome;
        }
        outcome.found = true;
        outcome.matches = verifierMatches(verifierText, found.text(0, 1), found.text(0, 2));
        // The session is created in the transaction that used up the code. A wrong verifier
        // creates none, and the code is gone all the same, so the client has to start over.
        if (outcome.matches) {
            outcome.session = createSession(db, found.text(0, 0));
        }
        return outcome;
    };
    const Outcome outcome = co_await inTransaction(*context_, std::move(work));
    if (!outcome.found) {
        co_return authError(404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state, no valid flow state found"));
    }
    if (!outcome.matches) {
        co_return authError(400, QStringLiteral("bad_code_verifier"), QStringLiteral("code challenge does not match previously saved code verifier"));
    }
    co_return HttpResponse::json(200, sessionJson(*context_, outcome.session));
}

QCoro::Task<HttpResponse> AuthService::verify(HttpRequest request)
{
    const QString redirect = allowedRedirect(request.queryValue(QStringLiteral("redirect_to")));
    const QString type = request.queryValue(QStringLiteral("type"));
    const QString token = request.queryValue(QStringLiteral("token"));
    // Unknown, used and expired links share this one outcome. The browser is sent back to the
    // application with the error in the fragment, since a person opened the link and would have no
    // use for a JSON answer.
    const QString failure = redirect + QStringLiteral("#error=access_denied&error_code=otp_expired&error_description=")
                            + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Email link is invalid or has expired")));
    // Only the two mailed kinds are accepted, so an auth_code cannot be redeemed here and must go
    // through pkceGrant with its verifier.
    if ((type != QLatin1String("signup") && type != QLatin1String("recovery")) || token.isEmpty() || token.size() > 512) {
        co_return HttpResponse::redirect(failure);
    }
    struct Outcome {
        bool found = false;
        QString code;
        std::optional<NewSession> session;
    };
    const QString hash = crypto::sha256Hex(token);
    auto work = [hash, type](Connection& db) {
        Outcome outcome;
        const Result found = db.exec(
            QStringLiteral("delete from auth.one_time_tokens where token_hash = $1 and kind = $2 "
                           "returning user_id::text, code_challenge, code_challenge_method, created_at > now() - interval '24 hours'"),
            {hash.toUtf8(), type.toUtf8()});
        // The row is deleted by the query even when it is older than 24 hours, so an expired link
        // is used up by opening it.
        if (found.rows() == 0 || !found.boolean(0, 3)) {
            return outcome;
        }
        outcome.found = true;
        const QString userID = found.text(0, 0);
        // A link used ends every other link of its kind.
        db.exec(QStringLiteral("delete from auth.one_time_tokens where user_id = $1 and kind = $2"), {userID.toUtf8(), type.toUtf8()});
        // The first confirmation time is kept if there is one. A recovery link confirms the
        // address too, since opening it shows the same access to the mailbox as a confirmation
        // link.
        db.exec(QStringLiteral("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now() "
                               "where id = $1"),
                {userID.toUtf8()});
        // With a challenge the redirect carries only a code, which takes over the challenge of the
        // link and is worthless without the verifier. Without one the session is created now and
        // its tokens go into the fragment.
        if (!found.isNull(0, 1)) {
            outcome.code = oneTimeToken(db, userID, QStringLiteral("auth_code"), found.text(0, 1), found.text(0, 2));
        } else {
            outcome.session = createSession(db, userID);
        }
        return outcome;
    };
    Outcome outcome;
    // This route is served outside the try block in handle, so a database failure has to be turned
    // into an answer here.
    try {
        outcome = co_await inTransaction(*context_, std::move(work));
    } catch (const DatabaseError& error) {
        logUnkeyed(*context_, QStringLiteral("link verification"), QStringLiteral("a link could not be verified: ") + logText(error.message));
        co_return unavailable();
    }
    if (!outcome.found) {
        co_return HttpResponse::redirect(failure);
    }
    if (outcome.session) {
        const QJsonObject session = sessionJson(*context_, *outcome.session);
        QStringList fragment;
        for (const char* key : {"access_token", "expires_at", "expires_in", "refresh_token", "token_type"}) {
            const QJsonValue value = session.value(QLatin1String(key));
            // Numbers go through an integer because formatting a double keeps six digits by
            // default: 1700000000 would come out as 1.7e+09.
            const QString text = value.isDouble() ? QString::number(qint64(value.toDouble())) : value.toString();
            fragment << QLatin1String(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(text));
        }
        fragment << QStringLiteral("type=") + type;
        co_return HttpResponse::redirect(redirect + QLatin1Char('#') + fragment.join(QLatin1Char('&')));
    }
    // The redirect may already have a query taken over from the request; the code is then one more
    // parameter and not the start of a second query.
    const QChar separator = redirect.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    co_return HttpResponse::redirect(redirect + separator + QStringLiteral("code=") + outcome.code);
}

QCoro::Task<HttpResponse> AuthService::recover(HttpRequest request)
{
    const LinkRequest asked = linkRequest(request, false);
    if (asked.refusal) {
        co_return *asked.refusal;
    }
    // Asked before the lookup and for every well-formed address, so that a refusal does not show
    // whether an account exists.
    if (const qint64 wait = links_.admit(asked.email); wait > 0) {
        HttpResponse response = authError(429, QStringLiteral("over_email_send_rate_limit"),
                                          QStringLiteral("For security purposes, you can only request this after %1 seconds.").arg(wait));
        response.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(wait)});
        co_return response;
    }
    const Challenge& challenge = asked.challenge;
    const QString redirect = allowedRedirect(request.queryValue(QStringLiteral("redirect_to")));
    const QString mail = asked.email;
    auto work = [mail, challenge](Connection& db) -> QString {
        const Result found = db.exec(QStringLiteral("select id::text from auth.users where lower(email) = $1"), {mail.toUtf8()});
        if (found.rows() == 0) {
            return {};
        }
        return oneTimeToken(db, found.text(0, 0), QStringLiteral("recovery"), challenge.challenge, challenge.method);
    };
    const QString token = co_await inTransaction(*context_, std::move(work));
    // An empty token means the address has no account. Nothing is announced then, and the answer
    // below stays the same.
    if (!token.isEmpty()) {
        announceLink(*context_, QStringLiteral("Password recovery link for %1: %2").arg(logText(mail), linkFor(token, QStringLiteral("recovery"), redirect)));
    }
    // The same answer whether or not the address has an account.
    co_return HttpResponse::json(200, QJsonObject{});
}

namespace {

// The signed-in caller of an authentication route, or the answer to give.
struct SignedIn {
    Caller caller;
    std::optional<HttpResponse> refusal;
};

SignedIn signedInCaller(const BackendContext& context, const HttpRequest& request)
{
    SignedIn result;
    // Two refusals are told apart: a token that does not hold up, with the reason added, and a
    // role other than authenticated, which does not stand for a signed-in user.
    const CallerCheck check = callerOf(context, request.bearer());
    if (check.problem) {
        result.refusal = authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: ") + *check.problem);
    } else if (check.caller.role != Caller::Role::authenticated) {
        result.refusal = authError(401, QStringLiteral("no_authorization"), QStringLiteral("This endpoint requires a Bearer token"));
    }
    result.caller = check.caller;
    return result;
}

} // namespace

// Clearing the body makes it read as an empty object, so no password is changed. What remains of
// the update is the check that the session still exists and the reading of the user.
QCoro::Task<HttpResponse> AuthService::user(HttpRequest request)
{
    // The answer of an update that changes nothing.
    request.body.clear();
    co_return co_await updateUser(std::move(request));
}

QCoro::Task<HttpResponse> AuthService::updateUser(HttpRequest request)
{
    const SignedIn signedIn = signedInCaller(*context_, request);
    if (signedIn.refusal) {
        co_return *signedIn.refusal;
    }
    const auto body = bodyObject(request.body);
    if (!body) {
        co_return malformedBody();
    }
    // Stays empty when the body has no password, and the transaction then changes nothing. Other
    // fields in the body are ignored.
    std::optional<QByteArray> hash;
    if (body->contains(QStringLiteral("password"))) {
        if (auto problem = passwordProblem(body->value(QStringLiteral("password")))) {
            co_return *problem;
        }
        const QString password = body->value(QStringLiteral("password")).toString();
        auto hashing = [password] { return crypto::hashPassword(password); };
        hash = co_await runBlocking(context_->hashingThreads, std::move(hashing));
    }
    const Caller caller = signedIn.caller;
    auto work = [caller, hash](Connection& db) -> std::optional<QJsonObject> {
        // An access token can outlive its session, because signing out deletes the row but cannot
        // take the token back. Looking the session up, for this very user, is what makes such a
        // token useless here.
        const Result active = db.exec(QStringLiteral("select 1 from auth.sessions where id = $1 and user_id = $2"),
                                      {caller.sessionID.toUtf8(), caller.userID.toUtf8()});
        if (active.rows() == 0) {
            return std::nullopt;
        }
        if (hash) {
            // The new hash and the removal of the old ways in share one transaction, so there is
            // no moment in which the password is changed and the user's other sessions still count
            // as live.
            db.exec(QStringLiteral("update auth.users set encrypted_password = $2, updated_at = now() where id = $1"),
                    {caller.userID.toUtf8(), *hash});
            // Whoever held the old password, a session or a recovery link
            // is out: only the session that changed it goes on.
            db.exec(QStringLiteral("delete from auth.one_time_tokens where user_id = $1 and kind = 'recovery'"), {caller.userID.toUtf8()});
            db.exec(QStringLiteral("delete from auth.sessions where user_id = $1 and id <> $2"),
                    {caller.userID.toUtf8(), caller.sessionID.toUtf8()});
        }
        const Result found = db.exec(QStringLiteral("select ") + kUserColumns + QStringLiteral(" from auth.users u where u.id = $1"),
                                     {caller.userID.toUtf8()});
        return userFrom(found, 0);
    };
    const auto updated = co_await inTransaction(*context_, std::move(work));
    if (!updated) {
        co_return authError(403, QStringLiteral("session_not_found"), QStringLiteral("Session from session_id claim in JWT does not exist"));
    }
    co_return HttpResponse::json(200, *updated);
}

QCoro::Task<HttpResponse> AuthService::logout(HttpRequest request)
{
    const SignedIn signedIn = signedInCaller(*context_, request);
    if (signedIn.refusal) {
        co_return *signedIn.refusal;
    }
    // A missing scope means global, which ends every session of the user. A scope that is present
    // but empty is not missing and is refused below.
    const QString scope = request.hasQuery(QStringLiteral("scope")) ? request.queryValue(QStringLiteral("scope")) : QStringLiteral("global");
    QString statement;
    if (scope == QLatin1String("global")) {
        // The second parameter is not needed for this scope but has to appear, because the call
        // below passes two values whichever statement was chosen. The cast gives it a type.
        statement = QStringLiteral("delete from auth.sessions where user_id = $1 and $2::uuid is not null");
    } else if (scope == QLatin1String("local")) {
        statement = QStringLiteral("delete from auth.sessions where user_id = $1 and id = $2");
    } else if (scope == QLatin1String("others")) {
        statement = QStringLiteral("delete from auth.sessions where user_id = $1 and id <> $2");
    } else {
        co_return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported logout scope."));
    }
    BackendContext* context = context_;
    const Caller caller = signedIn.caller;
    auto work = [context, caller, statement] {
        auto lease = context->superuser->acquire();
        lease->exec(statement, {caller.userID.toUtf8(), caller.sessionID.toUtf8()});
    };
    co_await runBlocking(context_->databaseThreads, std::move(work));
    // Signing out twice gives the same answer: the number of rows deleted is not looked at.
    co_return HttpResponse::empty(204);
}

HttpResponse AuthService::authorize(const HttpRequest& request) const
{
    const QString provider = request.queryValue(QStringLiteral("provider"));
    logUnkeyed(*context_, QStringLiteral("sign-in with an external provider"),
               QStringLiteral("sign-in with \"%1\" was asked for; this backend has no external identity provider").arg(logText(provider, 40)));
    // The strict match is used and not the one with a default, so a request with an unknown
    // redirect gets an error answer and is not sent to an address it did not ask for.
    const auto matched = matchedRedirect(request.queryValue(QStringLiteral("redirect_to")));
    if (!matched) {
        return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported provider: provider is not enabled"));
    }
    const QString& requested = *matched;
    // Back to the application at once, so that nothing waits for a sign-in
    // page that does not exist.
    const QChar separator = requested.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    const QString description = QStringLiteral("Sign-in with an external provider was cancelled: the local backend on this "
                                               "computer offers e-mail and password sign-in only.");
    // The error travels in the query, where verify puts its code, and the description is
    // percent-encoded because it holds spaces and punctuation.
    return HttpResponse::redirect(requested + separator + QStringLiteral("error=access_denied&error_code=provider_disabled&error_description=")
                                  + QString::fromLatin1(QUrl::toPercentEncoding(description)));
}

} // namespace tt::backend
