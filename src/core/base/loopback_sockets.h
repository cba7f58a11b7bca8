#pragma once

// Who is behind a loopback socket. Every local program reaches a loopback
// server from 127.0.0.1, so an address tells nothing; the kernel knows which
// user owns each socket, and which process holds it, and says so in
// /proc/net/tcp, /proc/<pid>/fd and its socket-diagnostics interface.
// Header-only: the local backend, which links none of the core, uses it too.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace tt::loopback {

// A listening TCP socket as the kernel lists it.
struct Listener {
    uid_t uid = 0;
    quint64 inode = 0;
};

// The socket listening on `port` that takes connections to 127.0.0.1 (bound
// to it, or to the any address of IPv4 or of a dual-stack IPv6 socket), in
// the text of /proc/net/tcp or /proc/net/tcp6.
inline std::optional<Listener> parseListener(const QByteArray& table, quint16 port)
{
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10 || fields[3] != "0A") {
            continue;
        }
        const qsizetype colon = fields[1].lastIndexOf(':');
        if (colon < 0) {
            continue;
        }
        bool ok = false;
        if (fields[1].mid(colon + 1).toUInt(&ok, 16) != port || !ok) {
            continue;
        }
        const QByteArray address = fields[1].left(colon);
        bool reaches = false;
        if (address.size() == 8) {
            // The four bytes as they lie in memory, printed as one word.
            const quint32 word = quint32(address.toUInt(&ok, 16));
            reaches = ok && (word == htonl(INADDR_LOOPBACK) || word == 0);
        } else if (address.size() == 32) {
            // IPv6 as four such words: "::" or ::ffff:127.0.0.1.
            const quint32 last = quint32(address.mid(24).toUInt(&ok, 16));
            const bool mapped = address.left(16) == QByteArray(16, '0') && address.mid(16, 8).toUInt(nullptr, 16) == htonl(0xffff);
            reaches = ok && (address == QByteArray(32, '0') || (mapped && last == htonl(INADDR_LOOPBACK)));
        }
        if (!reaches) {
            continue;
        }
        const uid_t uid = uid_t(fields[7].toUInt(&ok));
        if (!ok) {
            continue;
        }
        return Listener{uid, fields[9].toULongLong()};
    }
    return std::nullopt;
}

inline QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    // A /proc file has no size: read it to its end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The listener of this computer that takes connections to 127.0.0.1:`port`.
inline std::optional<Listener> listenerOn(quint16 port)
{
    if (auto found = parseListener(readProcFile(QStringLiteral("/proc/net/tcp")), port)) {
        return found;
    }
    return parseListener(readProcFile(QStringLiteral("/proc/net/tcp6")), port);
}

// The real user id of process `pid`; nothing when it does not exist.
inline std::optional<uid_t> processOwner(qint64 pid)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    const QByteArray status = readProcFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            bool ok = false;
            const uid_t uid = uid_t(line.mid(4).simplified().split(' ').value(0).toUInt(&ok));
            return ok ? std::optional<uid_t>(uid) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The file name of the program process `pid` runs (only for the user's
// own processes, whose executable link can be read).
inline QString processProgramName(qint64 pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // A program replaced on disk while it runs (an update) is still itself.
    target.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(target).fileName();
}

// Whether process `pid` holds the socket of this inode.
inline bool processHoldsSocket(qint64 pid, quint64 inode)
{
    const QByteArray expected = "socket:[" + QByteArray::number(inode) + ']';
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, n) == expected) {
            return true;
        }
    }
    return false;
}

// A TCP socket that holds a loopback address and port: listening, bound
// without listening, or connected from it.
struct HeldAddress {
    uid_t uid = 0;
    quint64 inode = 0;
    bool ipv6 = false; // [::1] (or the IPv6 any address) rather than 127.0.0.1
    bool listening = false;
};

// Asks the kernel's socket-diagnostics interface on `fd` about the TCP
// sockets of `family` in every state (bound-only ones among them): all of
// them (`dump`), or the one named by `id`.
inline bool askSockets(int fd, bool dump, quint32 sequence, quint8 family, const inet_diag_sockid& id = {})
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = quint16(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    ask.header.nlmsg_seq = sequence;
    ask.request.sdiag_family = family;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    ask.request.id = id;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof ask);
}

// Reads the kernel's answers on `fd` and hands each one to `visit` (the
// socket it describes, or null for a message that describes none) until
// the answer ends, the kernel reports an error, or `visit` returns false.
// Messages of another question than `sequence`, where one is given, are
// the late answers of an earlier question and are passed over.
template <typename Visit>
void readSocketAnswers(int fd, std::optional<quint32> sequence, Visit&& visit)
{
    alignas(nlmsghdr) char answer[32768];
    for (;;) {
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < ssize_t(sizeof(nlmsghdr))) {
            return;
        }
        // NLMSG_OK and NLMSG_NEXT, written out: the macros compare a
        // signed length with the header's unsigned one.
        std::size_t left = std::size_t(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(answer);
             left >= sizeof(nlmsghdr) && header->nlmsg_len >= sizeof(nlmsghdr) && header->nlmsg_len <= left;) {
            const std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), left);
            const nlmsghdr* current = header;
            left -= step;
            header = reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(header) + step);
            if (sequence && current->nlmsg_seq != *sequence) {
                continue;
            }
            if (current->nlmsg_type == NLMSG_DONE || current->nlmsg_type == NLMSG_ERROR) {
                return;
            }
            const bool describes = current->nlmsg_type == SOCK_DIAG_BY_FAMILY
                                   && current->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg));
            if (!visit(describes ? reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(current)) : nullptr)) {
                return;
            }
        }
    }
}

// Every socket of this computer that holds `port` on an address taking
// connections to 127.0.0.1 or [::1]: the loopback addresses themselves and
// the any addresses. A socket that is bound but does not listen is not in
// /proc/net/tcp; the kernel's socket-diagnostics dump lists it.
inline std::vector<HeldAddress> socketsHolding(quint16 port)
{
    std::vector<HeldAddress> found;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return found;
    }
    for (const int family : {AF_INET, AF_INET6}) {
        if (!askSockets(fd, true, quint32(family), quint8(family))) {
            continue;
        }
        readSocketAnswers(fd, std::nullopt, [&](const inet_diag_msg* socket) {
            // What is left of a closed socket (TIME_WAIT) has no inode
            // and holds the address for nobody.
            if (!socket || ntohs(socket->id.idiag_sport) != port || socket->idiag_inode == 0) {
                return true;
            }
            const quint32* words = socket->id.idiag_src;
            bool reaches = false;
            bool ipv6 = false;
            if (socket->idiag_family == AF_INET) {
                const quint32 address = ntohl(words[0]);
                reaches = address == 0 || (address >> 24) == 127;
            } else {
                const bool zeroes = words[0] == 0 && words[1] == 0;
                const bool any = zeroes && words[2] == 0 && words[3] == 0;
                const bool loopback = zeroes && words[2] == 0 && words[3] == htonl(1);
                const bool mapped = zeroes && words[2] == htonl(0xffff)
                                    && (words[3] == 0 || (ntohl(words[3]) >> 24) == 127);
                reaches = any || loopback || mapped;
                ipv6 = any || loopback;
            }
            if (reaches) {
                found.push_back(HeldAddress{uid_t(socket->idiag_uid), socket->idiag_inode, ipv6, socket->idiag_state == 10});
            }
            return true;
        });
    }
    ::close(fd);
    return found;
}

// The port a socket is bound to; 0 when unknown.
inline quint16 boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Whether a socket of another user holds `port` where it would take
// connections to 127.0.0.1 or [::1], listening or only bound.
inline bool heldByAnotherUser(quint16 port)
{
    const auto held = socketsHolding(port);
    return std::any_of(held.begin(), held.end(), [](const HeldAddress& socket) { return socket.uid != ::getuid(); });
}

namespace detail {

inline int bindSharedPortOnce(quint16 port, bool listening)
{
    // Another user's socket bound with SO_REUSEADDR and not listening lets
    // a listener of ours bind beside it, and listens there the moment ours
    // is gone: such a port is never listened on.
    if (listening && port != 0 && (listenerOn(port) || heldByAnotherUser(port))) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int yes = 1;
    // Not SO_REUSEADDR on a socket that only holds: two sockets that both
    // set it may share a port that nobody listens on, whoever owns them.
    bool ready = ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) == 0;
    if (listening) {
        ready = ready && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!ready || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || (listening && ::listen(fd, SOMAXCONN) != 0)) {
        ::close(fd);
        return -1;
    }
    // Once this socket listens nobody else can bind the port; one that was
    // bound after the look above is found now.
    if (listening && heldByAnotherUser(boundPort(fd))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace detail

// A TCP socket bound to 127.0.0.1:`port` (0: any free port) that shares
// the port with the user's own sockets only (SO_REUSEPORT, which the kernel
// grants to sockets of one user alone) and listens when `listening`; -1
// when the port cannot be had. A socket that shares a port and only holds
// it keeps it from every other user while no one of this user listens
// there: connections are refused meanwhile instead of reaching whoever
// takes the port. A listener never joins one that already listens there,
// nor a port where another user holds any socket.
inline int bindSharedPort(quint16 port, bool listening)
{
    // A free port the kernel picks may be one another user holds bound.
    for (int attempt = 0; attempt < (port == 0 ? 16 : 1); ++attempt) {
        if (const int fd = detail::bindSharedPortOnce(port, listening); fd >= 0) {
            return fd;
        }
    }
    return -1;
}

// Asks the kernel which user owns the other end of an accepted loopback TCP
// connection: one exact lookup, no listing of every socket.
class PeerOwners {
public:
    PeerOwners() { fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }
    ~PeerOwners()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PeerOwners(const PeerOwners&) = delete;
    PeerOwners& operator=(const PeerOwners&) = delete;

    // The owner of the peer's socket of `connection`; nothing when the peer
    // is not on 127.0.0.1 or has gone.
    std::optional<uid_t> ownerOf(int connection)
    {
        sockaddr_in peer{};
        sockaddr_in local{};
        socklen_t peerLength = sizeof peer;
        socklen_t localLength = sizeof local;
        if (fd_ < 0 || ::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0
            || ::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || peer.sin_family != AF_INET) {
            return std::nullopt;
        }
        // The peer's socket: its own end is the peer's address and port.
        inet_diag_sockid id{};
        id.idiag_sport = peer.sin_port;
        id.idiag_dport = local.sin_port;
        id.idiag_src[0] = peer.sin_addr.s_addr;
        id.idiag_dst[0] = local.sin_addr.s_addr;
        id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        if (!askSockets(fd_, false, ++sequence_, AF_INET, id)) {
            return std::nullopt;
        }
        std::optional<uid_t> owner;
        readSocketAnswers(fd_, sequence_, [&](const inet_diag_msg* found) {
            // Only a socket a program still holds has an inode: what is
            // left of one after its program closed it has none, and the
            // kernel reports it as root's.
            if (found && found->idiag_inode != 0) {
                owner = uid_t(found->idiag_uid);
            }
            return false;
        });
        return owner;
    }

private:
    int fd_ = -1;
    quint32 sequence_ = 0;
};

} // namespace tt::loopback
