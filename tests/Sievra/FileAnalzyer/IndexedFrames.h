// Indexing a whole file and fetching each indexed frame again.
#pragma once

#include "StreamAnalyzer.h"
#include "Tools/FileManipulate.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace Korvel::Sievra::Testing {

struct Indexed {
    uint64_t number;
    uint32_t frameType;
    Bytes body;
    uint32_t wholeLength;
    FrameInfo record; ///< Its pointers are not to be followed.
    uint64_t framePosition;
};

class IndexSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        const FrameInfo f = *frame;
        frames.push_back({index->index, f.frameType, Bytes(f.body, f.body + f.bodyLength), f.frameDataLength, f,
                          index->framePosition});
        return 0;
    }
    int OnFileInfo(FileInfo* info) override
    {
        ++summaries;
        summary = *info;
        return 0;
    }
    std::vector<Indexed> frames;
    FileInfo summary{};
    uint32_t summaries = 0;
};

/// Every indexed frame, fetched again, gives the payload that was announced. A program-stream video frame may come
/// with an empty whole frame; with `emptyRefused` such a frame is refused instead.
inline void ExpectFetchesMatch(IFileAnalzyer& analyzer, const std::vector<Indexed>& frames, bool emptyRefused = false)
{
    for (const Indexed& announced : frames) {
        if (emptyRefused && announced.frameType == kFrameVideo && announced.wholeLength == 0) {
            IndexInfo index{};
            index.index = announced.number;
            FrameInfo frame{};
            ExtKVAVIFrameInfo ext{};
            EXPECT_EQ(analyzer.GetFrameByIndex(&index, &frame, &ext), uint32_t(QZ_BAD_PARAMETER));
            continue;
        }
        IndexInfo index{};
        index.index = announced.number;
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        ASSERT_EQ(analyzer.GetFrameByIndex(&index, &frame, &ext), 0u) << announced.number;
        const FrameInfo f = frame;
        EXPECT_EQ(f.bodyLength, announced.body.size()) << announced.number;
        EXPECT_EQ(Bytes(f.body, f.body + f.bodyLength), announced.body) << announced.number;
    }
}

/// Indexes the file on a thread of its own, as the file thread does, while this one fetches every frame announced so
/// far; each fetch must give the announced payload. Returns the number of fetches made during the parse.
inline size_t ExpectFetchesDuringParse(IFileAnalzyer& analyzer, const std::string& path)
{
    class LockedSink : public IIndexCallBack {
    public:
        int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
        {
            const FrameInfo f = *frame;
            std::lock_guard lock(mutex);
            frames.push_back({index->index, f.frameType, Bytes(f.body, f.body + f.bodyLength), f.frameDataLength, f,
                              index->framePosition});
            return 0;
        }
        int OnFileInfo(FileInfo*) override { return 0; }
        std::mutex mutex;
        std::vector<Indexed> frames;
    } sink;
    std::atomic<bool> done{false};
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    std::thread parse([&] {
        analyzer.ParseFile(file.Get(), &sink);
        done = true;
    });
    size_t fetched = 0;
    for (size_t next = 0; !done || next == 0;) {
        Indexed announced;
        {
            std::lock_guard lock(sink.mutex);
            if (next >= sink.frames.size()) {
                if (done)
                    break;
                std::this_thread::yield();
                continue;
            }
            announced = sink.frames[next++];
        }
        IndexInfo index{};
        index.index = announced.number;
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        EXPECT_EQ(analyzer.GetFrameByIndex(&index, &frame, &ext), 0u);
        const FrameInfo f = frame;
        EXPECT_EQ(Bytes(f.body, f.body + f.bodyLength), announced.body) << announced.number;
        fetched += !done;
    }
    parse.join();
    return fetched;
}

} // namespace Korvel::Sievra::Testing
