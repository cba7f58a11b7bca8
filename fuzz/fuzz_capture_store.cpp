// The capture store file, read as the store reads it: the current layout,
// else the legacy one, upgraded.

#include "json_oracle.h"

#include "core/models/notion_destinations.h"

TT_FUZZ_QUIET_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tt;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    fuzz::checkDocument<StoreDocument>(bytes, json::Context{});
    fuzz::checkDocument<LegacyStoreDocument>(bytes, json::Context{});

    const fuzz::Decoded<StoreDocument> loaded = fuzz::attempt<StoreDocument>([&] { return decodeCaptureStoreFile(bytes); });
    if (!loaded.value) {
        return 0;
    }
    // What the store writes back must load as the same document.
    const json::Context store{json::DateStyle::WholeSecond, true};
    const fuzz::Decoded<QByteArray> written =
        fuzz::attempt<QByteArray>([&] { return json::encodeBytes(*loaded.value, json::Format::Pretty, store); });
    fuzz::require(written.value.has_value(), "a loaded capture store cannot be saved", written.refusal);
    const fuzz::Decoded<StoreDocument> reloaded =
        fuzz::attempt<StoreDocument>([&] { return decodeCaptureStoreFile(*written.value); });
    fuzz::require(reloaded.value.has_value(), "a saved capture store does not load", reloaded.refusal);
    fuzz::require(json::encodeBytes(*reloaded.value, json::Format::Pretty, store) == *written.value,
                  "a saved capture store loads as another document");
    return 0;
}
