// The account store file ("account-store.json"), read as the store reads it.

#include "json_oracle.h"

#include "core/models/account_store_document.h"

TT_FUZZ_QUIET_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The store's own context: whole-second dates, and a write refuses what
    // a read would refuse.
    const tt::json::Context store{tt::json::DateStyle::WholeSecond, true};
    tt::fuzz::checkDocument<tt::AccountStoreDocument>(tt::fuzz::bytesOf(data, size), store);
    return 0;
}
