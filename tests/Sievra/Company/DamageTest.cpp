/*
 * Feeds damaged and random input to the analyzers that CParserCreator makes for the stream types
 * in one table. The first test puts a type's sync bytes in front of broken header fields and feeds
 * the result in several piece sizes; the second measures how much a parse of pure garbage leaves
 * in the buffer. Both walk the same table, so a new row puts a format under both tests.
 */
#include "ParserMethod/ParserCreator.h"

#include "CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

struct Case {
    uint32_t streamType;
    Bytes sync; ///< What opens a frame; the bytes behind it are what the damage plays with.
};

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {QZ_STREAM_SANLI, Testing::Hex("00 0D 53 54")},
        {QZ_STREAM_DVR, Testing::Hex("10 00 09 02")},
        {QZ_STREAM_LVFF, Testing::Copy(AsBytes("00dc"))},
        {QZ_STREAM_HUANGHE, Testing::Hex("00 00 01 0B")},
        {QZ_STREAM_PU8000, Testing::Hex("01 00 00 00 01 00 00 00")},
        {QZ_STREAM_TDWY, Testing::Hex("00 00 00 02")},
        {QZ_STREAM_LANGCHI, Testing::Hex("00 00 01 B3")},
        {QZ_STREAM_HENGYI, Testing::Hex("00 00 01 C7 01")},
        {QZ_STREAM_ZWSJ, Testing::Copy(AsBytes("JVS!"))},
        {QZ_STREAM_MDVRX, Testing::Copy(AsBytes("01dc"))},
        {QZ_STREAM_DALI, Testing::Hex("55 AA AA 55")},
        {QZ_STREAM_H3C, Testing::Hex("57 13 00 00")},
        {QZ_STREAM_KAER, Testing::Hex("00 00 00 00 00 00 00 00 00 02")},
    };
    return cases;
}

/// Sync codes followed by lengths of 0 and 0xFFFFFFFF in every place a header might keep one, between random
/// bytes, cut off anywhere.
Bytes DamagedStream(const Case& c, uint32_t seed)
{
    Bytes out;
    for (uint32_t i = 0; i < 200; ++i) {
        Bytes fields = Testing::RandomBytes(40 + i % 50, seed + i);
        const uint8_t fill = i % 2 ? 0xFF : 0x00;
        // The highest index written is 27 and fields holds at least 40 bytes, so the writes stay
        // inside it. With i = 5 the fill is 0xFF and lands on 1, 7, 13, 19 and 25.
        for (size_t at = i % 4; at < 28; at += 4 + i % 3)
            fields[at] = fill;
        out = Join({out, c.sync, fields});
    }
    // The last random run is 40 + 199 % 50 = 89 bytes long, so a cut of at most 36 bytes ends the
    // stream inside it.
    out.resize(out.size() - seed % 37);
    return out;
}

TEST(RecorderDamageTest, DamagedLengthsAndCutInputNeitherHangNorReadOutside)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.streamType);
        for (uint32_t seed : {1u, 2u, 3u}) {
            const Bytes stream = DamagedStream(c, seed);
            for (size_t piece : {size_t(0), size_t(5), size_t(4096)}) {
                std::unique_ptr<IStreamAnalzyer> analyzer(CParserCreator::CreateStreamAnalyzer(c.streamType));
                ASSERT_TRUE(analyzer);
                EXPECT_EQ(analyzer->GetStreamType(), c.streamType);
                // A length believed from a damaged field would show here as a frame larger than
                // everything fed in.
                for (const Delivered& d : RunAnalyzer(*analyzer, stream, piece))
                    EXPECT_LE(d.whole.size(), stream.size());
            }
        }
    }
}

TEST(RecorderDamageTest, GarbageKeepsOnlyAShortTail)
{
    const Bytes garbage = Testing::RandomBytes(50000, 11);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.streamType);
        std::unique_ptr<IStreamAnalzyer> analyzer(CParserCreator::CreateStreamAnalyzer(c.streamType));
        CLogicData buffer;
        CollectingSink sink;
        // Buffer and analyzer live through all four rounds, so leftovers would add up: 200000
        // bytes go in and fewer than 16 may stay.
        for (int round = 0; round < 4; ++round) {
            buffer.InputData(garbage.data(), uint32_t(garbage.size()));
            analyzer->ParseData(&buffer, &sink);
        }
        buffer.InputData(garbage.data(), 0);
        const uint8_t* kept = nullptr;
        uint32_t length = 0;
        buffer.GetRetained(&kept, &length);
        EXPECT_LT(length, 16u);
    }
}

} // namespace
} // namespace Korvel::Sievra
