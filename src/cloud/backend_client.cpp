/*
 * Talks to the backend over HTTP for accounts, table reads and procedure calls, and over a
 * WebSocket for the change feed. The HTTP calls all pass through send, which waits for the
 * backend's address; table reads and procedure calls first get their bearer from session, which
 * refreshes an ageing session behind sessionMutex_. A RealtimeChannel moves from idle through
 * joining to joined, goes to rejoining when its connection drops, and ends as closed. It reaches
 * the client through weak pointers, for fresh tokens and addresses and to report when the backend
 * refuses connections or takes the channel back. That last report lets the client give up requests
 * whose answers can no longer come.
 */
#include "cloud/backend_client.h"

#include "core/async/handled_failure.h"
#include "cloud/realtime_socket.h"
#include "cloud/session_storage.h"
#include "core/text/dates.h"
#include "core/text/uuid.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>

namespace tt {

namespace {

using Query = QList<QPair<QString, QString>>;

// An access token this close to its end is refreshed before use.
constexpr qint64 kExpiryMarginSeconds = 30;
// Bounds the first subscription and, separately, each later try to rejoin.
constexpr auto kRealtimeTimeout = std::chrono::seconds(10);
// Also the pace at which a joined channel looks for a renewed access token.
constexpr auto kRealtimeHeartbeat = std::chrono::seconds(25);
constexpr auto kRealtimeKnockInterval = std::chrono::milliseconds(250);
// Set on a request given up when the backend answered again.
constexpr const char* kGivenUp = "tt.givenUp";

const QString kSessionMissing = QStringLiteral("Auth session missing.");

// The URL-safe alphabet without padding, the form in which PKCE verifiers and challenges are sent.
QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomVerifier()
{
    // 48 bytes are exactly twelve 32-bit words, so the fill leaves no byte unset. They encode to
    // 64 characters, within the 43 to 128 that PKCE allows for a verifier.
    QByteArray bytes(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / int(sizeof(quint32)));
    return base64Url(bytes);
}

// The hash is taken over the verifier's text, not over the random bytes behind it, because the
// server repeats it on the text it receives.
QString challengeOf(const QString& verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

// The server's machine-readable reason for a failure, from whichever key it
// used (older servers put the status number under "code").
QString serverCode(const QJsonObject& object)
{
    // The first key holding a non-empty string wins, so a numeric "code" is passed over and
    // "error" still gets its turn.
    for (const char* key : {"error_code", "code", "error"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            return value.toString();
        }
    }
    return {};
}

// The server's own words for a failure, from whichever key it used.
QString serverMessage(const QJsonObject& object)
{
    // The code comes first and then the first text found: code "23505" with message "duplicate
    // key" gives "23505: duplicate key".
    QStringList parts;
    if (const QString code = serverCode(object); !code.isEmpty()) {
        parts << code;
    }
    for (const char* key : {"msg", "message", "error_description"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            parts << value.toString();
            break;
        }
    }
    return parts.join(QStringLiteral(": "));
}

} // namespace

// Keeps the status and the server's code as values of their own beside the readable text, so
// callers need not parse the message. A body that cannot be read leaves just the sentence with the
// status.
BackendError backendStatusError(int status, const QByteArray& body)
{
    // Not an object (or not JSON): no code and no words of the server's.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QString message = serverMessage(object);
    QString text = QStringLiteral("Backend request failed with status %1").arg(status);
    if (!message.isEmpty()) {
        text += QStringLiteral(": ") + message;
    }
    return BackendError(text, BackendError::Kind::status, status, serverCode(object));
}

namespace {

// Gives an invalid date for a value that is no string or cannot be parsed; the caller has to check
// isValid.
QDateTime decodeDate(const QJsonValue& value)
{
    if (!value.isString()) {
        return {};
    }
    return dates::parseWithFraction(value.toString()).value_or(QDateTime());
}

// Seconds from an answer as a whole number to compute with. A number no
// server means (beyond 2^53 either way, where a double no longer holds every
// second) is cut to that bound: converting it as it is would overflow, and
// so would the arithmetic on the session's end.
qint64 wholeSeconds(double seconds)
{
    constexpr double bound = 9007199254740992.0;
    return qint64(std::clamp(seconds, -bound, bound));
}

// Appends a path that starts with a slash to the base address. Trailing slashes of the base go
// first, so "/base//" and "/rest/v1/x" make "/base/rest/v1/x". A query or fragment of the base is
// dropped.
QUrl joinedURL(const Url& base, const QString& path)
{
    QUrl url = base.toQUrl();
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    url.setPath(basePath + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// Declared ahead for realtimeURL; the definition follows it.
QUrlQuery queryOf(const Query& items);

// The change feed's WebSocket at `backend`.
QUrl realtimeURL(const BackendAddress& backend)
{
    QUrl url = joinedURL(backend.projectURL, QStringLiteral("/realtime/v1/websocket"));
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    // The version given here selects the message form that sendMessage writes, an array of five
    // elements. The query text is already percent-encoded, hence the strict mode.
    url.setQuery(queryOf({{QStringLiteral("apikey"), backend.publishableKey}, {QStringLiteral("vsn"), QStringLiteral("2.0.0")}})
                     .query(QUrl::FullyEncoded),
                 QUrl::StrictMode);
    return url;
}

// Builds a query whose names and values are already percent-encoded. Values keep the characters
// (),.:* as they are, so a filter such as in.(1,2) passes unchanged, while a+b becomes a%2Bb.
QUrlQuery queryOf(const Query& items)
{
    QUrlQuery query;
    for (const auto& [name, value] : items) {
        // Encoded by hand: QUrlQuery leaves "+" and "," alone, which the
        // server would read as a space and a list separator in a value.
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value, "(),.:*")));
    }
    return query;
}

} // namespace

// An id and a creation date are required, and a user without either is refused with a
// BackendError. The e-mail address and the identities are optional.
BackendUser BackendUser::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw BackendError(QStringLiteral("The backend answer holds no user."));
    }
    const QJsonObject object = value.toObject();
    BackendUser user;
    const auto id = parseUuid(object.value(QStringLiteral("id")).toString());
    user.createdAt = decodeDate(object.value(QStringLiteral("created_at")));
    if (!id || !user.createdAt.isValid()) {
        throw BackendError(QStringLiteral("The backend answer holds a user that could not be read."));
    }
    user.id = *id;
    if (const QJsonValue email = object.value(QStringLiteral("email")); email.isString()) {
        user.email = email.toString();
    }
    // Without an array the member keeps its default, which stays distinct from the empty list that
    // an empty array gives.
    if (const QJsonValue identities = object.value(QStringLiteral("identities")); identities.isArray()) {
        std::vector<BackendIdentity> list;
        for (const QJsonValue& identity : identities.toArray()) {
            list.push_back(BackendIdentity{identity.toObject().value(QStringLiteral("provider")).toString()});
        }
        user.identities = std::move(list);
    }
    return user;
}

// ---- realtime ------------------------------------------------------------

RealtimeChannel::RealtimeChannel(std::unique_ptr<RealtimeSocket> socket, QUrl socketURL, QString topic, QJsonObject joinPayload,
                                 TokenSource tokenSource, AddressSource addressSource, ClientNotices notices,
                                 std::chrono::milliseconds reconnectDelay)
    : socketURL_(std::move(socketURL)), topic_(std::move(topic)), joinPayload_(std::move(joinPayload)),
      tokenSource_(std::move(tokenSource)), addressSource_(std::move(addressSource)), notices_(std::move(notices)),
      reconnectDelay_(reconnectDelay)
{
    // Ownership passes from the unique pointer to the Qt parent, so the socket is deleted together
    // with the channel.
    socket_ = socket.release();
    socket_->setParent(this);
    heartbeat_ = new QTimer(this);
    heartbeat_->setInterval(kRealtimeHeartbeat);
    // The heartbeat belongs to the connection rather than to the channel's topic, hence the null
    // join reference and the "phoenix" topic.
    QObject::connect(heartbeat_, &QTimer::timeout, this, [this] {
        sendMessage(QJsonValue::Null, QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {});
        pushFreshToken();
    });
    // Runs for the first connection and for every later one. The join carries one new number as
    // both its join reference and its own reference, which is how onMessage tells the answer to
    // this join from an answer to an earlier one.
    QObject::connect(socket_, &RealtimeSocket::connected, this, [this] {
        joinRef_ = QString::number(++nextRef_);
        sendMessage(joinRef_, topic_, QStringLiteral("phx_join"), joinPayload_, joinRef_);
        heartbeat_->start();
    });
    QObject::connect(socket_, &RealtimeSocket::textMessageReceived, this, &RealtimeChannel::onMessage);
    QObject::connect(socket_, &RealtimeSocket::disconnected, this, &RealtimeChannel::onDisconnected);
    knocking_ = new QTimer(this);
    knocking_->setInterval(kRealtimeKnockInterval);
    QObject::connect(knocking_, &QTimer::timeout, this, &RealtimeChannel::knock);
}

// While the channel waits to rejoin over plain ws, tries a bare TCP connection to the backend's
// port at each tick of the timer. One that succeeds brings the rejoin forward. The timer stops
// itself once there is nothing to wait for, and onDisconnected starts it again after a further
// failure.
void RealtimeChannel::knock()
{
    if (state_ != State::rejoining || rejoinUnderWay_ || socketURL_.scheme() != QLatin1String("ws")) {
        knocking_->stop();
        return;
    }
    if (knock_ == nullptr) {
        knock_ = new QTcpSocket(this);
        QObject::connect(knock_, &QTcpSocket::connected, this, [this] {
            // The connection has done its work by being accepted; no data is sent over it, and the
            // rejoin opens the WebSocket on its own.
            knock_->abort();
            rejoinNow();
        });
        QObject::connect(knock_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // A refused connection proves that nobody listens on the port, so requests sent before
            // it can get no answer any more. Other errors prove nothing of the kind and merely
            // leave the next tick to try again.
            if (error == QAbstractSocket::ConnectionRefusedError && notices_.refused) {
                notices_.refused();
            }
        });
    }
    // A try that takes longer than one interval is left to finish; the ticks meanwhile do nothing.
    if (knock_->state() == QAbstractSocket::UnconnectedState) {
        knock_->connectToHost(socketURL_.host(), quint16(socketURL_.port(80)));
    }
}

// Handles the end of a connection according to the state. It is reached from the socket's signal
// and is also called by reconnect for a try that got no address or no answer, so that all failed
// tries are counted alike.
void RealtimeChannel::onDisconnected()
{
    heartbeat_->stop();
    rejoinUnderWay_ = false;
    // A channel that never joined is not retried: subscribe is waiting and reports the failure.
    if (state_ == State::joining) {
        if (failure_.isEmpty()) {
            failure_ = QStringLiteral("The realtime connection failed.");
        }
        close();
        return;
    }
    if (state_ != State::joined && state_ != State::rejoining) {
        return;
    }
    // A successful join sets the count back to 0. Without one, five drops in a row each schedule
    // another try, and the sixth ends the channel.
    if (reconnectAttempts_ >= 5) {
        close();
        return;
    }
    ++reconnectAttempts_;
    const bool lost = state_ == State::joined;
    state_ = State::rejoining;
    knocking_->start();
    if (lost) {
        // The reader says so at once: a computer that hears nothing is
        // behind while the backend is away.
        wakeup_.wakeAll();
    }
    // The number ties the timer to this drop. A join, a close, a further drop or an early rejoin
    // raises it, and the timer then finds another number and does nothing.
    const quint64 generation = ++connectionGeneration_;
    QTimer::singleShot(reconnectDelay_, this, [this, generation] {
        if (state_ == State::rejoining && generation == connectionGeneration_) {
            reconnect();
        }
    });
}

// Called when a knock gets through, to rejoin without waiting out the delay. A rejoin already
// under way is left alone, so that two never compete for the socket.
void RealtimeChannel::rejoinNow()
{
    if (state_ != State::rejoining || rejoinUnderWay_) {
        return;
    }
    // The waiting try finds a newer generation and stands down.
    ++connectionGeneration_;
    reconnect();
}

QCoro::Task<void> RealtimeChannel::reconnect()
{
    // The channel may be deleted while this is suspended. The pointer is then null, and it has to
    // be checked after an await before any member is used.
    QPointer<RealtimeChannel> self(this);
    // Set before the first await, so that a knock arriving meanwhile starts no second rejoin.
    rejoinUnderWay_ = true;
    QString token;
    try {
        token = co_await tokenSource_();
    } catch (...) {
        // Without a token the server refuses the join, which ends the channel.
        logHandledFailure(servicesLog(), "read the access token to join the change feed again");
    }
    // The address is asked for again at each try, because a backend that was restarted may answer
    // at another one.
    std::optional<QUrl> current;
    if (self) {
        try {
            current = co_await addressSource_();
        } catch (...) {
            logHandledFailure(servicesLog(), "learn where to join the change feed again");
        }
    }
    if (!self) {
        co_return;
    }
    // The channel may have been closed during the awaits, and a closed channel must not open its
    // socket again.
    if (state_ != State::rejoining) {
        rejoinUnderWay_ = false;
        co_return;
    }
    // An empty token leaves the one from the previous join in the payload.
    if (!token.isEmpty()) {
        joinPayload_.insert(QStringLiteral("access_token"), token);
    }
    if (!current) {
        // Nothing is sent to the old address: the try counts as failed.
        rejoinUnderWay_ = false;
        // Counts this try, schedules the next one and, after too many, closes the channel.
        onDisconnected();
        co_return;
    }
    socketURL_ = *current;
    // Neither the join nor a drop has happened yet, so the number stays the same exactly as long
    // as this try is unanswered.
    const quint64 generation = connectionGeneration_;
    QTimer::singleShot(kRealtimeTimeout, this, [this, generation] {
        // A rejoin that gets no answer counts as one more dropped connection.
        if (state_ == State::rejoining && generation == connectionGeneration_) {
            socket_->abort();
            onDisconnected();
        }
    });
    // The rest happens in the handlers: the connected signal sends the join, and onMessage takes
    // the reply. The rejoin counts as under way until that reply or a drop.
    socket_->open(socketURL_);
}

// Runs at each heartbeat. Asking for the token may itself refresh the session, and a token that
// changed is passed to the server over the open channel, which therefore need not join again.
QCoro::Task<void> RealtimeChannel::pushFreshToken()
{
    QPointer<RealtimeChannel> self(this);
    QString token;
    try {
        token = co_await tokenSource_();
    } catch (...) {
        logHandledFailure(servicesLog(), "read the access token to renew the change feed's");
        co_return;
    }
    // The join payload holds the token sent last, so an unchanged one is not sent twice. The state
    // is checked after the await because the connection may have dropped in between.
    if (!self || state_ != State::joined || token.isEmpty() || token == joinPayload_.value(QStringLiteral("access_token")).toString()) {
        co_return;
    }
    // Kept in the payload as well, so that a later rejoin starts from the newest token.
    joinPayload_.insert(QStringLiteral("access_token"), token);
    sendMessage(joinRef_, topic_, QStringLiteral("access_token"), QJsonObject{{QStringLiteral("access_token"), token}});
}

RealtimeChannel::~RealtimeChannel()
{
    unsubscribe();
}

// Opens the socket and returns once the server has accepted the join; throws if the join is
// refused, fails or times out. A channel can be subscribed once: after it has closed, a new one is
// needed.
QCoro::Task<void> RealtimeChannel::subscribe()
{
    if (state_ != State::idle) {
        throw BackendError(QStringLiteral("The realtime channel was already used."));
    }
    state_ = State::joining;
    // One limit covers both opening the connection and the answer to the join.
    QTimer::singleShot(kRealtimeTimeout, this, [this] {
        if (state_ == State::joining) {
            failure_ = QStringLiteral("The realtime subscription timed out.");
            close();
        }
    });
    socket_->open(socketURL_);
    // A wake-up says merely that something changed, so the state is looked at again after each
    // one.
    while (state_ == State::joining) {
        co_await changed();
    }
    // The connection may already have ended again by the time this resumes;
    // the events it delivered before that are still to be taken.
    if (!wasJoined_) {
        throw BackendError(failure_.isEmpty() ? QStringLiteral("The realtime subscription failed.") : failure_);
    }
}

// The leave is sent before close, while the socket can still carry it. A channel that is not
// joined has nothing to leave and is just closed.
void RealtimeChannel::unsubscribe()
{
    if (state_ == State::joined) {
        sendMessage(joinRef_, topic_, QStringLiteral("phx_leave"), {});
    }
    close();
}

// Writes the array of join reference, reference, topic, event and payload. An empty reference
// takes the next number: after a join numbered 1, the first heartbeat goes out as
// [null,"2","phoenix","heartbeat",{}]. Without a connection the message is dropped, not kept for
// later.
void RealtimeChannel::sendMessage(const QJsonValue& joinRef, const QString& topic, const QString& event, const QJsonObject& payload,
                                  const QString& ref)
{
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    const QJsonArray message{joinRef, ref.isEmpty() ? QString::number(++nextRef_) : ref, topic, event, payload};
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void RealtimeChannel::onMessage(const QString& message)
{
    const std::optional<RealtimeMessage> parts = parseRealtimeMessage(message);
    // Replies to heartbeats come under the "phoenix" topic and end here.
    if (!parts || parts->topic != topic_) {
        return;
    }
    const QString& event = parts->event;
    const QJsonObject& payload = parts->payload;
    // A reply counts as the answer to the join only if both references match the latest join; a
    // late answer to an earlier connection's join is ignored.
    if (event == QLatin1String("phx_reply") && (state_ == State::joining || state_ == State::rejoining)
        && parts->joinRef == joinRef_ && parts->ref == joinRef_) {
        if (payload.value(QStringLiteral("status")).toString() == QLatin1String("ok")) {
            const bool rejoined = state_ == State::rejoining;
            state_ = State::joined;
            rejoinUnderWay_ = false;
            wasJoined_ = true;
            ++joins_;
            reconnectAttempts_ = 0;
            // Disarms the timers of the try that has just succeeded and of any still waiting.
            ++connectionGeneration_;
            wakeup_.wakeAll();
            // The first join sends no notice. After a rejoin the backend is known to answer again,
            // which is the moment to give up requests from before it went away.
            if (rejoined && notices_.rejoined) {
                notices_.rejoined();
            }
        } else {
            // A refusal ends the channel even during a rejoin; it is not tried again like a
            // dropped connection.
            failure_ = QStringLiteral("The realtime subscription was refused.");
            close();
        }
    } else if (event == QLatin1String("postgres_changes") && state_ == State::joined) {
        // Changes are counted and their content is not kept: the reader learns that something
        // changed and how often.
        ++pendingEvents_;
        wakeup_.wakeAll();
    } else if (event == QLatin1String("phx_close") || event == QLatin1String("phx_error")) {
        close();
    }
}

// The one way into the closed state, and harmless to repeat. The state is set before the socket is
// closed, because the disconnected signal that follows would otherwise look like a lost connection
// and start a rejoin.
void RealtimeChannel::close()
{
    if (state_ == State::closed) {
        return;
    }
    state_ = State::closed;
    ++connectionGeneration_;
    heartbeat_->stop();
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        socket_->close();
    }
    // Wakes a subscribe that is still waiting, which then sees that the channel never joined and
    // throws.
    wakeup_.wakeAll();
}

// ---- the client ------------------------------------------------------------

BackendClient::BackendClient(Url projectURL, QString publishableKey, std::shared_ptr<SessionStorage> storage,
                             std::shared_ptr<const DateProviding> clock, QNetworkAccessManager* network)
    : BackendClient(std::make_shared<FixedBackendAddress>(BackendAddress{projectURL, std::move(publishableKey)}),
                    projectURL.host(), std::move(storage), std::move(clock), network)
{
}

BackendClient::BackendClient(std::shared_ptr<BackendAddressSource> address, QString projectHost,
                             std::shared_ptr<SessionStorage> storage, std::shared_ptr<const DateProviding> clock,
                             QNetworkAccessManager* network)
    : address_(std::move(address)), storage_(std::move(storage)), clock_(std::move(clock))
{
    // A manager passed in stays the caller's and has to outlive the client; without one the client
    // makes and owns its own.
    if (network == nullptr) {
        ownedNetwork_ = std::make_unique<QNetworkAccessManager>();
        network = ownedNetwork_.get();
    }
    network_ = network;
    // The key is built from the host's first label, so a host beginning with "demo." gives
    // sb-demo-auth-token. Changing this form would leave sessions stored earlier unfound.
    storageKey_ = QStringLiteral("sb-%1-auth-token").arg(projectHost.section(QLatin1Char('.'), 0, 0));
}

BackendClient::~BackendClient() = default;

QNetworkAccessManager* BackendClient::nextDataNetwork()
{
    // Made at the first data call: a program that never syncs keeps none.
    if (dataNetworks_.empty()) {
        for (std::size_t i = 0; i < kDataNetworks; ++i) {
            dataNetworks_.push_back(std::make_unique<QNetworkAccessManager>());
        }
    }
    // In turn rather than by load: the sync engine sends its calls in groups
    // and awaits each group whole, so a group spreads evenly.
    QNetworkAccessManager* network = dataNetworks_[nextDataNetwork_].get();
    nextDataNetwork_ = (nextDataNetwork_ + 1) % dataNetworks_.size();
    return network;
}

void BackendClient::giveUpRequestsBeforeRefusal()
{
    // What the backend had taken before it went away will never be
    // answered, and a request sent while nobody listened can hang in the
    // network layer instead of failing: either would hold its pass, and
    // every change waiting behind it, until the request's time-out. Requests
    // sent since the port last refused are left alone: they may have
    // reached the backend that answers now, and an answer it gave (a
    // conflict, say) must not be lost.
    std::vector<QPointer<QNetworkReply>> unanswered;
    // Requests are numbered as they are sent. With sentBeforeRefusal_ at 7, those numbered 0 to 6
    // are taken out of the list and 7 stays.
    std::erase_if(inFlight_, [&](const auto& sent) {
        if (sent.first >= sentBeforeRefusal_) {
            return false;
        }
        unanswered.push_back(sent.second);
        return true;
    });
    if (unanswered.empty()) {
        return;
    }
    // Put off to the event loop because abort finishes a reply at once and would resume its
    // waiting coroutine in the middle of this call. The timer holds guarded pointers and nothing
    // of the client, so replies deleted by then are skipped and the client may be gone.
    QTimer::singleShot(0, QCoreApplication::instance(), [unanswered = std::move(unanswered)] {
        for (const QPointer<QNetworkReply>& reply : unanswered) {
            if (reply && !reply->isFinished()) {
                // The mark has to be set before abort, since send reads it as soon as the reply
                // finishes.
                reply->setProperty(kGivenUp, true);
                reply->abort();
            }
        }
    });
}

// Sends one request and returns whatever status and body come back, error statuses included;
// judging them is left to the caller. It throws the unreachable kind when no HTTP answer arrived
// or the request was given up. Without a bearer the publishable key takes its place.
QCoro::Task<BackendClient::Reply> BackendClient::send(QByteArray verb, QString path, Query query, std::optional<QJsonValue> body,
                                                      std::optional<QString> bearer, Lane lane)
{
    // Asked on every request, whatever its lane: a restarted local backend's
    // address is waited for here.
    const BackendAddress backend = co_await address_->address();
    QUrl url = joinedURL(backend.projectURL, path);
    if (!query.isEmpty()) {
        url.setQuery(queryOf(query).query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(requestTimeout_.count()));
    request.setRawHeader("apikey", backend.publishableKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearer.value_or(backend.publishableKey).toUtf8());
    request.setRawHeader("Accept", "application/json");
    QByteArray payload;
    // The body has to be an array or an object; these are the two forms written here.
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        payload = body->isArray() ? QJsonDocument(body->toArray()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(body->toObject()).toJson(QJsonDocument::Compact);
    }
    QNetworkAccessManager* network = lane == Lane::data ? nextDataNetwork() : network_;
    QNetworkReply* reply = network->sendCustomRequest(request, verb, payload);
    // Deleted later rather than at once, because this coroutine is usually resumed from within the
    // reply's own finished signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    // Finished and deleted replies are cleared out at each send, which keeps the list down to the
    // requests still open.
    std::erase_if(inFlight_, [](const auto& sent) { return !sent.second || sent.second->isFinished(); });
    inFlight_.emplace_back(requestsSent_++, reply);
    // A reply that has already finished will not signal again, and waiting for it would never end.
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() == QNetworkReply::ConnectionRefusedError) {
        backendRefused();
    }
    // Checked ahead of the status: a reply cut off halfway may already carry one, yet its body is
    // not whole.
    if (reply->property(kGivenUp).toBool()) {
        throw BackendError(QStringLiteral("Backend connection failed (no answer before the backend answered again)."),
                           BackendError::Kind::unreachable);
    }
    if (!status.isValid()) {
        // Our own words: the network layer's texts name the address and may
        // read like a cancellation.
        throw BackendError(QStringLiteral("Backend connection failed (network error %1).").arg(int(reply->error())),
                           BackendError::Kind::unreachable);
    }
    co_return Reply{status.toInt(), reply->readAll()};
}

// Adds to send what most account calls need: a status outside 200 to 299 becomes an error with the
// server's words, an empty body becomes JSON null, and text that is not JSON is refused.
QCoro::Task<QJsonValue> BackendClient::sendExpectingJson(QByteArray verb, QString path, Query query,
                                                         std::optional<QJsonValue> body, std::optional<QString> bearer,
                                                         Lane lane)
{
    const Reply reply = co_await send(verb, path, query, body, bearer, lane);
    if (reply.status < 200 || reply.status >= 300) {
        throw backendStatusError(reply.status, reply.body);
    }
    if (reply.body.trimmed().isEmpty()) {
        co_return QJsonValue(QJsonValue::Null);
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw BackendError(QStringLiteral("The backend answer could not be decoded."));
    }
    co_return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

BackendSession BackendClient::sessionFromJson(const QJsonValue& value) const
{
    // The clock goes in as a function and is read only if the answer does not give the end of the
    // session itself.
    return backendSessionFromJson(value, [this] { return clock_->now().toSecsSinceEpoch(); });
}

// Reads a session from a server's answer or from the stored item, which uses the same keys. An
// access token and a readable user are required; a refresh token may be absent and is then empty.
BackendSession backendSessionFromJson(const QJsonValue& value, const std::function<qint64()>& now)
{
    const QJsonObject object = value.toObject();
    BackendSession session;
    session.accessToken = object.value(QStringLiteral("access_token")).toString();
    session.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    if (session.accessToken.isEmpty()) {
        throw BackendError(QStringLiteral("The backend answer holds no session."));
    }
    // An absolute end is preferred, as it stays true however late the answer is read. Otherwise
    // the end is counted from now: 3600 seconds at second 1000 gives 4600. With neither value, an
    // hour is assumed.
    if (const QJsonValue expiresAt = object.value(QStringLiteral("expires_at")); expiresAt.isDouble()) {
        session.expiresAt = wholeSeconds(expiresAt.toDouble());
    } else {
        session.expiresAt = now() + wholeSeconds(object.value(QStringLiteral("expires_in")).toDouble(3600));
    }
    // The user is kept as the server sent it too, so that saving the session loses no field that
    // BackendUser does not read.
    session.userJson = object.value(QStringLiteral("user")).toObject();
    session.user = BackendUser::fromJson(session.userJson);
    return session;
}

// Takes no lock itself; callers hold sessionMutex_. A failure of the storage is passed on, while
// an item that cannot be read counts as no session.
QCoro::Task<std::optional<BackendSession>> BackendClient::loadSession()
{
    // Once forgotten, a session stays unread even if its item could not be removed from the
    // storage, until saveSession stores a new one.
    if (sessionForgotten_) {
        co_return std::nullopt;
    }
    const auto stored = co_await storage_->retrieve(storageKey_);
    if (!stored) {
        co_return std::nullopt;
    }
    try {
        co_return sessionFromJson(QJsonDocument::fromJson(*stored).object());
    } catch (const BackendError&) {
        // An unreadable item is as good as none; it is replaced at the next sign-in.
        logHandledFailure(servicesLog(), "read the stored session");
    }
    co_return std::nullopt;
}

QCoro::Task<void> BackendClient::saveSession(BackendSession session)
{
    // The end is written as an absolute time, so reading the item later does not lengthen the
    // session.
    const QJsonObject object{{QStringLiteral("access_token"), session.accessToken},
                             {QStringLiteral("refresh_token"), session.refreshToken},
                             {QStringLiteral("token_type"), QStringLiteral("bearer")},
                             {QStringLiteral("expires_at"), double(session.expiresAt)},
                             {QStringLiteral("user"), session.userJson}};
    co_await storage_->store(storageKey_, QJsonDocument(object).toJson(QJsonDocument::Compact));
    // Cleared after the store has succeeded: had it failed, the old item might still be there and
    // must stay ignored.
    sessionForgotten_ = false;
}

QCoro::Task<void> BackendClient::removeStoredSession()
{
    // Set before the removal is tried, so the session is gone for this client whether or not the
    // storage obliges.
    sessionForgotten_ = true;
    // The keyring may be busy for a moment (another program unlocking it);
    // a removal that fails is tried again before the failure is reported.
    std::exception_ptr failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            co_await storage_->remove(storageKey_);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    std::rethrow_exception(failure);
}

// Gives the session as it is stored, perhaps expired, without contacting the server. It waits
// behind a refresh in progress and so sees its result.
QCoro::Task<std::optional<BackendSession>> BackendClient::storedSession()
{
    auto guard = co_await sessionMutex_.lock();
    co_return co_await loadSession();
}

QCoro::Task<void> BackendClient::forgetStoredSession()
{
    // Behind the refresh guard, so that a refresh finishing meanwhile cannot
    // store the session again after it was forgotten.
    auto guard = co_await sessionMutex_.lock();
    co_await removeStoredSession();
}

// Exchanges the refresh token for a new session. The caller must hold sessionMutex_, which is why
// a refused session is removed through removeStoredSession: forgetStoredSession would wait for the
// same lock.
QCoro::Task<BackendSession> BackendClient::refreshed(BackendSession session)
{
    const Query query{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
    const QJsonObject body{{QStringLiteral("refresh_token"), session.refreshToken}};
    const Reply reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("/auth/v1/token"), query, body, std::nullopt);
    // Only a refused grant (400) or a refused session (401, 403) means the
    // server no longer knows this session. Anything else (429, 5xx, no answer
    // at all) is a bad moment, and the session stays for the next try.
    if (reply.status == 400 || reply.status == 401 || reply.status == 403) {
        try {
            co_await removeStoredSession();
        } catch (...) {
            // Forgotten here all the same; the keyring item is overwritten at
            // the next sign-in.
            logHandledFailure(servicesLog(), "remove a stored session the server refused");
        }
        const QString detail = QStringLiteral(" The stored session could not be refreshed (status %1).").arg(reply.status);
        // This kind tells callers that nobody is signed in any more, as opposed to a failure worth
        // another try.
        throw BackendError(kSessionMissing + detail, BackendError::Kind::sessionMissing);
    }
    if (reply.status < 200 || reply.status >= 300) {
        throw backendStatusError(reply.status, reply.body);
    }
    BackendSession renewed = sessionFromJson(QJsonDocument::fromJson(reply.body).object());
    // Stored before it is handed out, since the old refresh token has been spent and the stored
    // item would otherwise be of no further use.
    co_await saveSession(renewed);
    co_return renewed;
}

QCoro::Task<BackendSession> BackendClient::session()
{
    // One refresh at a time: a refresh token is good for one exchange.
    auto guard = co_await sessionMutex_.lock();
    // Read inside the guard, so a caller that waited for another's refresh finds the new tokens
    // and does not spend the old one again.
    auto stored = co_await loadSession();
    if (!stored) {
        throw BackendError(kSessionMissing, BackendError::Kind::sessionMissing);
    }
    // A token with 31 seconds left is used as it is; with 30 or fewer it is refreshed first.
    if (stored->expiresAt - clock_->now().toSecsSinceEpoch() > kExpiryMarginSeconds) {
        co_return *stored;
    }
    co_return co_await refreshed(*stored);
}

// Turns the lack of a session into an empty result. Other failures, such as a refresh that could
// not reach the server, are passed on, so being offline is not mistaken for being signed out.
QCoro::Task<std::optional<QString>> BackendClient::accessTokenIfSignedIn()
{
    std::optional<BackendSession> current;
    try {
        current = co_await session();
    } catch (const BackendError& error) {
        if (error.kind() != BackendError::Kind::sessionMissing) {
            throw;
        }
    }
    if (!current) {
        co_return std::nullopt;
    }
    co_return current->accessToken;
}

// Without a session the publishable key serves as the bearer, and the request goes out as an
// anonymous one.
QCoro::Task<QString> BackendClient::bearerForData()
{
    const auto token = co_await accessTokenIfSignedIn();
    if (token) {
        co_return *token;
    }
    const BackendAddress backend = co_await address_->address();
    co_return backend.publishableKey;
}

// Stores the verifier before the challenge is used, because sessionFromURL needs it when the
// browser or a mailed link comes back, possibly after a restart. The server sees just the
// challenge until then.
QCoro::Task<QString> BackendClient::newCodeChallenge()
{
    const QString verifier = randomVerifier();
    co_await storage_->store(verifierKey(), verifier.toUtf8());
    co_return challengeOf(verifier);
}

QCoro::Task<SignUpResult> BackendClient::signUp(QString email, QString password, Url redirectTo)
{
    const QString challenge = co_await newCodeChallenge();
    const Query query{{QStringLiteral("redirect_to"), redirectTo.text()}};
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("code_challenge"), challenge},
                           {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
    const QJsonValue answer = co_await sendExpectingJson(QByteArrayLiteral("POST"), QStringLiteral("/auth/v1/signup"), query, body, std::nullopt);
    const QJsonObject object = answer.toObject();
    SignUpResult result;
    // The server answers in one of two forms. With a token the account is signed in at once and
    // the session is stored. Otherwise the answer is the user, either under "user" or as the
    // object itself, and the result holds no session.
    if (object.contains(QStringLiteral("access_token"))) {
        BackendSession session = sessionFromJson(object);
        co_await saveSession(session);
        result.user = session.user;
        result.session = std::move(session);
    } else {
        result.user = BackendUser::fromJson(object.contains(QStringLiteral("user")) ? object.value(QStringLiteral("user")) : object);
    }
    co_return result;
}

QCoro::Task<BackendSession> BackendClient::signInWithPassword(QString email, QString password)
{
    const Query query{{QStringLiteral("grant_type"), QStringLiteral("password")}};
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const QJsonValue answer = co_await sendExpectingJson(QByteArrayLiteral("POST"), QStringLiteral("/auth/v1/token"), query, body, std::nullopt);
    BackendSession session = sessionFromJson(answer);
    co_await saveSession(session);
    co_return session;
}

// Sends no sign-in request itself: it builds the address to open in a browser, and the sign-in is
// completed by sessionFromURL with the address the browser is sent back to.
QCoro::Task<Url> BackendClient::oauthSignInURL(QString provider, Url redirectTo)
{
    const BackendAddress backend = co_await address_->address();
    const QString challenge = co_await newCodeChallenge();
    QUrl url = joinedURL(backend.projectURL, QStringLiteral("/auth/v1/authorize"));
    url.setQuery(queryOf({{QStringLiteral("provider"), provider},
                          {QStringLiteral("redirect_to"), redirectTo.text()},
                          {QStringLiteral("code_challenge"), challenge},
                          {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}})
                     .query(QUrl::FullyEncoded),
                 QUrl::StrictMode);
    const auto parsed = Url::parse(url.toString(QUrl::FullyEncoded));
    if (!parsed) {
        throw BackendError(QStringLiteral("The sign-in address could not be built."));
    }
    co_return *parsed;
}

// Completes a sign-in from the callback address. A reported error is looked for first, in the
// query and in the fragment; then a code in the query is exchanged together with the stored
// verifier; last, tokens in the fragment are taken directly.
QCoro::Task<BackendSession> BackendClient::sessionFromURL(Url url)
{
    const QUrlQuery query(url.query().value_or(QString()));
    const QUrlQuery fragment(url.fragment().value_or(QString()));
    for (const QUrlQuery* part : {&query, &fragment}) {
        if (part->hasQueryItem(QStringLiteral("error_description")) || part->hasQueryItem(QStringLiteral("error"))) {
            const QString description = part->queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
            throw BackendError(description.isEmpty() ? part->queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded) : description);
        }
    }
    if (query.hasQueryItem(QStringLiteral("code"))) {
        const auto verifier = co_await storage_->retrieve(verifierKey());
        if (!verifier) {
            throw BackendError(QStringLiteral("No proof key is waiting for this sign-in code."));
        }
        const Query grant{{QStringLiteral("grant_type"), QStringLiteral("pkce")}};
        const QJsonObject body{{QStringLiteral("auth_code"), query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)},
                               {QStringLiteral("code_verifier"), QString::fromUtf8(*verifier)}};
        const QJsonValue answer = co_await sendExpectingJson(QByteArrayLiteral("POST"), QStringLiteral("/auth/v1/token"), grant, body, std::nullopt);
        BackendSession session = sessionFromJson(answer);
        // Removed once the exchange has given a readable session. After a failed exchange the
        // verifier is still there.
        co_await storage_->remove(verifierKey());
        co_await saveSession(session);
        co_return session;
    }
    if (fragment.hasQueryItem(QStringLiteral("access_token"))) {
        const QString accessToken = fragment.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
        // The fragment carries tokens but no user, so the user is fetched with the new token. This
        // also means that a token the server rejects is never stored.
        const QJsonValue user = co_await sendExpectingJson(QByteArrayLiteral("GET"), QStringLiteral("/auth/v1/user"), {}, std::nullopt, accessToken);
        // Put together in the shape of a token answer, so that sessionFromJson can read it like
        // the others.
        QJsonObject object{{QStringLiteral("access_token"), accessToken},
                           {QStringLiteral("refresh_token"), fragment.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded)},
                           {QStringLiteral("user"), user}};
        bool ok = false;
        // A lifetime that is absent or not a whole number counts as an hour.
        const qint64 expiresIn = fragment.queryItemValue(QStringLiteral("expires_in")).toLongLong(&ok);
        object.insert(QStringLiteral("expires_in"), double(ok ? expiresIn : 3600));
        BackendSession session = sessionFromJson(object);
        co_await saveSession(session);
        co_return session;
    }
    throw BackendError(QStringLiteral("The callback address holds no sign-in."));
}

// The challenge goes along so that the link in the mail can return a code, which sessionFromURL
// then exchanges like that of any sign-in.
QCoro::Task<void> BackendClient::resetPasswordForEmail(QString email, Url redirectTo)
{
    const QString challenge = co_await newCodeChallenge();
    const Query query{{QStringLiteral("redirect_to"), redirectTo.text()}};
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("code_challenge"), challenge},
                           {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
    co_await sendExpectingJson(QByteArrayLiteral("POST"), QStringLiteral("/auth/v1/recover"), query, body, std::nullopt);
}

QCoro::Task<BackendUser> BackendClient::updatePassword(QString password)
{
    const BackendSession current = co_await session();
    const QJsonObject body{{QStringLiteral("password"), password}};
    const QJsonValue answer = co_await sendExpectingJson(QByteArrayLiteral("PUT"), QStringLiteral("/auth/v1/user"), {}, body, current.accessToken);
    BackendUser user = BackendUser::fromJson(answer);
    // The tokens are carried over unchanged; the user alone is replaced by the server's new
    // answer.
    BackendSession updated = current;
    updated.user = user;
    updated.userJson = answer.toObject();
    co_await saveSession(updated);
    co_return user;
}

// Tells the server first, while the token is still at hand, then removes the local session
// whatever the server said. A failure on the server's side is kept and thrown at the end, so the
// caller hears of it although this computer is signed out.
QCoro::Task<void> BackendClient::signOut()
{
    std::optional<BackendError> failure;
    std::optional<QString> token;
    try {
        // Offline with an expired token this fails; the local sign-out goes on.
        token = co_await accessTokenIfSignedIn();
    } catch (const BackendError& error) {
        failure = error;
    } catch (...) {
        // The keyring could not be read: the server is not told, and the
        // removal below reports the keyring's failure.
        logHandledFailure(servicesLog(), "read the session to sign out at the server");
    }
    if (token) {
        try {
            // The global scope ends the user's sessions on other devices as well.
            const Query scope{{QStringLiteral("scope"), QStringLiteral("global")}};
            co_await sendExpectingJson(QByteArrayLiteral("POST"), QStringLiteral("/auth/v1/logout"), scope, std::nullopt, *token);
        } catch (const BackendError& error) {
            failure = error;
        }
    }
    // A failure to remove the session is thrown from here and takes precedence over one kept from
    // the server.
    co_await forgetStoredSession();
    try {
        co_await storage_->remove(verifierKey());
    } catch (...) {
        // A stale proof key matches no code the server will hand out again.
        logHandledFailure(servicesLog(), "remove the sign-in proof key");
    }
    if (failure) {
        throw *failure;
    }
}

// Returns the body as the bytes received and leaves the decoding to the caller. The query holds
// filters in PostgREST's form, which queryOf encodes.
QCoro::Task<QByteArray> BackendClient::select(QString table, Query query)
{
    const QString bearer = co_await bearerForData();
    const Reply reply = co_await send(QByteArrayLiteral("GET"), QStringLiteral("/rest/v1/") + table, query, std::nullopt, bearer, Lane::data);
    if (reply.status < 200 || reply.status >= 300) {
        throw backendStatusError(reply.status, reply.body);
    }
    co_return reply.body;
}

// A procedure that returns nothing gives JSON null. The arguments are passed by name, as the keys
// of the object.
QCoro::Task<QJsonValue> BackendClient::rpc(QString function, QJsonObject arguments)
{
    const QString bearer = co_await bearerForData();
    co_return co_await sendExpectingJson(QByteArrayLiteral("POST"), QStringLiteral("/rest/v1/rpc/") + function, {}, QJsonValue(arguments), bearer,
                                         Lane::data);
}

// Prepares a channel for all changes of one table but does not connect it; the caller does that
// with subscribe. The token and address taken here serve the first join, and the sources below
// supply them for later ones.
QCoro::Task<std::unique_ptr<RealtimeChannel>> BackendClient::postgresChangesChannel(QString topic, QString schema, QString table)
{
    const QString bearer = co_await bearerForData();
    const QUrl url = realtimeURL(co_await address_->address());
    const QJsonObject change{{QStringLiteral("event"), QStringLiteral("*")},
                             {QStringLiteral("schema"), schema},
                             {QStringLiteral("table"), table}};
    const QJsonObject config{
        {QStringLiteral("broadcast"), QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}}},
        {QStringLiteral("presence"), QJsonObject{{QStringLiteral("key"), QString()}}},
        {QStringLiteral("postgres_changes"), QJsonArray{change}},
        {QStringLiteral("private"), false}};
    const QJsonObject payload{{QStringLiteral("config"), config}, {QStringLiteral("access_token"), bearer}};
    // The channel must not keep the client alive, so it holds weak pointers. The client has to be
    // owned by a shared pointer, or these would be empty from the start.
    std::weak_ptr<BackendClient> weak = weak_from_this();
    // With the client gone the token is empty, and the channel then keeps the one it has. While
    // the client exists, the shared pointer taken here holds it through the await.
    RealtimeChannel::TokenSource tokenSource = [weak]() -> QCoro::Task<QString> {
        const auto client = weak.lock();
        if (!client) {
            co_return QString();
        }
        co_return co_await client->bearerForData();
    };
    // With the client gone this throws, and the channel counts the try as failed.
    RealtimeChannel::AddressSource addressSource = [weak]() -> QCoro::Task<QUrl> {
        const auto client = weak.lock();
        if (!client) {
            throw BackendError(QStringLiteral("The application is ending."), BackendError::Kind::unreachable);
        }
        co_return realtimeURL(co_await client->address_->address());
    };
    // The two notices work as a pair: the first marks which requests were sent before the port
    // refused, and the second gives those up once the channel has rejoined.
    RealtimeChannel::ClientNotices notices{[weak] {
                                               if (const auto client = weak.lock()) {
                                                   client->backendRefused();
                                               }
                                           },
                                           [weak] {
                                               if (const auto client = weak.lock()) {
                                                   client->giveUpRequestsBeforeRefusal();
                                               }
                                           }};
    co_return std::unique_ptr<RealtimeChannel>(new RealtimeChannel(makeRealtimeSocket(url), url, QStringLiteral("realtime:") + topic,
                                                                   payload, std::move(tokenSource), std::move(addressSource),
                                                                   std::move(notices), realtimeReconnectDelay_));
}

} // namespace tt
