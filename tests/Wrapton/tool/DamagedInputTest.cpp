// Codec headers from damaged streams: the parsers finish, stay inside their input and give bounded results.
#include "support/Ffmpeg.h"
#include "support/Input.h"
#include "tool/AudioTool.h"
#include "tool/HvcConvert.h"
#include "tool/Mpeg4VolParser.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton {
namespace {

// Each damaged buffer goes through every parser, whatever codec it came from; the type code
// reaches only GetAspectRatio and split_audio_frame. The header parsers' results are not compared
// with anything, so for them the test is that the calls return. The length-prefix conversion and
// the audio split also have their results bounded.
TEST(DamagedInput, LeavesEveryParserInsideItsInput)
{
    const std::vector<std::pair<uint32_t, std::string>> sources = {
        {2, Testing::MakeMedia("h264", Testing::PatternInput(0.2) + "-c:v libx264 -pix_fmt yuv422p")},
        {12, Testing::MakeMedia("hevc", Testing::PatternInput(0.2) + "-c:v libx265 -x265-params log-level=error")},
        {1, Testing::MakeMedia("m4v", Testing::PatternInput(0.2) + "-f m4v -c:v mpeg4")},
        {26, Testing::MakeMedia("aac", Testing::ToneInput(0.2, 48000) + "-c:a aac")},
        {31, Testing::MakeMedia("mp2", Testing::ToneInput(0.2, 48000) + "-c:a mp2")},
    };
    for (const auto& [encodeType, path] : sources) {
        const Bytes clean = Testing::ReadFile(path);
        // The minimum keeps first() within a file shorter than 4096 bytes. The cap keeps the 5 x
        // 300 damaged buffers cheap to parse.
        const ByteView head = ByteView(clean).first(std::min<size_t>(clean.size(), 4096));
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            const Bytes damaged = Testing::Damaged(head, seed);
            const uint32_t size = uint32_t(damaged.size());
            SPSInfo info{};
            AspectRatio aspect;
            CAvutil().GetAspectRatio(encodeType, damaged.data(), size, &aspect);
            CAvcConvert().FindAndParseSPS(damaged.data(), size, &info);
            CHvcConvert().FindAndParseSPS(damaged.data(), size, &info);
            CMPEG4ESParser().Mpeg4ESParser(damaged.data(), size, &info);
            HvcDecoderConfig config{};
            CH265ESParser::GetHvcDecoderConfig(damaged.data(), size, &config);

            const uint32_t needed = CAvcConvert::NeededSize(damaged.data(), size);
            // At least one byte is allocated, so that a buffer with nothing to convert still gets
            // a real output pointer and must report 0.
            Bytes out(std::max<uint32_t>(needed, 1));
            ASSERT_EQ(CHvcConvert::ConvertToLengthPrefixed(damaged.data(), size, out.data(), uint32_t(out.size())),
                      int32_t(needed))
                << seed;
            // Replacing a 3-byte start code with a 4-byte length adds one byte for every three at
            // worst: 4096 bytes may grow to 4096 + 1365 + 4 = 5465.
            ASSERT_LE(needed, size + size / 3 + 4) << "one 4-byte length for each start code of 3 bytes or more";

            ByteView rest(damaged);
            for (int steps = 0; !rest.empty(); ++steps) {
                ASSERT_LT(steps, 100000);
                // Declared afresh for each step, so a call that finds no frame leaves the pointer
                // null and the range check below is skipped.
                const uint8_t* start = nullptr;
                uint32_t length = 0;
                const int32_t consumed =
                    split_audio_frame(rest.data(), int32_t(rest.size()), encodeType, &start, &length);
                // Progress of at least one byte ends the walk, and the upper bound must hold
                // before subspan() cuts that much off.
                ASSERT_GT(consumed, 0);
                ASSERT_LE(size_t(consumed), rest.size());
                if (start) {
                    ASSERT_LE(start + length, rest.data() + consumed);
                }
                rest = rest.subspan(size_t(consumed));
            }
        }
    }
}

} // namespace
} // namespace Korvel::Wrapton
