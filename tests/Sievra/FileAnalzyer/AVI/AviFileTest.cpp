#include "FileAnalzyer/AVI/AviFile.h"

#include "../../Packed.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

struct Indexed {
    uint32_t number, frameType, length;
    Bytes body;
};

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        entries.push_back({uint32_t(index->index), frame->frameType, frame->bodyLength,
                           frame->body ? T::Copy(ByteView(frame->body, frame->bodyLength)) : Bytes()});
        return 0;
    }
    int OnFileInfo(FileInfo*) override { return 0; }
    std::vector<Indexed> entries;
};

// Every ffprobe packet is indexed; by index, AAC frames come back behind the ADTS header that parsing gave them
// (the file holds none), H.264 that the file keeps behind length prefixes with start codes, and every frame has the
// payload that parsing delivered.
TEST(AVIFile, FramesReadBackAsParsed)
{
    const std::string mp4 = T::MakeMedia("mp4", T::PatternInput(2) + " -c:v libx264 -g 25 -f mp4");
    const std::string paths[] = {
        T::MakeMedia("avi", T::PatternInput(2) + " " + T::ToneInput(2, 44100) + " -c:v mpeg4 -g 10 -c:a aac -b:a 64k"),
        T::MakeMedia("avi", "-i " + T::Quoted(mp4) + " -c copy -f avi"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CAVIFile analyzer;
        Sink sink;
        CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
        ASSERT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
        size_t audio = 0;
        for (const Indexed& e : sink.entries)
            audio += e.frameType == kFrameAudio;
        EXPECT_EQ(audio, T::Probe(path, "packet=size", "-select_streams a").size());
        EXPECT_EQ(sink.entries.size() - audio, T::Probe(path, "packet=size", "-select_streams v").size());
        ASSERT_FALSE(sink.entries.empty());
        for (const Indexed& e : sink.entries) {
            IndexInfo entry{};
            FrameInfo frame{};
            entry.index = e.number;
            ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u) << e.number;
            const Bytes body = T::Copy(ByteView(frame.body, frame.bodyLength));
            EXPECT_EQ(body, e.body) << e.number;
            if (e.frameType == kFrameAudio) {
                EXPECT_EQ(T::ToHex(ByteView(body).first(2)), "FF F1");
                EXPECT_EQ((uint32_t(body[3] & 3) << 11) | uint32_t(body[4]) << 3 | body[5] >> 5, e.length);
            }
        }
        if (&path == &paths[1]) {
            // The first picture carries the parameter sets of the stream format's record.
            ASSERT_GE(sink.entries[0].body.size(), 5u);
            EXPECT_EQ(T::ToHex(ByteView(sink.entries[0].body).first(5)), "00 00 00 01 67");
            Bytes stream;
            for (const Indexed& e : sink.entries)
                stream.insert(stream.end(), e.body.begin(), e.body.end());
            EXPECT_EQ(T::PictureChecksums(T::TempFile("avi-copy.h264", stream), "-f h264"), T::PictureChecksums(mp4));
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
