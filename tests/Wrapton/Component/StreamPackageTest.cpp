// The stream packaging component: every chunk of an input reaches GetData, and ffmpeg reads the joined output.
#include "Component/StreamPackage.h"
#include "Wrapton/Wrapton.h"
#include "support/Clips.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

using namespace Testing;

Component::TComPtr<IWrapton> CreateStream(const std::string& name)
{
    initWraptonComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<IWrapton::IFactory>("Wrapton");
    EXPECT_NE(factory, nullptr);
    return Component::makeComponentObject(factory ? factory->create(name) : nullptr);
}

/// Feeds the clip's pictures and joins everything GetData gives after each.
Bytes Package(IWrapton& package, const Clip& clip)
{
    Bytes joined;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        AttrMap picture{{"frametype", 86},
                        {"framesubtype", clip.frames[i].key ? 1 : 2},
                        {"encodetype", 2},
                        {"width", kClipWidth},
                        {"height", kClipHeight},
                        {"rate", kClipFrameRate},
                        {"timestamp", int64_t(i * 40)}};
        EXPECT_TRUE(package.InputData(clip.frames[i].data.data(), uint32_t(clip.frames[i].data.size()), picture));
        TSharedPtr<IWraptonData> data;
        while (package.GetData(data))
            joined.insert(joined.end(), data->getBuffer(), data->getBuffer() + data->getLen());
        EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoBackup));
    }
    return joined;
}

TEST(StreamPackage, TheJoinedOutputOfEachStreamDecodesToThePictures)
{
    const Clip clip = VideoClip(VideoCodec::H264);
    const std::vector<std::string> pictures = PictureChecksums(clip.path);
    for (const char* name : {"ts", "PS", "flv"}) {
        SCOPED_TRACE(name);
        auto package = CreateStream(name);
        const Bytes joined = Package(*package, clip);
        const std::string path = TempFile(std::string("stream.") + name, joined);
        // No tail: the last picture may be missing.
        const auto decoded = PictureChecksums(path);
        ASSERT_GE(decoded.size() + 1, pictures.size());
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), pictures.begin()));
    }
}

TEST(StreamPackage, AnEncryptKeyHidesTheWholePayloadOfKavFrames)
{
    const Clip clip = VideoClip(VideoCodec::H264);
    const Bytes& payload = clip.frames.at(0).data;
    ASSERT_GT(payload.size(), 200u);
    const Bytes tail(payload.end() - 64, payload.end());
    auto written = [&](bool encrypt) {
        auto package = CreateStream("kav");
        const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        if (encrypt) {
            EXPECT_TRUE(package->SetParamData("encrypt", key, sizeof key));
        }
        AttrMap picture{{"frametype", 86},     {"framesubtype", 1},     {"encodetype", 2},
                        {"width", kClipWidth}, {"height", kClipHeight}, {"rate", kClipFrameRate}};
        EXPECT_TRUE(package->InputData(payload.data(), uint32_t(payload.size()), picture));
        Bytes joined;
        TSharedPtr<IWraptonData> data;
        while (package->GetData(data))
            joined.insert(joined.end(), data->getBuffer(), data->getBuffer() + data->getLen());
        return joined;
    };
    const auto contains = [](const Bytes& haystack, const Bytes& needle) {
        return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
    };
    const Bytes plain = written(false), hidden = written(true);
    EXPECT_TRUE(contains(plain, tail));
    ASSERT_FALSE(hidden.empty());
    // The end of the payload lies past any partial region: only a whole-payload region hides it.
    EXPECT_FALSE(contains(hidden, tail));
}

TEST(StreamPackage, FailingCallsGiveTheirCodes)
{
    AttrMap frame{{"frametype", 86}};
    const uint8_t byte = 0;
    TSharedPtr<IWraptonData> data;
    auto unknown = CreateStream("Ts");
    EXPECT_FALSE(unknown->InputData(&byte, 1, frame));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoWriter));
    EXPECT_FALSE(unknown->SetParam("rtp_ssrc", 1));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoWriter));

    auto ts = CreateStream("ts");
    EXPECT_FALSE(ts->GetData(data));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoBackup));
    EXPECT_TRUE(ts->SetParam("unknown", 1));
    Memory::CPacket invalid;
    EXPECT_FALSE(ts->InputData(&byte, 1, frame, invalid));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoWriter));
    EXPECT_FALSE(ts->GetPacketCapacity(0, nullptr, nullptr));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtBadArgument));
    EXPECT_FALSE(ts->rev_func23());
    EXPECT_EQ(Component::getLastError(), Component::kNotProvided);
}

} // namespace
} // namespace Korvel::Wrapton
