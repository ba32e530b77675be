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
    Header ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout) override
    {
        const uint32_t length = LoadU32LE(header + 4);
        layout->headerLength = 8;
        if (length == 0xFFFFFFFE)
            return Header::kFrame;
        layout->payloadLength = length;
        layout->frameLength = FrameLength(8, length);
        return layout->frameLength ? Header::kFrame : Header::kDamage;
    }
    bool FillFrame(const uint8_t*, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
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
    // Garbage between frames, a refused frame, a split sync code, and an open-ended last frame that the end of the
    // input closes.
    const Bytes stream = Join({Testing::RandomBytes(300, 7), ToyFrame("first"), Bytes{'T', 'O'}, ToyFrame("xno"),
                               ToyFrame("second"), ToyFrame("open-ended", 0xFFFFFFFE)});
    for (size_t piece : {size_t(0), size_t(1), size_t(3), size_t(10240)}) {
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
