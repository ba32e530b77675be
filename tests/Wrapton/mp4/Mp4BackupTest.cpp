// The backup of an MP4 written by the file component: a file whose writing stopped before close plays up to the
// backup once the caller has put the backup at its position and patched the media size.
#include "Mp4Output.h"

#include "Component/AttrMap.h"
#include "Component/FilePackage.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Korvel::Wrapton::Testing {
namespace {

using Component::TComPtr;

// EXPECT_NE is used because ASSERT macros return without a value and so cannot stand in a function
// that returns one. A missing factory is therefore recorded as a failure and the code goes on with
// a null component.
TComPtr<IFilePackage> CreatePackage(const std::string& name)
{
    initWraptonComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<IFilePackage::IFactory>("FilePackage");
    EXPECT_NE(factory, nullptr);
    return Component::makeComponentObject(factory ? factory->create(name) : nullptr);
}

// Feeds half of the pictures with sound, takes a backup while the file is open, and plays a copy
// completed from it. SCOPED_TRACE names the package kind in a failure, since the same checks run
// for all three.
TEST(Mp4Backup, AFileLeftOpenByTheComponentPlaysUpToItsBackup)
{
    const Clip video = VideoClip(VideoCodec::H264, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2);
    const std::vector<std::string> all = PictureChecksums(video.path);
    for (const char* name : {"mp4", "mov64", "mp4noseek"}) {
        SCOPED_TRACE(name);
        const std::string path = TempPath(std::string("open.") + name);
        auto package = CreatePackage(name);
        ASSERT_TRUE(package->open(path.c_str()));
        // The loop below takes sound frames by the picture's index, so the sound clip must have at
        // least this many frames.
        const size_t half = video.frames.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            AttrMap picture{{"frametype", 86},       {"framesubtype", video.frames[i].key ? 1 : 2},
                            {"encodetype", 2},       {"width", kClipWidth},
                            {"height", kClipHeight}, {"rate", kClipFrameRate}};
            ASSERT_TRUE(
                package->InputData(video.frames[i].data.data(), uint32_t(video.frames[i].data.size()), picture));
            AttrMap sound{{"frametype", 65},
                          {"encodetype", 33},
                          {"samplespersec", 44100},
                          {"bitspersample", 16},
                          {"channels", 1}};
            ASSERT_TRUE(package->InputData(audio.frames[i].data.data(), uint32_t(audio.frames[i].data.size()), sound));
        }
        TSharedPtr<IWraptonData> data;
        AttrMap where;
        // The backup is taken before close, so it can describe only the pictures given so far.
        ASSERT_TRUE(package->GetBackup(data, where));
        ASSERT_EQ(where["seektype"], 0);
        WTBackupInfo backup{};
        // This is a bare pointer, so data has to stay alive until CompleteWithBackup has used it.
        backup.data = data->getBuffer();
        backup.length = data->getLen();
        backup.position = uint32_t(where["seekpos"]);

        // What is on disk while the component still holds the file open is what a stopped writer leaves.
        const Bytes cut = CompleteWithBackup(ReadFile(path), backup, std::string(name) != "mp4noseek");
        const std::string completed = TempFile(std::string("completed.") + name, cut);
        EXPECT_EQ(PictureChecksums(completed), std::vector(all.begin(), all.begin() + ptrdiff_t(half)));
        EXPECT_EQ(Probe(completed, "stream=codec_name", "-select_streams a").size(), 1u);
        ASSERT_TRUE(package->close());
        // After a normal close the component's own file must show the same pictures, so taking a
        // backup midway has not disturbed the writing.
        EXPECT_EQ(PictureChecksums(path), std::vector(all.begin(), all.begin() + ptrdiff_t(half)));
    }
}

TEST(Mp4Backup, TheComponentPlacesTheBackupPast4GiB)
{
    // The writer's record carries 32 bits of the position: the component gives the whole one.
    auto package = CreatePackage("mp464");
    uint64_t end = 0;
    // Pieces go to this callback, which keeps only the furthest end among those with offsettype 0,
    // so gigabytes pass through without being stored.
    ASSERT_TRUE(package->open([&](AttrMap& where, IWraptonData& piece) {
        if (where["offsettype"] == 0)
            end = std::max(end, uint64_t(where["fileoffset"]) + piece.getLen());
        return true;
    }));
    const Clip video = VideoClip(VideoCodec::H264, 0.04);
    // A start code and the NAL header of a non-IDR slice, padded to 1 MiB. The 0x55 filler cannot
    // form another start code, so the buffer stays one unit. Nothing here decodes it.
    Bytes picture = {0, 0, 0, 1, 0x41};
    picture.resize(1 << 20, 0x55);
    AttrMap key{
        {"frametype", 86}, {"framesubtype", 1}, {"encodetype", 2}, {"width", kClipWidth}, {"height", kClipHeight}};
    ASSERT_TRUE(package->InputData(video.frames[0].data.data(), uint32_t(video.frames[0].data.size()), key));
    // Runs until the output is 16 MiB past 4 GiB, which takes about 4112 pictures of 1 MiB.
    while (end < (uint64_t(1) << 32) + (1 << 24)) {
        AttrMap predicted{
            {"frametype", 86}, {"framesubtype", 2}, {"encodetype", 2}, {"width", kClipWidth}, {"height", kClipHeight}};
        ASSERT_TRUE(package->InputData(picture.data(), uint32_t(picture.size()), predicted));
    }
    TSharedPtr<IWraptonData> data;
    AttrMap where;
    ASSERT_TRUE(package->GetBackup(data, where));
    // The backup belongs right after the last byte delivered. A position cut to 32 bits would come
    // out 4 GiB too low, at a little over 16 MiB, and fail here.
    EXPECT_EQ(uint64_t(where["seekpos"]), end);
    ASSERT_TRUE(package->close());
}

} // namespace
} // namespace Korvel::Wrapton::Testing
