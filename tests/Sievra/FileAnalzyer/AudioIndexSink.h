// An index sink for the whole-audio-file readers: it checks that every frame names the reader's codec and stream
// type and keeps what a test compares, the frames and the file summaries.
#pragma once

#include "../Packed.h"
#include "StreamAnalyzer.h"

#include <gtest/gtest.h>

#include <vector>

namespace Korvel::Sievra::Testing {

struct AudioIndexed {
    uint64_t position;
    uint32_t length, sampleRate, channels, timestamp, sequence;
};

template <uint32_t kEncodeType, uint32_t kStreamType>
class AudioIndexSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        EXPECT_EQ(Get(frame->encodeType), kEncodeType);
        EXPECT_EQ(Get(frame->streamType), kStreamType);
        entries.push_back({index->framePosition, frame->frameDataLength, frame->samplesPerSec, frame->channels,
                           frame->timestamp, frame->frameSeq});
        return 0;
    }
    int OnFileInfo(FileInfo* info) override
    {
        infos.push_back(*info);
        return 0;
    }

    std::vector<AudioIndexed> entries;
    std::vector<FileInfo> infos;
};

} // namespace Korvel::Sievra::Testing
