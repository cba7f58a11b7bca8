/*
 * Finds the focused window by asking the compositor for its layout tree and searching the JSON
 * that comes back. A SwayFocus holds only the socket path; each query opens a connection of its
 * own through swayRequest, sends one message, reads one answer and closes it, so no state carries
 * over between calls. Failures along the way, from an unset variable to a cut-off answer, come
 * back as an empty optional.
 */
#include "platform/wayland/sway_focus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tt::platform {

namespace {

constexpr quint32 kGetTree = 4;

bool writeAll(int socket, const char* data, size_t size)
{
    // A stream socket may take fewer bytes than offered, so the rest is offered again from where
    // it stopped.
    while (size > 0) {
        const ssize_t written = ::write(socket, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool readAll(int socket, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(socket, data, size);
        // Zero means the other end closed early, and a timed-out read gives -1; either way the
        // partial data is not used.
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

// Searches depth first, tiled children before floating ones. A focused node without a pid is not
// taken as a window, and the search goes on below it.
std::optional<FocusedWindow> focusedNode(const QJsonObject& node)
{
    if (node.value(QStringLiteral("focused")).toBool() && node.contains(QStringLiteral("pid"))) {
        FocusedWindow window;
        window.applicationId = node.value(QStringLiteral("app_id")).toString();
        window.processId = node.value(QStringLiteral("pid")).toInteger();
        // A node without a "shell" value gives an empty string here and so counts as native.
        window.native = node.value(QStringLiteral("shell")).toString() != QLatin1String("xwayland");
        return window;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QString::fromLatin1(children)).toArray()) {
            if (auto found = focusedNode(child.toObject()))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace

SwayFocus::SwayFocus(QString socketPath) : socketPath_(std::move(socketPath)) {}

std::optional<SwayFocus> SwayFocus::fromEnvironment()
{
    const QString socket = qEnvironmentVariable("SWAYSOCK");
    if (socket.isEmpty())
        return std::nullopt;
    return SwayFocus(socket);
}

std::optional<FocusedWindow> SwayFocus::focusedIn(const QByteArray& tree)
{
    // Text that does not parse gives an empty object, and so no window.
    return focusedNode(QJsonDocument::fromJson(tree).object());
}

std::optional<FocusedWindow> SwayFocus::focusedWindow() const
{
    const auto tree = swayRequest(socketPath_, kGetTree, {}, std::chrono::seconds(1));
    return tree ? focusedIn(*tree) : std::nullopt;
}

std::optional<QByteArray> swayRequest(const QString& socketPath, quint32 type, const QByteArray& payload,
                                      std::chrono::seconds timeout)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    // Leaves room for the closing zero that the zeroed address supplies: with a 108-byte sun_path,
    // 107 bytes is the longest path accepted.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return std::nullopt;
    // The limit holds for each single read or write, so an answer arriving in pieces may take
    // longer in all.
    const timeval wait{time_t(timeout.count()), 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::optional<QByteArray> reply;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // Length, then type, in the machine's own byte order; a tree request without payload sends
        // 0, 4. The answer's 14 bytes are 6 of magic and two such 4-byte numbers.
        const quint32 header[2] = {quint32(payload.size()), type};
        char answer[14];
        if (writeAll(socket, "i3-ipc", 6) && writeAll(socket, reinterpret_cast<const char*>(header), sizeof header)
            && writeAll(socket, payload.constData(), size_t(payload.size())) && readAll(socket, answer, sizeof answer)
            && std::memcmp(answer, "i3-ipc", 6) == 0) {
            quint32 answerHeader[2];
            // Copied out because offset 6 is not aligned for a quint32.
            std::memcpy(answerHeader, answer + 6, sizeof answerHeader);
            // A tree is a few hundred kilobytes at most.
            if (answerHeader[0] < 64u * 1024u * 1024u) {
                QByteArray body{qsizetype(answerHeader[0]), Qt::Uninitialized};
                if (readAll(socket, body.data(), size_t(body.size())))
                    reply = std::move(body);
            }
        }
    }
    ::close(socket);
    return reply;
}

} // namespace tt::platform
