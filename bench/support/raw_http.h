#pragma once

// What the benchmarks that load a loopback HTTP server share: a blocking
// client on raw sockets (so that the client's own cost stays small and
// known) and a process's processor time.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace tt::bench {

// A connection to 127.0.0.1:`port` whose reads give up after
// `receiveTimeoutSeconds`; -1 when it cannot be made.
inline int connectLoopback(quint16 port, int receiveTimeoutSeconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{receiveTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Where the body of the first message in `pending` (head, then as many
// bytes as its Content-Length says) starts and how long it is; nullopt while
// the message is not whole.
inline std::optional<std::pair<qsizetype, qsizetype>> wholeMessage(const QByteArray& pending)
{
    const qsizetype headEnd = pending.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QByteArray head = pending.left(headEnd).toLower();
    const qsizetype at = head.indexOf("content-length:");
    const qsizetype end = at < 0 ? -1 : head.indexOf('\r', at);
    const qsizetype length = at < 0 ? 0 : head.mid(at + 15, end < 0 ? -1 : end - at - 15).trimmed().toLongLong();
    if (pending.size() < headEnd + 4 + length)
        return std::nullopt;
    return std::pair(headEnd + 4, length);
}

// Reads one answer framed by its Content-Length from a kept connection and
// tells whether it was a success; `pending` keeps the bytes read beyond it.
inline bool readOneAnswer(int fd, QByteArray& pending)
{
    char chunk[4096];
    for (;;) {
        if (const auto message = wholeMessage(pending)) {
            const bool ok = pending.startsWith("HTTP/1.1 2");
            pending.remove(0, message->first + message->second);
            return ok;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        pending.append(chunk, n);
    }
}

// User and system time of one process, every thread of it (those that
// ended too), in milliseconds; -1 when it cannot be read.
inline double processCpuMs(qint64 pid)
{
    // Read from the process's CPU clock, to the nanosecond: /proc gives
    // whole clock ticks (10 ms), user and system time each cut down, which
    // puts a start of 300 ms up to 20 ms low and makes two sizes' ratio
    // jump by steps of several percent.
    clockid_t clock = 0;
    timespec time{};
    if (::clock_getcpuclockid(pid_t(pid), &clock) == 0 && ::clock_gettime(clock, &time) == 0)
        return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

} // namespace tt::bench
