/*
 * Speaks the client side of the WebSocket protocol over an unencrypted TCP connection. open()
 * connects, onTcpConnected() sends the upgrade request, and onReadyRead() collects bytes in
 * input_, first for the handshake answer and then for the frames that the reader cuts out and
 * joins into text messages. Lost, failed and closed connections end in finish(), which emits
 * disconnected() once; only open() drops a live connection silently. generation_ changes whenever
 * a connection is opened or ended, so code that has just emitted a signal can tell whether a slot
 * did either.
 */
#include "cloud/plain_web_socket.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

namespace tt {

namespace {

// Opcodes of RFC 6455. Those with bit 0x08 set are control frames, a test that FrameReader::next()
// relies on.
constexpr quint8 kContinuation = 0x0;
constexpr quint8 kText = 0x1;
constexpr quint8 kBinary = 0x2;
constexpr quint8 kClose = 0x8;
constexpr quint8 kPing = 0x9;
constexpr quint8 kPong = 0xA;

// A server that sends a never-ending header is dropped, not buffered.
constexpr qsizetype kHandshakeLimit = 16 * 1024;
// How long the server may take to answer our closing frame.
constexpr auto kClosingTimeout = std::chrono::seconds(5);

// The fixed GUID of RFC 6455. The server hashes it together with our key, which shows that it
// understood the upgrade and did not just echo something.
const QByteArray kAcceptSuffix = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

// A Connection header may list several tokens, as in "keep-alive, Upgrade", which a plain
// comparison would refuse.
bool hasToken(const QByteArray& list, const QByteArray& token)
{
    for (const QByteArray& item : list.split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace websocket {

HandshakeReading readHandshakeAnswer(QByteArrayView input, QByteArrayView expectedAccept)
{
    const qsizetype end = input.indexOf("\r\n\r\n");
    if (end < 0) {
        return {input.size() > kHandshakeLimit ? HandshakeAnswer::refused : HandshakeAnswer::incomplete, 0};
    }
    // Starts out as refused, so the early returns below need not set anything. The size includes
    // the four bytes of the blank line; whatever follows already belongs to the frames.
    HandshakeReading reading{HandshakeAnswer::refused, end + 4};
    // Splitting at the line feed leaves a carriage return at the end of each line, which the
    // trimmed() calls below take off.
    const QList<QByteArray> lines = input.first(end).toByteArray().split('\n');
    const QList<QByteArray> status = lines.front().trimmed().split(' ');
    if (status.size() < 2 || !status.at(0).startsWith("HTTP/1.") || status.at(1) != "101") {
        return reading;
    }
    QByteArray upgrade;
    QByteArray connection;
    QByteArray accept;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return reading;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            upgrade = value;
        } else if (name == "connection") {
            // Repeated Connection headers are joined into one list; the leading comma only adds an
            // empty item that matches no token.
            connection += ',' + value;
        } else if (name == "sec-websocket-accept") {
            accept = value;
        } else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol") {
            // We asked for neither; frames shaped by either could not be read.
            return reading;
        }
    }
    // The first two values are compared without regard to case, but the accept value is Base64,
    // where case matters, so it must match exactly.
    if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0 || !hasToken(connection, "upgrade") || accept != expectedAccept) {
        return reading;
    }
    reading.answer = HandshakeAnswer::accepted;
    return reading;
}

// Examines the one frame at the start of the input and removes nothing; step.size tells the caller
// how far to advance. The message state changes only once the whole frame is there, so an
// incomplete frame can be offered again from its start when more bytes have come.
FrameReader::Step FrameReader::next(QByteArrayView input, bool assemble)
{
    using Kind = Step::Kind;
    Step step;
    const qsizetype available = input.size();
    if (available < 2) {
        return step;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(input.data());
    const bool final = bytes[0] & 0x80;
    const quint8 opcode = bytes[0] & 0x0F;
    quint64 length = bytes[1] & 0x7F;
    qsizetype header = 2;
    // Servers never mask; no extension was agreed that gives the reserved bits a meaning.
    if ((bytes[0] & 0x70) != 0 || (bytes[1] & 0x80) != 0) {
        step.kind = Kind::broken;
        return step;
    }
    // Lengths up to 125 stand in the second byte itself. 126 and 127 announce 2 or 8 further
    // bytes, highest first: 126, 0x01, 0x00 means 256.
    if (length == 126) {
        header = 4;
        if (available < header) {
            return step;
        }
        length = (quint64(bytes[2]) << 8) | bytes[3];
    } else if (length == 127) {
        header = 10;
        if (available < header) {
            return step;
        }
        length = 0;
        for (int i = 2; i < 10; ++i) {
            length = (length << 8) | bytes[i];
        }
    }
    const bool control = opcode & 0x08;
    // Control frames may arrive between the fragments of a message, so they leave the message
    // state alone. They must be unfragmented and carry at most 125 bytes.
    if (control) {
        if (!final || length > 125 || (opcode != kClose && opcode != kPing && opcode != kPong)) {
            step.kind = Kind::broken;
            return step;
        }
    } else {
        // A continuation needs an open message, and a text or binary frame must not come inside
        // one. The length is held against the room left before the payload arrives: with a limit
        // of 100 and 60 bytes counted, a frame announcing 41 is broken at once. This also keeps
        // the later cast to qsizetype in range.
        const bool continuation = opcode == kContinuation;
        if ((opcode != kContinuation && opcode != kText && opcode != kBinary) || continuation != inMessage_
            || length > quint64(messageLimit_ - messageSize_)) {
            step.kind = Kind::broken;
            return step;
        }
    }
    if (quint64(available - header) < length) {
        return step; // the rest of the frame is still on its way
    }
    const QByteArrayView payload = input.sliced(header, qsizetype(length));
    step.size = header + qsizetype(length);

    if (control) {
        // A closing payload is either empty or begins with a two-byte code, so a single byte
        // cannot be valid.
        if (opcode == kClose && payload.size() == 1) {
            step.kind = Kind::broken;
            return step;
        }
        step.kind = opcode == kPing ? Kind::ping : (opcode == kClose ? Kind::close : Kind::pong);
        step.payload = payload;
        return step;
    }
    step.kind = Kind::fragment;
    // takeFrames() passes false once the closing has begun; the frame is then stepped over by its
    // size and its content dropped.
    if (!assemble) {
        return step;
    }
    if (!inMessage_) {
        inMessage_ = true;
        messageIsText_ = opcode == kText;
    }
    messageSize_ += qint64(length);
    // Binary content counts towards the limit but is not kept, and its last frame is returned as a
    // plain fragment, so only text reaches the caller as a message.
    if (messageIsText_) {
        message_.append(payload);
    }
    if (final) {
        const bool text = messageIsText_;
        const QByteArray bytesOfMessage = std::move(message_);
        reset();
        if (text) {
            // Decoded as a whole, since a character may be split between two fragments. Stateless
            // makes a sequence cut off at the end an error, and the other flag keeps a leading
            // byte order mark as part of the text. hasError() is meaningful only after the
            // assignment, which does the actual decoding.
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            step.text = decoder.decode(bytesOfMessage);
            step.kind = decoder.hasError() ? Kind::broken : Kind::message;
        }
    }
    return step;
}

void FrameReader::reset()
{
    inMessage_ = false;
    messageIsText_ = false;
    messageSize_ = 0;
    message_.clear();
}

} // namespace websocket

PlainWebSocket::PlainWebSocket(qint64 messageLimit)
    : tcp_(new QTcpSocket(this)), closingTimeout_(new QTimer(this)), reader_(messageLimit)
{
    closingTimeout_->setSingleShot(true);
    closingTimeout_->setInterval(kClosingTimeout);
    connect(closingTimeout_, &QTimer::timeout, this, &PlainWebSocket::abort);
    connect(tcp_, &QTcpSocket::connected, this, &PlainWebSocket::onTcpConnected);
    connect(tcp_, &QTcpSocket::readyRead, this, &PlainWebSocket::onReadyRead);
    // Unconnected covers every end: refused, reset, closed by the server, aborted.
    connect(tcp_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState) {
            finish();
        }
    });
}

PlainWebSocket::~PlainWebSocket()
{
    // The socket is a child and is destroyed after this part of the object is gone; its last state
    // change must not call finish() then.
    tcp_->disconnect(this);
    // Give a closing frame still in the buffer its chance to leave.
    if (tcp_->state() == QAbstractSocket::ConnectedState) {
        tcp_->flush();
    }
}

void PlainWebSocket::open(const QUrl& url)
{
    if (state_ != QAbstractSocket::UnconnectedState || tcp_->state() != QAbstractSocket::UnconnectedState) {
        // Set before the abort, so that the state change it raises finds finish() with nothing to
        // do and no disconnected() goes out.
        state_ = QAbstractSocket::UnconnectedState; // dropped silently
        ++generation_;
        tcp_->abort();
    }
    closingTimeout_->stop();
    url_ = url;
    input_.clear();
    resetMessage();
    ++generation_;
    state_ = QAbstractSocket::ConnectingState;
    tcp_->connectToHost(url.host(), quint16(url.port(80)));
}

void PlainWebSocket::onTcpConnected()
{
    if (state_ != QAbstractSocket::ConnectingState) {
        return;
    }
    quint32 nonce[4];
    QRandomGenerator::system()->fillRange(nonce);
    // 16 random bytes become 24 Base64 characters, and the expected answer is computed over that
    // text, not over the raw bytes.
    const QByteArray key = QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce).toBase64();
    expectedAccept_ = QCryptographicHash::hash(QByteArray(key + kAcceptSuffix), QCryptographicHash::Sha1).toBase64();

    QUrl authority = url_;
    // The Host header carries host and port only, not a user name or password from the address.
    authority.setUserInfo(QString());
    // Taken fully encoded, because a bare space in the path or query would end the target early in
    // the request line.
    QByteArray target = url_.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url_.hasQuery()) {
        target += '?' + url_.query(QUrl::FullyEncoded).toUtf8();
    }
    tcp_->write("GET " + target + " HTTP/1.1\r\n"
                "Host: " + authority.authority(QUrl::FullyEncoded).toUtf8() + "\r\n"
                "Upgrade: websocket\r\n"
                "Connection: Upgrade\r\n"
                "Sec-WebSocket-Key: " + key + "\r\n"
                "Sec-WebSocket-Version: 13\r\n"
                "\r\n");
}

void PlainWebSocket::onReadyRead()
{
    input_.append(tcp_->readAll());
    if (state_ == QAbstractSocket::ConnectingState) {
        switch (takeHandshake()) {
        case Progress::incomplete:
            return;
        case Progress::failed:
            fail();
            return;
        case Progress::done:
            break;
        }
        state_ = QAbstractSocket::ConnectedState;
        // A slot of connected() may abort or reopen the socket, and input_ then no longer belongs
        // to this connection. A mere close() leaves the number unchanged, and takeFrames() goes on
        // in the closing state.
        const quint64 generation = generation_;
        emit connected();
        if (generation != generation_) {
            return;
        }
    }
    takeFrames();
}

PlainWebSocket::Progress PlainWebSocket::takeHandshake()
{
    const websocket::HandshakeReading reading = websocket::readHandshakeAnswer(input_, expectedAccept_);
    if (reading.answer == websocket::HandshakeAnswer::incomplete) {
        return Progress::incomplete;
    }
    // The frames the server sent right behind its answer stay for takeFrames().
    input_.remove(0, reading.size);
    return reading.answer == websocket::HandshakeAnswer::accepted ? Progress::done : Progress::failed;
}

void PlainWebSocket::takeFrames()
{
    using Kind = websocket::FrameReader::Step::Kind;
    const quint64 generation = generation_;
    // Counts the bytes already used; input_ is cut once, after the loop, rather than after each
    // frame. The early returns can skip that cut because open() clears input_ before the next
    // connection.
    qsizetype at = 0;
    while (state_ == QAbstractSocket::ConnectedState || state_ == QAbstractSocket::ClosingState) {
        const websocket::FrameReader::Step step =
            reader_.next(QByteArrayView(input_).sliced(at), state_ == QAbstractSocket::ConnectedState);
        if (step.kind == Kind::incomplete) {
            break;
        }
        if (step.kind == Kind::broken) {
            fail();
            return;
        }
        at += step.size;
        if (step.kind == Kind::ping) {
            // Once a closing frame has been sent, the protocol allows no further frames, so a late
            // ping goes unanswered.
            if (state_ == QAbstractSocket::ConnectedState) {
                sendFrame(kPong, step.payload);
            }
        } else if (step.kind == Kind::close) {
            // Here the server closes first, and at most the two bytes of its code go back, without
            // any reason text. In the closing state this frame is the answer to ours and needs no
            // reply.
            if (state_ == QAbstractSocket::ConnectedState) {
                // Answered with the server's own code; then the connection ends.
                sendFrame(kClose, step.payload.first(qMin<qsizetype>(step.payload.size(), 2)));
                state_ = QAbstractSocket::ClosingState;
            }
            closingTimeout_->stop();
            input_.clear();
            // Sends what is still buffered, including the closing frame, before the connection
            // goes down; the state change that follows leads to finish().
            tcp_->disconnectFromHost();
            return;
        } else if (step.kind == Kind::message) {
            emit textMessageReceived(step.text);
            if (generation != generation_) {
                return; // the handler closed or reopened the socket
            }
        }
    }
    input_.remove(0, at);
}

void PlainWebSocket::sendTextMessage(const QString& message)
{
    // In other states the message is dropped without a signal; nothing is queued for a later
    // connection.
    if (state_ == QAbstractSocket::ConnectedState) {
        sendFrame(kText, message.toUtf8());
    }
}

void PlainWebSocket::sendFrame(quint8 opcode, QByteArrayView payload)
{
    const qsizetype size = payload.size();
    QByteArray frame;
    // The largest header takes 14 bytes: 2 fixed, 8 of extended length and 4 of mask key.
    frame.reserve(size + 14);
    frame.append(char(0x80 | opcode));
    // The shortest form that fits is used, with the high bit marking the frame as masked: 300
    // bytes are announced as 126, then 0x01 and 0x2C.
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(char((quint64(size) >> shift) & 0xFF));
        }
    }
    // Every client frame is masked with a fresh key, so that what we send can
    // never read as another request to a proxy on the way.
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    frame.append(key, 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    char* data = frame.data() + start;
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char(data[i] ^ key[i & 3]);
    }
    tcp_->write(frame);
}

void PlainWebSocket::close()
{
    switch (state_) {
    case QAbstractSocket::ConnectedState: {
        // Code 1000 in network byte order, that is 0x03 and 0xE8.
        const char normalClosure[2] = {char(1000 >> 8), char(1000 & 0xFF)};
        sendFrame(kClose, QByteArrayView(normalClosure, 2));
        state_ = QAbstractSocket::ClosingState;
        closingTimeout_->start();
        break;
    }
    case QAbstractSocket::ClosingState:
    case QAbstractSocket::UnconnectedState:
        break;
    default: // still being made: nothing to say goodbye to
        abort();
        break;
    }
}

void PlainWebSocket::abort()
{
    tcp_->abort();
    // Called here as well because the socket reports no state change if it was already
    // unconnected; after one it did report, this second call does nothing.
    finish();
}

void PlainWebSocket::fail()
{
    abort();
}

void PlainWebSocket::finish()
{
    if (state_ == QAbstractSocket::UnconnectedState) {
        return;
    }
    // State and generation are updated before the signal, which goes out last, so a connection
    // that a slot opens in response is not overwritten afterwards.
    state_ = QAbstractSocket::UnconnectedState;
    ++generation_;
    closingTimeout_->stop();
    resetMessage();
    emit disconnected();
}

void PlainWebSocket::resetMessage()
{
    reader_.reset();
}

} // namespace tt
