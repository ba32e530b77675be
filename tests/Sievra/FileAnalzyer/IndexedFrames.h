// Indexing a whole file and fetching each indexed frame again.
#pragma once

#include "StreamAnalyzer.h"
#include "Tools/FileManipulate.h"
#include "support/Input.h"

#include <gtest/gtest.h>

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

} // namespace Korvel::Sievra::Testing
