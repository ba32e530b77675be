// Feeding a stream analyzer in blocks and keeping copies of the frames it delivers.
#pragma once

#include "StreamAnalyzer.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra::Testing {

// One delivered frame, held by value: the byte ranges are copied, so it stays usable after the
// input block and the analyzer's own storage are gone. The member order matters, because OnFrame
// fills it by position.
struct Got {
    uint32_t frameType;
    uint32_t subType;
    uint32_t encodeType;
    uint32_t streamType;
    uint32_t timestamp;
    uint32_t frameSeq;
    uint32_t valid;
    uint32_t frameRate;
    uint32_t width;
    uint32_t height;
    uint32_t samplesPerSec;
    uint32_t channels;
    uint32_t bitsPerSec;
    uint8_t totalChannels;
    uint8_t currentChannel;
    uint16_t programNumber;
    QZ_TIME time;
    Bytes body;
    Bytes whole;
    uint64_t position;
};

class Collect : public IFrameCallBack {
public:
    // Called by the analyzer during ParseData and Flush. The position is asked of the buffer here,
    // while the frame is being delivered, and stays 0 if no buffer was set.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        const FrameInfo f = *frame;
        uint64_t position = 0;
        if (buffer)
            buffer->GetFramePos(&position, nullptr);
        // The values must follow the order of the fields in Got. Many neighbours share the type
        // uint32_t, so a swapped pair would compile and just give wrong results.
        got.push_back({f.frameType,
                       f.subType,
                       f.encodeType,
                       f.streamType,
                       f.timestamp,
                       f.frameSeq,
                       f.valid,
                       f.frameRate,
                       f.width,
                       f.height,
                       f.samplesPerSec,
                       f.channels,
                       f.bitsPerSec,
                       f.totalChannels,
                       f.currentChannel,
                       f.programNumber,
                       f.time,
                       Bytes(f.body, f.body + f.bodyLength),
                       f.frameData ? Bytes(f.frameData, f.frameData + f.frameDataLength) : Bytes(),
                       position});
        return 0;
    }

    // Returns copies in the order of delivery, leaving the collected list as it was.
    std::vector<Got> Of(uint32_t frameType) const
    {
        std::vector<Got> out;
        for (const Got& g : got)
            if (g.frameType == frameType)
                out.push_back(g);
        return out;
    }

    // Borrowed, and set before the first block is parsed if positions are wanted.
    CLogicData* buffer = nullptr;
    std::vector<Got> got;
};

/// Feeds `stream` in blocks of `blockSize`, each in its own allocation and freed after its call, then flushes.
inline Collect Feed(IStreamAnalzyer& analyzer, ByteView stream, size_t blockSize, bool flush = true)
{
    CLogicData buffer;
    Collect frames;
    frames.buffer = &buffer;
    for (const Bytes& block : Korvel::Testing::Pieces(stream, blockSize)) {
        buffer.InputData(block.data(), uint32_t(block.size()));
        analyzer.ParseData(&buffer, &frames);
    }
    // Without the flush, the result holds only the frames that ParseData delivered by itself.
    if (flush)
        analyzer.Flush(&buffer, &frames);
    return frames;
}

// Concatenates the bodies without separators and ignores `whole`, so the same payload gives the
// same result however it was divided into frames.
inline Bytes Joined(const std::vector<Got>& frames)
{
    Bytes out;
    for (const Got& g : frames)
        Append(out, g.body);
    return out;
}

} // namespace Korvel::Sievra::Testing
