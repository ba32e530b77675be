#include "StreamAnalzyer/Company/CompanyStream.h"

#include "../StreamAnalzyer/KVSTD/AnalyzerRun.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Testing::Join;

constexpr SyncCode kToySync = {0x544F5901}; // "TOY" 01

/// A format over the cut loop: "TOY" 01, a u32 payload length (0xFFFFFFFE: the frame runs to the next sync code),
/// then the payload. A payload that begins with 'x' is refused by the format.
class ToyStream : public CCompanyStream {
public:
    uint32_t GetStreamType() override { return 0; }

protected:
    bool IsSyncCode(uint32_t code) override { return kToySync.Matches(code); }
    std::span<const SyncCode> SyncCodes() const override { return {&kToySync, 1}; }
    uint32_t HeaderSize() const override { return 8; }
    Header ReadHeader(ByteView header, uint32_t, FrameLayout* layout) override
    {
        // The cut loop hands on the header's bytes and no more.
        EXPECT_EQ(header.size(), 8u);
        ByteReader in(header);
        in.Skip(4); // the sync code
        const uint32_t length = in.U32LE();
        if (!in.Ok())
            return Header::kDamage;
        layout->headerLength = 8;
        if (length == 0xFFFFFFFE)
            return Header::kFrame;
        layout->payloadLength = length;
        layout->frameLength = FrameLength(8, length);
        return layout->frameLength ? Header::kFrame : Header::kDamage;
    }
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        EXPECT_EQ(whole.size(), layout.frameLength);
        EXPECT_EQ(whole.data() + layout.headerLength, frame->body);
        if (layout.payloadLength && frame->body[0] == 'x')
            return false;
        frame->frameType = kFrameVideo;
        frame->frameSeq = GetNextVideoSeq();
        return true;
    }
};

Bytes ToyFrame(std::string_view payload, uint32_t declared)
{
    Bytes out = {'T', 'O', 'Y', 1};
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(declared >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes ToyFrame(std::string_view payload)
{
    return ToyFrame(payload, uint32_t(payload.size()));
}

std::vector<std::string> Payloads(const std::vector<Delivered>& frames)
{
    std::vector<std::string> out;
    for (const Delivered& d : frames)
        out.emplace_back(d.body.begin(), d.body.end());
    return out;
}

TEST(CompanyStreamTest, CutsTheSameFramesHoweverTheInputArrives)
{
    // Garbage between frames, a refused frame, a split sync code, a run of bare sync codes whose headers are
    // damage, and an open-ended last frame that the end of the input closes.
    Bytes bare;
    for (int i = 0; i < 50; ++i)
        Append(bare, Bytes{'T', 'O', 'Y', 1});
    const Bytes stream = Join({Testing::RandomBytes(300, 7), ToyFrame("first"), Bytes{'T', 'O'}, ToyFrame("xno"), bare,
                               ToyFrame("second"), ToyFrame("open-ended", 0xFFFFFFFE)});
    for (size_t piece : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(10240)}) {
        SCOPED_TRACE(piece);
        ToyStream toy;
        const std::vector<Delivered> frames = RunAnalyzer(toy, stream, piece);
        EXPECT_EQ(Payloads(frames), (std::vector<std::string>{"first", "second", "open-ended"}));
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(uint32_t{frames[i].frame.frameSeq}, i + 1);
    }
}

TEST(CompanyStreamTest, DamagedLengthsResumeAtTheNextSyncCodeAndShortFramesStayOut)
{
    // A length no buffer holds is damage; a length of 0 is an empty frame that moves on; a frame cut short by the
    // end of the input is never handed on.
    const Bytes stream =
        Join({ToyFrame("", 0xFFFFFFFF), ToyFrame("", 0x7FFFFFF8), ToyFrame(""), ToyFrame("kept"), ToyFrame("cut", 50)});
    ToyStream toy;
    EXPECT_EQ(Payloads(RunAnalyzer(toy, stream, 5)), (std::vector<std::string>{"", "kept"}));
}

TEST(CompanyStreamTest, AFrameWhoseEndNeverComesIsGivenUp)
{
    // An open-ended frame followed by more bytes than any frame holds, without a sync code, then a frame.
    const Bytes open = ToyFrame("open", 0xFFFFFFFE);
    const Bytes filler(kMaxCompanyFrame + (1 << 20), 'z');
    const Bytes after = ToyFrame("after");
    ToyStream toy;
    CLogicData buffer;
    CollectingSink sink;
    for (const ByteView piece : {ByteView(open), ByteView(filler), ByteView(after)}) {
        for (size_t at = 0; at < piece.size(); at += 1 << 20) {
            const ByteView block = piece.subspan(at, std::min<size_t>(1 << 20, piece.size() - at));
            buffer.InputData(block.data(), uint32_t(block.size()));
            toy.ParseData(&buffer, &sink);
        }
    }
    toy.Flush(&buffer, &sink);
    // The open frame is damage, not kept and handed on at the end; the frame after it arrives.
    EXPECT_EQ(Payloads(sink.frames), (std::vector<std::string>{"after"}));
}

TEST(CompanyStreamTest, KeepsOnlyTheTailASyncCodeNeeds)
{
    ToyStream toy;
    CLogicData buffer;
    CollectingSink sink;
    const Bytes garbage = Testing::RandomBytes(100000, 3);
    for (int round = 0; round < 3; ++round) {
        buffer.InputData(garbage.data(), uint32_t(garbage.size()));
        toy.ParseData(&buffer, &sink);
    }
    const uint8_t* kept = nullptr;
    uint32_t keptLength = 0;
    buffer.InputData(garbage.data(), 0);
    buffer.GetRetained(&kept, &keptLength);
    EXPECT_LE(keptLength, 3u);
}

} // namespace
} // namespace Korvel::Sievra

#include "StreamAnalzyer/Company/CrearoStream.h"
#include "StreamAnalzyer/Company/HBStreamV30.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/LanXingStream.h"
#include "StreamAnalzyer/Company/LiyuanStream.h"
#include "StreamAnalzyer/Company/PictureStream.h"
#include "StreamAnalzyer/Company/SsavStream.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "StreamAnalzyer/Company/StarStreamEx.h"

namespace Korvel::Sievra {
namespace {

/// Random bytes strewn with every format's sync codes, each followed by lengths of 0, 0xFFFFFFFF or a few bytes.
Bytes SyncCodeSoup(uint32_t seed)
{
    static const Bytes kCodes[] = {
        Testing::Hex("53 53 41 56"), Testing::Hex("46 47 47 46"),    Testing::Hex("4E 57 4A 4B"),
        Testing::Hex("6E 77 6A 6B"), Testing::Hex("23 23 23 23"),    Testing::Hex("40 40 40 40"),
        Testing::Hex("49 4D 4B 48"), Testing::Hex("34 48 4B 48"),    Testing::Hex("41 41 41 41 41 41 41 41"),
        Testing::Hex("01 00 00 00"), Testing::Hex("FF FF FF FF 01"), Testing::Hex("DB 1F 9D BF"),
        Testing::Hex("68 00 62 FF"), Testing::Hex("00 00 01 BA")};
    Bytes out;
    Bytes noise = Testing::RandomBytes(60000, seed);
    for (size_t at = 0; at < noise.size(); at += 40) {
        Bytes piece = kCodes[noise[at] % std::size(kCodes)];
        const uint32_t lengths[] = {0, 0xFFFFFFFF, noise[at + 1], 0x7FFF};
        for (int i = 0; i < 6; ++i) {
            const uint32_t length = lengths[(noise[at + 2 + i] >> 3) % 4];
            for (int b = 0; b < 4; ++b)
                piece.push_back(uint8_t(length >> (8 * b)));
        }
        piece.insert(piece.end(), noise.begin() + at, noise.begin() + at + 16);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

TEST(CompanyStreamTest, NoAnalyzerHangsOrReadsOutsideOnDamage)
{
    using Factory = std::unique_ptr<IStreamAnalzyer> (*)();
    const Factory factories[] = {
        [] { return std::unique_ptr<IStreamAnalzyer>(new CHikPrivateStream); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CHikPsStream); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CSsavStream); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CStarStream); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CStarStreamEx); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CLanXingStream); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CHBStreamV30); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CXGZTStream); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CDongYangStream); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CCrearoStream); },
        [] { return std::unique_ptr<IStreamAnalzyer>(new CLiyuanStream); },
    };
    for (uint32_t seed : {1u, 2u}) {
        const Bytes soup = SyncCodeSoup(seed);
        for (size_t i = 0; i < std::size(factories); ++i) {
            SCOPED_TRACE(i);
            for (size_t piece : {size_t(0), size_t(3), size_t(10240)}) {
                std::unique_ptr<IStreamAnalzyer> analyzer = factories[i]();
                for (const Delivered& d : RunAnalyzer(*analyzer, soup, piece))
                    EXPECT_LE(d.body.size(), soup.size());
            }
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
