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
};

class IndexSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        const FrameInfo f = *frame;
        frames.push_back({index->index, f.frameType, Bytes(f.body, f.body + f.bodyLength)});
        return 0;
    }
    int OnFileInfo(FileInfo* info) override
    {
        summary = *info;
        return 0;
    }
    std::vector<Indexed> frames;
    FileInfo summary{};
};

/// Every indexed frame, fetched again, gives the payload that was announced.
inline void ExpectFetchesMatch(IFileAnalzyer& analyzer, const std::vector<Indexed>& frames)
{
    for (const Indexed& announced : frames) {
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
