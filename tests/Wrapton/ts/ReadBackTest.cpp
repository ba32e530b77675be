#include "Sievra/Sievra.h"
#include "Wrapton/Wrapton.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton {
namespace {

using namespace Testing;

int Keep(WTOutputInfo* output, void* user)
{
    Bytes& bytes = *static_cast<Bytes*>(user);
    bytes.insert(bytes.end(), output->data, output->data + output->length);
    return 0;
}

/// A clip's pictures written by the writer of `packageType`.
Bytes Write(uint32_t packageType, const Clip& clip)
{
    Bytes out;
    const WTCreateParam create = {.size = sizeof(WTCreateParam), .user = &out, .output = Keep};
    WTHandle writer = WT_CreateHandle(packageType, &create);
    EXPECT_NE(writer, nullptr);
    EXPECT_EQ(WT_CreateHeader(writer, nullptr), WT_OK);
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const WTFrameInfo frame = {.size = sizeof(WTFrameInfo),
                                   .data = clip.frames[i].data.data(),
                                   .length = uint32_t(clip.frames[i].data.size()),
                                   .frameType = 1,
                                   .subType = clip.frames[i].key ? 0u : 1u,
                                   .encodeType = 2,
                                   .timestamp = uint32_t(40 * i + 40),
                                   .width = kClipWidth,
                                   .height = kClipHeight,
                                   .frameRate = kClipFrameRate,
                                   .sequence = uint32_t(i + 1)};
        EXPECT_EQ(WT_InputFrame(writer, &frame), WT_OK) << i;
    }
    EXPECT_EQ(WT_CreateTailer(writer, nullptr), WT_OK);
    WT_DestroyHandle(writer);
    return out;
}

/// The video payloads that the parsing library reads from `stream` of `streamType`, fed in small blocks.
std::vector<Bytes> ReadVideo(uint32_t streamType, ByteView stream)
{
    std::vector<Bytes> video;
    const Sievra::QZHandle parser = Sievra::QZ_CreateSievraEx(streamType, 1 << 20);
    auto drain = [&] {
        Sievra::QZ_FRAME_INFO frame{};
        while (Sievra::QZ_GetOneFrame(parser, &frame) == 0)
            if (frame.frameType == 1)
                video.emplace_back(frame.body, frame.body + frame.bodyLength);
    };
    for (const Bytes& block : Pieces(stream, 4096)) {
        Sievra::QZ_ParseData(parser, block.data(), uint32_t(block.size()));
        drain();
    }
    Sievra::QZ_FlushBuffer(parser);
    drain();
    Sievra::QZ_Destroy(parser);
    return video;
}

TEST(ReadBack, TheLibrarysOwnReadersGiveBackTheWrittenPictures)
{
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    for (const auto& [packageType, streamType] :
         {std::pair{kPackageTs, Sievra::QZ_STREAM_TS}, std::pair{kPackagePs, Sievra::QZ_STREAM_PS}}) {
        const std::vector<Bytes> video = ReadVideo(streamType, Write(packageType, clip));
        ASSERT_EQ(video.size(), clip.frames.size()) << packageType;
        for (size_t i = 0; i < video.size(); ++i) {
            // The writers may put an access unit delimiter in front; the picture follows it unchanged.
            const Bytes& picture = clip.frames[i].data;
            ASSERT_GE(video[i].size(), picture.size()) << packageType << " frame " << i;
            EXPECT_TRUE(std::equal(picture.begin(), picture.end(), video[i].end() - ptrdiff_t(picture.size())))
                << packageType << " frame " << i;
        }
    }
}

} // namespace
} // namespace Korvel::Wrapton
