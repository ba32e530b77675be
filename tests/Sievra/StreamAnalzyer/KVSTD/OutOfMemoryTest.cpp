// What the native-format analyzer does when memory runs out: this program's allocations of one chosen size fail on
// demand, so that the copies of a frame's records fail while everything else goes on.
#include "StreamAnalzyer/KVSTD/KVAVStream.h"

#include "../../Packed.h"
#include "AnalyzerRun.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t g_failingSize = 0;

} // namespace

void* operator new(std::size_t size)
{
    if (g_failingSize != 0 && size == g_failingSize)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// Every other form goes through the one above, so that each allocation and its release meet.
void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept
{
    return operator new(size, nothrow);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

namespace Korvel::Sievra {
namespace {

constexpr std::size_t kSignatureSize = 201; // an extension area holds at most 255 bytes

Testing::KvavFrame Video(uint32_t sequence, bool key)
{
    Testing::KvavFrame frame;
    frame.kind = key ? Kav::kKindKey : Kav::kKindPredicted;
    frame.sequence = sequence;
    frame.payload = Testing::RandomBytes(100, sequence);
    return frame;
}

/// A key frame whose signature record holds kSignatureSize bytes, and a predicted frame that inherits it.
Bytes KeyAndInheriting(uint32_t sequence)
{
    Testing::KvavFrame key = Video(sequence, true);
    Bytes record = Testing::Hex("9C 01 02 03");
    Append(record, Bytes{uint8_t(kSignatureSize), uint8_t(kSignatureSize >> 8), 0, 1});
    Append(record, Testing::RandomBytes(kSignatureSize, sequence));
    key.Record(record);
    Testing::KvavFrame inheriting = Video(sequence + 1, false);
    inheriting.subKind = 1;
    return Testing::Join({key.Build(), inheriting.Build()});
}

TEST(KVAVStreamOutOfMemory, FramesWhoseRecordsCannotBeCopiedGoOnWithoutThem)
{
    CKVAVStream analyzer;
    CLogicData buffer;
    CollectingSink sink;
    const Bytes first = KeyAndInheriting(1);
    buffer.InputData(first.data(), uint32_t(first.size()));
    g_failingSize = kSignatureSize;
    EXPECT_NO_THROW(analyzer.ParseData(&buffer, &sink));
    g_failingSize = 0;
    ASSERT_EQ(sink.frames.size(), 2u);
    for (const Delivered& d : sink.frames) {
        ASSERT_TRUE(d.hasExt);
        EXPECT_EQ(Get(d.ext.signatureData), nullptr);
        EXPECT_EQ(Get(d.ext.signatureDataLength), 0u);
        EXPECT_EQ(d.body.size(), 100u);
    }

    // With memory back, the same analyzer copies and hands them on again.
    const Bytes second = KeyAndInheriting(3);
    buffer.InputData(second.data(), uint32_t(second.size()));
    analyzer.ParseData(&buffer, &sink);
    ASSERT_EQ(sink.frames.size(), 4u);
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_NE(Get(sink.frames[i].ext.signatureData), nullptr) << i;
        EXPECT_EQ(Get(sink.frames[i].ext.signatureDataLength), kSignatureSize) << i;
    }
}

} // namespace
} // namespace Korvel::Sievra
