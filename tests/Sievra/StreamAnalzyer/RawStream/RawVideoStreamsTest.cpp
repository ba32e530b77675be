#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"

#include "../../Packed.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

struct Cut {
    Bytes data;
    uint32_t subType, encodeType, streamType, width, height, frameRate, valid;
    uint64_t position;
};

class Frames : public IFrameCallBack {
public:
    void OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        EXPECT_EQ(Get(frame->body), Get(frame->frameData));
        EXPECT_EQ(Get(frame->frameSeq), cuts.size() + 1);
        uint64_t position = 0;
        buffer->GetFramePos(nullptr, &position);
        cuts.push_back({T::Copy({frame->frameData, frame->frameDataLength}), frame->subType, frame->encodeType,
                        frame->streamType, frame->width, frame->height, frame->frameRate, frame->valid, position});
    }

    CLogicData* buffer = nullptr;
    std::vector<Cut> cuts;
};

/// Without the zeros before its first start code and after its last byte: ffprobe gives the first zero of a
/// four-byte start code to the H.265 frame before it, where the cut keeps the start code whole.
ByteView WithoutZeros(ByteView bytes)
{
    while (!bytes.empty() && bytes.front() == 0 && bytes.size() > 3 && bytes[1] == 0 && bytes[2] == 0)
        bytes = bytes.subspan(1);
    while (!bytes.empty() && bytes.back() == 0)
        bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

std::vector<Cut> Feed(IStreamAnalzyer& analyzer, ByteView stream, size_t blockSize)
{
    CLogicData buffer;
    Frames frames;
    frames.buffer = &buffer;
    for (const Bytes& block : T::Pieces(stream, blockSize)) {
        EXPECT_EQ(buffer.InputData(block.data(), uint32_t(block.size())), kBufferOk);
        analyzer.ParseData(&buffer, &frames);
    }
    EXPECT_EQ(analyzer.Flush(&buffer, &frames), 0u);
    return frames.cuts;
}

TEST(RawVideoStreams, CutFfmpegStreamsWhereFfprobeDoesAtAnyBlockSize)
{
    struct Case {
        const char* name;
        T::VideoCodec codec;
        std::string options;
        std::function<std::unique_ptr<IStreamAnalzyer>()> make;
        uint32_t encodeType, streamType;
    };
    const Case cases[] = {
        {"H.265", T::VideoCodec::H265, "", [] { return std::make_unique<CRawH265Stream>(); }, kEncodeH265,
         QZ_STREAM_H265},
        {"H.265, four slices", T::VideoCodec::H265, "-x265-params slices=4",
         [] { return std::make_unique<CRawH265Stream>(); }, kEncodeH265, QZ_STREAM_H265},
        {"MPEG-2", T::VideoCodec::Mpeg2, "", [] { return std::make_unique<CRawMPEG2Stream>(); }, kEncodeMpeg2,
         QZ_STREAM_MPEG2},
        {"MPEG-2, still scene with tiny pictures", T::VideoCodec::Mpeg2,
         "-vf negate=negate_alpha=0,geq=lum=128:cb=128:cr=128", [] { return std::make_unique<CRawMPEG2Stream>(); },
         kEncodeMpeg2, QZ_STREAM_MPEG2},
    };
    for (const Case& c : cases) {
        const T::Clip clip = T::VideoClip(c.codec, 1, c.options);
        const Bytes whole = clip.Whole();
        for (size_t blockSize : {size_t(1), size_t(3), size_t(4096), whole.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
            const auto analyzer = c.make();
            const std::vector<Cut> cuts = Feed(*analyzer, whole, blockSize);
            ASSERT_EQ(cuts.size(), clip.frames.size());
            Bytes joined;
            for (size_t i = 0; i < cuts.size(); ++i) {
                EXPECT_TRUE(std::ranges::equal(WithoutZeros(cuts[i].data), WithoutZeros(clip.frames[i].data))) << i;
                EXPECT_EQ(IsKeySubType(cuts[i].subType), clip.frames[i].key) << i;
                EXPECT_EQ(cuts[i].encodeType, c.encodeType);
                EXPECT_EQ(cuts[i].streamType, c.streamType);
                EXPECT_EQ(cuts[i].width, T::kClipWidth) << i;
                EXPECT_EQ(cuts[i].height, T::kClipHeight) << i;
                EXPECT_EQ(cuts[i].frameRate, T::kClipFrameRate) << i;
                EXPECT_EQ(cuts[i].valid, 0u) << i;
                EXPECT_EQ(cuts[i].position, joined.size()) << i;
                if (c.codec == T::VideoCodec::Mpeg2) {
                    EXPECT_EQ(cuts[i].data, clip.frames[i].data) << i;
                }
                joined.insert(joined.end(), cuts[i].data.begin(), cuts[i].data.end());
            }
            EXPECT_EQ(joined, whole);
        }
    }
}

TEST(RawVideoStreams, DamagedStreamsFinish)
{
    for (T::VideoCodec codec : {T::VideoCodec::H265, T::VideoCodec::Mpeg2}) {
        const Bytes whole = T::VideoClip(codec, 0.4).Whole();
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            const Bytes damaged = T::Damaged(whole, seed);
            CRawH265Stream h265;
            CRawMPEG2Stream mpeg2;
            Feed(h265, damaged, 700 + seed);
            Feed(mpeg2, damaged, 700 + seed);
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
