#pragma once

// What every fuzz target shares: how a broken promise is reported, input
// cut into pieces, and a quiet Qt.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace tt::fuzz {

// A promise of the parser does not hold for this input: libFuzzer keeps the
// input as a crash and prints the stack.
[[noreturn]] inline void finding(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "FINDING: %s\n", what);
    if (!detail.isEmpty()) {
        std::fprintf(stderr, "  %s\n", qUtf8Printable(detail.left(2000)));
    }
    std::abort();
}

inline void require(bool holds, const char* what, const QString& detail = QString())
{
    if (!holds) {
        finding(what, detail);
    }
}

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The rest of the input as one stream, and where to cut it into at most
// `maxPieces` pieces: sorted offsets, the last one the stream's end. Parsers
// fed a piece at a time must make of it what they make of it whole.
struct CutStream {
    std::string stream;
    std::vector<size_t> cuts;
};

inline CutStream cutStream(FuzzedDataProvider& provider, int maxPieces)
{
    CutStream result;
    const int pieces = provider.ConsumeIntegralInRange<int>(1, maxPieces);
    for (int i = 1; i < pieces; ++i) {
        result.cuts.push_back(provider.ConsumeIntegral<uint16_t>());
    }
    result.stream = provider.ConsumeRemainingBytesAsString();
    for (size_t& cut : result.cuts) {
        cut %= result.stream.size() + 1;
    }
    std::sort(result.cuts.begin(), result.cuts.end());
    result.cuts.push_back(result.stream.size());
    return result;
}

// Parsers that warn through qWarning would fill the log with one line per
// input and slow every run down.
inline void silenceQt()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

} // namespace tt::fuzz

// Every target calls silenceQt() from here.
#define TT_FUZZ_QUIET_QT                                                                                               \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                                                \
    {                                                                                                                  \
        tt::fuzz::silenceQt();                                                                                         \
        return 0;                                                                                                      \
    }
