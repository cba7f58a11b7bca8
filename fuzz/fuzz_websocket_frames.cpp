// The realtime client's own WebSocket reading (ws://, the local backend):
// the server's answer to the opening handshake, then the frames behind it,
// arriving in pieces cut where the input says. Whatever the cuts, the same
// pings, pongs, messages, close and broken rule must come out.

#include "fuzz_support.h"

#include "cloud/plain_web_socket.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

// Turns each fuzz input into one byte stream and feeds it to two Connections with the same
// settings, first in pieces and then in a single call. A Connection keeps its unread bytes between
// calls: it takes the handshake answer off the front, then steps through frames until one is
// incomplete, broken or a close. The two event lists must be equal, and the single-call list is
// then held against the size and closing rules.
TT_FUZZ_QUIET_QT

namespace {

using namespace tt::websocket;
using Kind = FrameReader::Step::Kind;

// The accept key of RFC 6455's example handshake.
const QByteArray kAccept = QByteArrayLiteral("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

// Equality covers all three members. A broken event leaves payload and text empty, so a refused
// handshake and a broken frame compare equal.
struct Event {
    Kind kind;
    QByteArray payload;
    QString text;
    bool operator==(const Event&) const = default;
};

// What a connection delivers, read as PlainWebSocket reads its input.
struct Connection {
    explicit Connection(qint64 limit, bool closing) : reader(limit), assemble(!closing) {}

    void receive(QByteArrayView bytes)
    {
        // The pieced run still hands over its remaining pieces after a close or a broken rule;
        // they must add no events.
        if (ended) {
            return;
        }
        input.append(bytes);
        if (!open) {
            const HandshakeReading reading = readHandshakeAnswer(input, kAccept);
            // The bytes stay in input, so the next piece has the answer read again from its first
            // byte.
            if (reading.answer == HandshakeAnswer::incomplete) {
                return;
            }
            tt::fuzz::require(reading.size > 0 && reading.size <= input.size(), "a handshake answer of impossible size");
            input.remove(0, reading.size);
            if (reading.answer == HandshakeAnswer::refused) {
                events.push_back({Kind::broken, {}, {}});
                ended = true;
                return;
            }
            open = true;
        }
        qsizetype at = 0;
        for (;;) {
            const FrameReader::Step step = reader.next(QByteArrayView(input).sliced(at), assemble);
            if (step.kind == Kind::incomplete) {
                break;
            }
            if (step.kind == Kind::broken) {
                events.push_back({Kind::broken, {}, {}});
                ended = true;
                return;
            }
            // A WebSocket frame header takes at least two bytes. A size of 0 would also leave this
            // loop on the same frame forever.
            tt::fuzz::require(step.size >= 2 && step.size <= input.size() - at, "a frame of impossible size");
            at += step.size;
            if (step.kind == Kind::fragment) {
                continue;
            }
            events.push_back({step.kind, step.payload.toByteArray(), step.text});
            if (step.kind == Kind::close) {
                ended = true;
                return;
            }
        }
        // Only the unfinished frame at the end is kept for the next piece.
        input.remove(0, at);
    }

    FrameReader reader;
    bool assemble;
    bool open = false;
    bool ended = false;
    QByteArray input;
    std::vector<Event> events;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const qint64 limit = provider.ConsumeIntegralInRange<qint64>(1, 1 << 16);
    const bool closing = provider.ConsumeIntegralInRange<int>(0, 7) == 0;
    const bool handshake = provider.ConsumeBool();
    const int pieces = provider.ConsumeIntegralInRange<int>(1, 8);
    std::vector<size_t> cuts;
    for (int i = 1; i < pieces; ++i) {
        cuts.push_back(provider.ConsumeIntegral<uint16_t>());
    }
    std::string stream = provider.ConsumeRemainingBytesAsString();
    if (!handshake) {
        // Most inputs go straight to the frames behind a good answer.
        stream = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"
                 + stream;
    }
    // The remainder runs from 0 to the stream's size, both included: with 200 bytes, a cut of 450
    // becomes 450 % 201 = 48. This comes after the answer is prepended, so cuts can split the
    // handshake too.
    for (size_t& cut : cuts) {
        cut %= stream.size() + 1;
    }
    // In ascending order cut - from cannot go below zero; equal cuts give an empty piece.
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(stream.size());

    Connection inPieces(limit, closing);
    size_t from = 0;
    for (const size_t cut : cuts) {
        inPieces.receive(QByteArrayView(stream.data() + from, qsizetype(cut - from)));
        from = cut;
    }
    Connection atOnce(limit, closing);
    atOnce.receive(QByteArrayView(stream.data(), qsizetype(stream.size())));
    tt::fuzz::require(inPieces.events == atOnce.events, "the cuts changed what the connection delivered");
    for (const Event& event : atOnce.events) {
        tt::fuzz::require(event.payload.size() <= 125, "a control frame over 125 bytes");
        // Counted in UTF-8 bytes, not QString units: "é" counts as 2.
        tt::fuzz::require(event.text.toUtf8().size() <= limit, "a message over the limit");
        tt::fuzz::require(event.kind != Kind::message || !closing, "a message delivered while closing");
    }
    return 0;
}
