// The strict JSON reader given a view that ends where its memory ends (a
// file mapped to the byte, the tail of a receive buffer): CheckedText takes
// any QByteArrayView, not only a QByteArray's bytes with their terminating
// zero. The input is copied into a block of exactly its size so that the
// address sanitizer sees every read past the view.

#include "json_oracle.h"

#include <memory>

TT_FUZZ_QUIET_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
    std::copy(data, data + size, exact.get());
    const QByteArrayView view(exact.get(), qsizetype(size));
    bool accepted = true;
    try {
        const tt::json::CheckedText text(view);
        (void)text;
    } catch (const tt::json::DecodingError&) {
        accepted = false;
    }
    bool acceptedWhole = true;
    try {
        const tt::json::CheckedText text(tt::fuzz::bytesOf(data, size));
        (void)text;
    } catch (const tt::json::DecodingError&) {
        acceptedWhole = false;
    }
    tt::fuzz::require(accepted == acceptedWhole, "a view and a QByteArray of the same bytes read differently");
    return 0;
}
