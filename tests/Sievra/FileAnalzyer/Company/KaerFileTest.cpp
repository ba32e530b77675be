#include "FileAnalzyer/Company/KaerFile.h"

#include "../../Packed.h"
#include "support/Clips.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

const Bytes kStartCode = {0, 0, 0, 1};

Bytes KaerBlock(uint16_t frameNumber, uint8_t kind, ByteView payload)
{
    Bytes out(12);
    out[0] = uint8_t(frameNumber);
    out[1] = uint8_t(frameNumber >> 8);
    out[9] = kind;
    out[10] = uint8_t(payload.size());
    out[11] = uint8_t(payload.size() >> 8);
    Append(out, payload);
    return out;
}

struct Indexed {
    uint32_t number, frameType;
    Bytes body;
};

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        entries.push_back({uint32_t(index->index), frame->frameType,
                           frame->body ? T::Copy(ByteView(frame->body, frame->bodyLength)) : Bytes()});
        return 0;
    }
    int OnFileInfo(FileInfo*) override { return 0; }
    std::vector<Indexed> entries;
};

// A picture stored in two blocks (the second continuing behind a start code of its own) and a sound block read
// back by index with the payload joined from the blocks, behind the blocks as stored. Each file holds one frame:
// the stream analyzer dates only a stream's first frame to its offset in the file.
TEST(KaerFile, FramesReadBackJoinedFromTheirBlocks)
{
    const T::Clip clip = T::VideoClip(T::VideoCodec::H264, 1);
    const ByteView picture = clip.frames[0].data;
    const size_t half = picture.size() / 2;
    const Bytes sound = T::RandomBytes(160, 3);
    struct Case {
        Bytes file;
        uint32_t frameType;
        Bytes payload;
    };
    const Case cases[] = {
        {T::Join({KaerBlock(0, 0x02, picture.first(half)),
                  KaerBlock(0, 0x82, T::Join({kStartCode, picture.subspan(half)}))}),
         kFrameVideo, T::Copy(picture)},
        {KaerBlock(0, 'P', T::Join({kStartCode, sound})), kFrameAudio, sound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameType);
        CKaerFile analyzer;
        Sink sink;
        CQZSmartPtr handle = CreateFileManipulate(
            T::TempFile("clip.kaer", T::Join({AsBytes(std::string_view("KAER")), c.file})).c_str(), 0, 0);
        ASSERT_EQ(analyzer.ParseFile(handle.Get(), &sink), 0u);
        ASSERT_EQ(sink.entries.size(), 1u);
        EXPECT_EQ(sink.entries[0].frameType, c.frameType);
        EXPECT_EQ(sink.entries[0].body, c.payload);
        IndexInfo entry{};
        FrameInfo frame{};
        ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u);
        EXPECT_EQ(T::Copy(ByteView(frame.body, frame.bodyLength)), c.payload);
        EXPECT_EQ(T::Copy(ByteView(frame.frameData, frame.frameDataLength)), c.file);
    }
}

} // namespace
} // namespace Korvel::Sievra
