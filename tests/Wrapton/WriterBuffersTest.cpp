// The FLV and Matroska writers take the buffers they assemble output in from the create record's allocate and
// release, as the stream writers do, and give each back with the size it was taken with.
#include "StreamCapture.h"
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <map>

namespace Korvel::Wrapton::Testing {
namespace {

/// A caller's allocator that keeps a ledger of what is out; the callbacks carry no user pointer.
struct Ledger {
    std::map<const void*, uint32_t> live;
    size_t taken = 0;
    bool refuse = false;
};
Ledger* g_ledger = nullptr;

void* Take(uint32_t size)
{
    if (g_ledger->refuse)
        return nullptr;
    void* data = ::operator new(size);
    g_ledger->live[data] = size;
    ++g_ledger->taken;
    return data;
}

void Give(void* data, uint32_t size)
{
    const auto found = g_ledger->live.find(data);
    ASSERT_NE(found, g_ledger->live.end()) << "given back, but not taken";
    EXPECT_EQ(found->second, size);
    g_ledger->live.erase(found);
    ::operator delete(data);
}

/// The file as the positioned pieces make it.
struct Placed {
    Bytes file;
    size_t at = 0;

    static int OnOutput(WTOutputInfo* output, void* user)
    {
        auto& self = *static_cast<Placed*>(user);
        self.at = output->offsetType == 0 ? size_t(output->offset) : self.at;
        if (self.file.size() < self.at + output->length)
            self.file.resize(self.at + output->length);
        std::copy_n(output->data, output->length, self.file.begin() + ptrdiff_t(self.at));
        self.at += output->length;
        return 0;
    }
};

struct Written {
    Placed out;
    uint32_t header = 0, firstFrame = 0, tail = 0;
};

Written Write(uint32_t packageType, const Interleaved& input, Ledger& ledger)
{
    g_ledger = &ledger;
    Written written;
    WTCreateParam create{};
    create.size = sizeof create;
    create.user = &written.out;
    create.allocate = Take;
    create.release = Give;
    create.output = Placed::OnOutput;
    WTHandle writer = WT_CreateHandle(packageType, &create);
    EXPECT_NE(writer, nullptr);
    WTHeaderInfo header{};
    header.size = sizeof header;
    written.header = WT_CreateHeader(writer, &header);
    for (size_t i = 0; i < input.frames.size(); ++i) {
        const uint32_t result = WT_InputFrame(writer, &input.frames[i]);
        if (i == 0)
            written.firstFrame = result;
    }
    written.tail = WT_CreateTailer(writer, nullptr);
    WT_DestroyHandle(writer);
    g_ledger = nullptr;
    return written;
}

TEST(WriterBuffers, FlvMatroskaAndTsAssembleTheirOutputInTheCallersBuffers)
{
    const Clip video = VideoClip(VideoCodec::H264, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2, 44100, 1);
    const Interleaved input = Interleave(video, 2, &audio, 26, 44100, 1024);
    const std::vector<std::string> pictures = PictureChecksums(video.path);
    for (const auto& [packageType, extension] : {std::pair{kPackageFlvFile, "flv"}, std::pair{kPackageFlvStream, "flv"},
                                                 std::pair{kPackageMkv, "mkv"}, std::pair{kPackageTs, "ts"}}) {
        SCOPED_TRACE(packageType);
        Ledger ledger;
        const Written written = Write(packageType, input, ledger);
        EXPECT_EQ(written.header, 0u);
        EXPECT_EQ(written.tail, 0u);
        EXPECT_GT(ledger.taken, 0u);
        EXPECT_TRUE(ledger.live.empty()) << ledger.live.size() << " buffers not given back";
        EXPECT_EQ(PictureChecksums(TempFile(std::string("buffers.") + extension, written.out.file)), pictures);
    }
}

TEST(WriterBuffers, AnAllocatorWithNothingToGiveMeansOutOfMemoryAndNoOutput)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    const Interleaved input = Interleave(video, 2, nullptr, 0, 44100, 1024);
    Ledger ledger;
    ledger.refuse = true;
    const Written flv = Write(kPackageFlvFile, input, ledger);
    // Without sound the pictures wait for it until the tail, which finds no buffer to write them in.
    EXPECT_EQ(flv.firstFrame, uint32_t(WT_OK));
    EXPECT_EQ(flv.tail, uint32_t(WT_BAD_ARGUMENT));
    EXPECT_TRUE(flv.out.file.empty());
    const Written mkv = Write(kPackageMkv, input, ledger);
    EXPECT_EQ(mkv.header, uint32_t(WT_BAD_ARGUMENT)) << "the head could not be written";
    EXPECT_TRUE(mkv.out.file.empty());
}

} // namespace
} // namespace Korvel::Wrapton::Testing
