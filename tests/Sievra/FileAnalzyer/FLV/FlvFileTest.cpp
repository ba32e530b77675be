/*
 * Runs the FLV analyzer over files made by ffmpeg and over damaged copies of them. A sink copies
 * each frame while parsing delivers it, so that later requests by index can be compared with what
 * was first handed out. The intact file is held against ffprobe's packets and, with its video
 * frames joined, against the decoded pictures. The damaged files go through the same parsing and
 * requests with no result expected, so returning at all is what counts.
 */
#include "FileAnalzyer/FLV/FlvFile.h"

#include "../../Packed.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

struct Indexed {
    uint32_t number, frameType, subType, length, timestamp;
    Bytes data;
};

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        // The bytes are copied during the callback, so the comparison later does not depend on
        // what becomes of the analyzer's buffer. A null pointer gives empty bytes.
        entries.push_back({uint32_t(index->index), frame->frameType, frame->subType, frame->frameDataLength,
                           frame->timestamp,
                           frame->frameData ? T::Copy(ByteView(frame->frameData, frame->frameDataLength)) : Bytes()});
        return 0;
    }
    int OnFileInfo(FileInfo*) override { return 0; }
    std::vector<Indexed> entries;
};

uint32_t Parse(CFLVFile& analyzer, const std::string& path, Sink& sink)
{
    // This handle goes out of scope on return, while the tests still ask for frames by index
    // afterwards.
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    return analyzer.ParseFile(file.Get(), &sink);
}

// One frame per ffprobe packet with its key flag and time; by index each frame comes back as parsing gave it:
// H.264 in start-code form with the parameter sets in front of key frames, AAC behind an ADTS header.
TEST(FLVFile, FramesMatchFfprobeAndReadBackAsParsed)
{
    // Without B pictures (-bf 0) a video frame is either key or predicted, which the sub type
    // check below relies on.
    const std::string path = T::MakeMedia("flv", T::PatternInput(2) + " " + T::ToneInput(2, 44100) +
                                                     " -c:v libx264 -g 10 -bf 0 -c:a aac -b:a 64k");
    CFLVFile analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, path, sink), 0u);
    uint32_t percent = 0;
    analyzer.GetProcess(&percent);
    EXPECT_EQ(percent, 100u);
    std::vector<Indexed> video, audio;
    for (const Indexed& e : sink.entries)
        (e.frameType == kFrameVideo ? video : audio).push_back(e);
    for (const char* kind : {"v", "a"}) {
        SCOPED_TRACE(kind);
        const bool isVideo = kind[0] == 'v';
        const auto rows = T::Probe(path, "packet=size,flags,dts_time", std::string("-select_streams ") + kind);
        const std::vector<Indexed>& ours = isVideo ? video : audio;
        ASSERT_EQ(ours.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            // Seconds become milliseconds, 0.023 to 23. Rounding matters, as the product may fall
            // just short of the whole number.
            EXPECT_EQ(ours[i].timestamp, uint32_t(std::lround(std::stod(rows[i].at("dts_time")) * 1000))) << i;
            // Audio is longer than its packet by the 7 bytes of an ADTS header: a packet of 180
            // bytes comes as 187.
            if (isVideo)
                EXPECT_EQ(ours[i].subType, rows[i].at("flags")[0] == 'K' ? 0u : 1u) << i;
            else
                EXPECT_EQ(ours[i].length, std::stoul(rows[i].at("size")) + 7) << i;
        }
    }
    for (const Indexed& e : sink.entries) {
        IndexInfo entry{};
        FrameInfo frame{};
        entry.index = e.number;
        ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u) << e.number;
        EXPECT_EQ(T::Copy(ByteView(frame.frameData, frame.frameDataLength)), e.data) << e.number;
    }
    Bytes joined;
    for (const Indexed& e : video)
        Append(joined, e.data);
    EXPECT_EQ(T::PictureChecksums(T::TempFile("flv.h264", joined), "-f h264"), T::PictureChecksums(path));
}

TEST(FLVFile, CutAndDamagedFilesEndInBoundedTime)
{
    const std::string path =
        T::MakeMedia("flv", T::PatternInput(1) + " " + T::ToneInput(1, 44100) + " -c:v libx264 -g 10 -c:a aac");
    const Bytes whole = T::ReadFile(path);
    std::vector<Bytes> inputs;
    // The 9 bytes are the FLV header alone; the last cut ends inside the 4-byte size that closes
    // the final tag.
    for (const size_t cut : {size_t(9), size_t(200), whole.size() / 2, whole.size() - 3})
        inputs.push_back(T::Copy(ByteView(whole).first(cut)));
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        Bytes damaged = whole;
        const Bytes noise = T::RandomBytes(damaged.size() / 40, seed);
        // One byte in 40 is replaced, starting at 13, 26 or 39 by seed, so the three copies are
        // hit at different places.
        for (size_t i = 0; i < noise.size(); ++i)
            damaged[(i * 40 + seed * 13) % damaged.size()] = noise[i];
        inputs.push_back(damaged);
    }
    for (const Bytes& input : inputs) {
        CFLVFile analyzer;
        Sink sink;
        Parse(analyzer, T::TempFile("bad.flv", input), sink);
        for (const Indexed& e : sink.entries) {
            IndexInfo entry{};
            FrameInfo frame{};
            entry.index = e.number;
            analyzer.GetFrameByIndex(&entry, &frame, nullptr);
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
