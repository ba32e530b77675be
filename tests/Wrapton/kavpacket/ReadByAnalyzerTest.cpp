// What the KAV writer writes, the parsing library's KVAV analyzer reads back, frame for frame.
#include "Sievra/Sievra.h"
#include "Wrapton/Wrapton.h"
#include "common/Scan.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace Korvel {
namespace {

using namespace Sievra;

// What the reader must give back for one input frame, kept in the order of the WT_InputFrame
// calls.
struct Written {
    Bytes payload;
    uint32_t frameType;
    uint32_t sequence;
};

// Gathers the writer's output in the Bytes passed as user, which therefore has to outlive the
// writer.
int Collect(Wrapton::WTOutputInfo* output, void* user)
{
    Append(*static_cast<Bytes*>(user), {output->data, output->length});
    return 0;
}

TEST(KavReadByAnalyzer, GivesBackTheFramesWrittenInEachVariant)
{
    // The expected hour further down is in UTC, so the zone is fixed before any time is converted.
    setenv("TZ", "UTC", 1);
    tzset();
    // An access unit delimiter opens every picture, which lets the stream be cut by a byte search,
    // and without B frames the pictures come in display order.
    const Bytes stream = Testing::ReadFile(
        Testing::MakeMedia("h264", Testing::PatternInput(1) + "-c:v libx264 -bf 0 -g 10 -x264-params aud=1"));
    const Bytes delimiter = Testing::Hex("00 00 00 01 09");
    std::vector<size_t> starts;
    for (size_t at = FindBytes(stream, delimiter); at != kNotFound; at = FindBytes(stream, delimiter, at + 1))
        starts.push_back(at);
    // The end of the stream closes the last picture, so N delimiters give N + 1 bounds and N
    // pictures.
    starts.push_back(stream.size());

    // Each variant with another data check (CRC-32, word XOR, word sum), which the reader verifies.
    struct Case {
        uint32_t packageType;
        uint32_t streamType;
        uint8_t checkMethod;
    };
    for (const Case c : {Case{Wrapton::kPackageKav, QZ_STREAM_KVAV, 2}, Case{Wrapton::kPackageQbav, QZ_STREAM_QBAV, 1},
                         Case{Wrapton::kPackageZrav, QZ_STREAM_ZRAV, 0}}) {
        SCOPED_TRACE(c.packageType);
        Bytes output;
        const Wrapton::WTCreateParam create = {.size = sizeof create, .user = &output, .output = Collect};
        Wrapton::WTHandle writer = Wrapton::WT_CreateHandle(c.packageType, &create);
        Wrapton::WTHeaderInfo header{};
        header.size = sizeof header;
        // The header numbers the checks one higher than the reader does: CRC-32 is 2 there and 3
        // here.
        header.checkType = uint8_t(c.checkMethod + 1);
        ASSERT_EQ(Wrapton::WT_CreateHeader(writer, &header), 0u);
        std::vector<Written> written;
        const Bytes sound(320, 0xD5);
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            const Bytes picture(stream.begin() + starts[i], stream.begin() + starts[i + 1]);
            Wrapton::WTFrameInfo frame{};
            frame.size = sizeof frame;
            frame.data = picture.data();
            frame.length = uint32_t(picture.size());
            frame.frameType = 1;
            // 65 after the start code is an IDR slice. The pattern leaves out the leading zero, so
            // it matches start codes of three and of four bytes.
            frame.subType = FindBytes(picture, Testing::Hex("00 00 01 65")) != kNotFound ? 0 : 1;
            frame.encodeType = 2;
            frame.width = 176;
            frame.height = 144;
            frame.frameRate = 25;
            // 25 pictures share each second: pictures 0 to 24 carry 1614834367, which is 05:06:07
            // UTC, and picture 25 the next second.
            frame.time = 1614834367 + uint32_t(i / 25);
            frame.sequence = uint32_t(100 + i);
            ASSERT_EQ(Wrapton::WT_InputFrame(writer, &frame), 0u);
            written.push_back({picture, 1, frame.sequence});
            Wrapton::WTFrameInfo audio{};
            audio.size = sizeof audio;
            audio.data = sound.data();
            audio.length = uint32_t(sound.size());
            audio.frameType = 2;
            audio.encodeType = 14;
            audio.samplesPerSec = 8000;
            audio.bitsPerSample = 16;
            audio.channels = 1;
            audio.time = frame.time;
            ASSERT_EQ(Wrapton::WT_InputFrame(writer, &audio), 0u);
            // No sequence is set for the sound, yet it is expected to count from 1 by itself,
            // apart from the pictures' 100, 101 and so on.
            written.push_back({sound, 2, uint32_t(i + 1)});
        }
        Wrapton::WT_DestroyHandle(writer);

        QZHandle parser = QZ_CreateSievra(1 << 20);
        ASSERT_NE(parser, QZHandle{});
        QZ_ParseData(parser, output.data(), uint32_t(output.size()));
        std::vector<QZ_FRAME_INFO> frames;
        std::vector<Bytes> bodies;
        // Takes frames until the parser returns nonzero. The bodies are copied because they are
        // compared only after QZ_Destroy, when the body pointers can no longer be relied on.
        auto drain = [&] {
            for (QZ_FRAME_INFO frame{}; QZ_GetOneFrame(parser, &frame) == 0; frame = {}) {
                frames.push_back(frame);
                bodies.emplace_back(frame.body, frame.body + frame.bodyLength);
            }
        };
        drain();
        // The flush makes the parser give up what it still holds at the end of the input, and the
        // second drain collects it.
        QZ_FlushBuffer(parser);
        drain();
        QZ_Destroy(parser);

        // Has to stop the test on a mismatch, since the loop indexes written and bodies by the
        // frames' count.
        ASSERT_EQ(frames.size(), written.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            const QZ_FRAME_INFO& frame = frames[i];
            EXPECT_EQ(uint32_t{frame.valid}, 0u) << i;
            EXPECT_EQ(uint32_t{frame.streamType}, c.streamType) << i;
            EXPECT_EQ(uint32_t{frame.frameType}, written[i].frameType) << i;
            EXPECT_EQ(uint32_t{frame.frameSeq}, written[i].sequence) << i;
            EXPECT_EQ(bodies[i], written[i].payload) << i;
            const QZ_TIME time = frame.time;
            EXPECT_EQ(time.year, 2021u);
            EXPECT_EQ(time.hour, 5u);
            // Here i counts pictures and sounds together, two for each picture, so the second
            // changes every 50 frames: frame 49 is still at 7, frame 50 at 8.
            EXPECT_EQ(time.second, 7u + i / 50) << i;
            if (written[i].frameType == 1) {
                EXPECT_EQ(uint32_t{frame.width}, 176u) << i;
                EXPECT_EQ(uint32_t{frame.height}, 144u) << i;
            } else {
                EXPECT_EQ(uint32_t{frame.samplesPerSec}, 8000u) << i;
            }
        }
    }
}

} // namespace
} // namespace Korvel
