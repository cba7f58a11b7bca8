#include "core/persistence/heap_memory.h"

#include "core/persistence/document_file.h"
#include "core/persistence/file_manager.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tt;

namespace {

// Page faults this thread has taken so far.
long threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Allocates `bytes` in blocks of a record's text, writing each, and returns
// them; freed in the order they were made, so that they all rejoin the free
// end of the heap.
std::vector<void*> fillBlocks(std::size_t bytes)
{
    std::vector<void*> blocks;
    blocks.reserve(bytes / 1000);
    for (std::size_t made = 0; made < bytes; made += 1000) {
        blocks.push_back(std::malloc(1000));
        std::memset(blocks.back(), 'x', 1000);
    }
    return blocks;
}

void freeBlocks(const std::vector<void*>& blocks)
{
    for (void* block : blocks)
        std::free(block);
}

// The flags of the mapping that holds `address`, as /proc/self/smaps
// spells them ("rd wr mr mw me ac hg"), or "" when none holds it.
std::string mappingFlags(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = std::uintptr_t(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + ' ';
        }
    }
    return {};
}

} // namespace

// A large list's block, allocated apart from the heap, finds its pages
// faulted in, in one call.
TEST(HeapMemoryTest, APrefaultedBlockIsWrittenWithoutFaults)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own pages fault as the block is written";
#endif
    constexpr std::size_t kBytes = 8 << 20;
    constexpr long kPages = long(kBytes / 4096);
    long faults = -1;
    std::string flags;
    std::thread([&] {
        const std::unique_ptr<char[]> block(new char[kBytes]);
        prefaultBlock(block.get(), kBytes);
        const long before = threadFaults();
        std::memset(block.get(), 'x', kBytes);
        faults = threadFaults() - before;
        flags = mappingFlags(block.get() + kBytes / 2);
    }).join();
    EXPECT_LT(faults, kPages / 8) << "of " << kPages << " pages written";
    if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
        EXPECT_NE(flags.find(" hg "), std::string::npos) << "the block's flags:" << flags;
    }
}

// While a store file is decoded, the heaps go on as the program's start set
// them: what the decoding thread or another frees at a heap's end is handed
// back, not kept for the decode.
TEST(HeapMemoryTest, TheHeapsKeepTheirSettingsWhileAStoreFileIsDecoded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's heaps";
#endif
    keepFreedMemoryReturnable();
    constexpr std::size_t kBytes = 8 << 20;
    // The free memory the heaps hold more after filling twice that and
    // freeing it all again.
    const auto keptAfterFreeing = [] {
        const std::size_t before = mallinfo2().fordblks;
        freeBlocks(fillBlocks(2 * kBytes));
        const std::size_t after = mallinfo2().fordblks;
        return after > before ? after - before : 0;
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("store.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Large enough to be read mapped, as a store of many records is.
        file.write(QByteArray(16 << 20, ' ') + "{}");
    }
    std::size_t keptHere = 0;
    std::size_t keptElsewhere = 0;
    DocumentFile<QByteArray> store(
        path, path + QStringLiteral(".backup"), FileManager::shared(),
        [&](QByteArray bytes) {
            keptHere = keptAfterFreeing();
            std::thread([&] { keptElsewhere = keptAfterFreeing(); }).join();
            // The bytes are the mapping's, gone with the read.
            return QByteArray::number(bytes.size());
        },
        DocumentFile<QByteArray>::BackupFailure::ignored);
    ASSERT_EQ(store.read().outcome, DocumentFile<QByteArray>::Outcome::found);
    EXPECT_LT(keptHere, std::size_t(1 << 20));
    EXPECT_LT(keptElsewhere, std::size_t(1 << 20));
}
