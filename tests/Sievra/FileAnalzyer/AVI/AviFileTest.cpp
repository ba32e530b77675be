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
// (the file holds none), and every frame has the payload that parsing delivered.
TEST(AVIFile, FramesReadBackAsParsedWithTheirAdtsHeaders)
{
    const std::string path =
        T::MakeMedia("avi", T::PatternInput(2) + " " + T::ToneInput(2, 44100) + " -c:v mpeg4 -g 10 -c:a aac -b:a 64k");
    CAVIFile analyzer;
    Sink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
    size_t audio = 0;
    for (const Indexed& e : sink.entries)
        audio += e.frameType == kFrameAudio;
    EXPECT_EQ(audio, T::Probe(path, "packet=size", "-select_streams a").size());
    EXPECT_EQ(sink.entries.size() - audio, T::Probe(path, "packet=size", "-select_streams v").size());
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
}

} // namespace
} // namespace Korvel::Sievra
