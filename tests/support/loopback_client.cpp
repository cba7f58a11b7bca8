/*
 * Talks to a local server over a raw blocking TCP socket and splits what comes back into HTTP
 * answers. The constructor connects, send() writes request bytes, and readAll() or readAnswers()
 * collects the reply along with how the reading ended: closed, reset or timed out. parseAnswers()
 * separates several answers on one connection by their Content-Length, and readAnswers() uses it
 * to tell when enough have arrived.
 */
#include "support/loopback_client.h"

#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tt::test {

LoopbackClient::LoopbackClient(quint16 port, bool ipv6)
{
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        // A failed constructor does not throw: the error number is kept and fd_ stays negative.
        connectError_ = errno;
        return;
    }
    int result = 0;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        // Saved before close(), which may overwrite errno.
        connectError_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
}

LoopbackClient::~LoopbackClient()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Loops because the kernel may accept only part of the bytes at a time. Returns false once the
// connection fails.
bool LoopbackClient::send(QByteArrayView bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += n;
    }
    return true;
}

// Ends only the sending side: the server sees the end of input, while its answer can still be
// read.
void LoopbackClient::shutdownWrite()
{
    ::shutdown(fd_, SHUT_WR);
}

LoopbackClient::Received LoopbackClient::readAll(std::chrono::milliseconds wait)
{
    Received received;
    // One deadline covers the whole call, so a server that sends a byte now and then cannot extend
    // it.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            received.timedOut = true;
            return received;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready == 0) {
            continue;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            received.bytes.append(chunk, n);
        } else if (n == 0) {
            // Zero bytes from a stream socket mean that the peer closed its side in order.
            received.closed = true;
            return received;
        } else if (errno != EINTR && errno != EAGAIN) {
            received.reset = true;
            return received;
        }
    }
}

// Reads in slices of at most 20 ms and parses all bytes so far after each one. A wait of 50 ms
// gives slices of about 20, 20 and 10. The result may hold more than `count` answers, and a count
// of 0 returns without reading.
LoopbackClient::Received LoopbackClient::readAnswers(int count, std::chrono::milliseconds wait)
{
    Received received;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (int(parseAnswers(received.bytes).size()) < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            received.timedOut = true;
            return received;
        }
        const Received more = readAll(std::min(left, std::chrono::milliseconds(20)));
        received.bytes += more.bytes;
        // A timeout of the slice is not passed on, as it only means that the next slice is due.
        if (more.closed || more.reset) {
            received.closed = more.closed;
            received.reset = more.reset;
            return received;
        }
    }
    return received;
}

// Readable also covers a closed connection, so false can mean data or the end of the stream.
// Nothing is consumed.
bool LoopbackClient::silentFor(std::chrono::milliseconds wait)
{
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, int(wait.count())) == 0;
}

QString HttpAnswer::header(const QString& name) const
{
    // The name must match in case too, and the first of several equal headers wins. A missing
    // header looks the same as an empty one.
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

QStringList HttpAnswer::headerNames() const
{
    QStringList names;
    for (const auto& entry : headers) {
        names.append(entry.first);
    }
    return names;
}

// Takes everything after the blank line as the body, without looking at Content-Length. Gives
// nothing for an unfinished head, another protocol version or a header line without ": ".
std::optional<HttpAnswer> parseAnswer(const QByteArray& bytes)
{
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    HttpAnswer answer;
    const QByteArray statusLine = lines.first().chopped(1);
    if (!statusLine.startsWith("HTTP/1.1 ")) {
        return std::nullopt;
    }
    // In "HTTP/1.1 200 OK" the prefix takes 9 characters, the status is at 9 to 11 and the reason
    // starts at 13.
    answer.status = statusLine.mid(9, 3).toInt();
    answer.reason = QString::fromUtf8(statusLine.mid(13));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // The last header line has no '\r', because the head was cut just before the blank line's
        // "\r\n\r\n".
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const qsizetype colon = line.indexOf(": ");
        if (colon < 0) {
            return std::nullopt;
        }
        answer.headers.append({QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2))});
    }
    answer.body = bytes.mid(headEnd + 4);
    return answer;
}

// Returns the complete answers from the start of the bytes and stops at the first unfinished or
// malformed one.
std::vector<HttpAnswer> parseAnswers(const QByteArray& bytes)
{
    std::vector<HttpAnswer> answers;
    qsizetype at = 0;
    for (;;) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        if (headEnd < 0) {
            return answers;
        }
        auto answer = parseAnswer(bytes.mid(at, headEnd + 4 - at));
        if (!answer) {
            return answers;
        }
        // An answer without this header counts as having no body, since an empty string converts
        // to 0.
        const qsizetype length = answer->header(QStringLiteral("Content-Length")).toLongLong();
        // With the head ending at 36 and a length of 5, 36 + 4 + 5 = 45 bytes are needed; with 43
        // the answer is left out until more arrive.
        if (bytes.size() < headEnd + 4 + length) {
            return answers;
        }
        answer->body = bytes.mid(headEnd + 4, length);
        answers.push_back(std::move(*answer));
        at = headEnd + 4 + length;
    }
}

} // namespace tt::test
