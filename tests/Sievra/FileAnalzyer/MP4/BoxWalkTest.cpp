// The movie reader finds every box by walking its parent's children: bytes that spell a box type inside another
// box's payload, boxes in an unusual order and the special box sizes do not mislead it.
#include "FileAnalzyer/MP4/MoovBox.h"

#include "support/ChunkBuilder.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Korvel::Sievra {
namespace {

using namespace Korvel::Testing;

Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes out;
    for (uint32_t word : words)
        out.insert(out.end(), {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)});
    return out;
}

Bytes Zeros(size_t size)
{
    return Bytes(size, 0);
}

/// A box with a 64-bit size.
Bytes WideBox(std::string_view tag, std::initializer_list<ByteView> body)
{
    const Bytes content = Join(body);
    return MakeBox(tag, {content}, BoxSize::Wide(16 + content.size()));
}

Bytes Mvhd(uint32_t timeScale, uint32_t nextTrackId = 2)
{
    // times, time scale, duration, rate, volume, reserved, matrix, pre_defined, next track ID
    return MakeFullBox(
        "mvhd", 0, 0,
        {Words({0, 0, timeScale, 0, 0x10000}), Hex("0100"), Zeros(10), Zeros(36), Zeros(24), Words({nextTrackId})});
}

Bytes Tkhd()
{
    const Bytes identity = Words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});
    return MakeFullBox("tkhd", 0, 3, {Words({0, 0, 1, 0, 0}), Zeros(8), Zeros(8), identity, Words({0, 0})});
}

Bytes Mdhd(uint32_t timeScale)
{
    return MakeFullBox("mdhd", 0, 0, {Words({0, 0, timeScale, 3 * 512}), Hex("55C40000")});
}

Bytes Hdlr(std::string_view handler)
{
    return MakeFullBox("hdlr", 0, 0, {Zeros(4), AsBytes(handler), Zeros(12), Hex("00")});
}

// One SPS and one PPS; the configuration the reader makes of it is kConfig.
const char* const kAvcC = "01"       // configurationVersion
                          "640016"   // AVCProfileIndication, profile_compatibility, AVCLevelIndication
                          "FF"       // reserved, lengthSizeMinusOne 3
                          "E1"       // reserved, numOfSequenceParameterSets 1
                          "0004"     // sequenceParameterSetLength
                          "67640016" // sequenceParameterSetNALUnit
                          "01"       // numOfPictureParameterSets
                          "0002"     // pictureParameterSetLength
                          "68EE";    // pictureParameterSetNALUnit
const char* const kConfig = "00 00 00 01 67 64 00 16 00 00 00 01 68 EE";

Bytes AvcC()
{
    return MakeBox("avcC", {Hex(kAvcC)});
}

Bytes Avc1(std::initializer_list<ByteView> boxes)
{
    // reserved, data_reference_index, pre_defined and reserved, width 176, height 144, then the rest of the
    // fields: resolutions, reserved, frame count, compressor name, depth, pre_defined
    const Bytes fields = Join({Zeros(6), Hex("0001"), Zeros(16), Hex("00B0 0090"), Zeros(50)});
    const Bytes children = Join(boxes);
    return MakeBox("avc1", {fields, children});
}

Bytes Stsd(ByteView entry)
{
    return MakeFullBox("stsd", 0, 0, {Words({1}), entry});
}

// Three pictures of 40 ms in one chunk at 1000: sizes 100, 150 and 50.
Bytes Stts()
{
    return MakeFullBox("stts", 0, 0, {Words({1, 3, 512})});
}
Bytes Stsc()
{
    return MakeFullBox("stsc", 0, 0, {Words({1, 1, 3, 1})});
}
Bytes StszBody()
{
    return Join({Hex("00000000"), Words({0, 3, 100, 150, 50})});
}
Bytes Stsz()
{
    return MakeBox("stsz", {StszBody()});
}
Bytes Stss()
{
    return MakeFullBox("stss", 0, 0, {Words({1, 1})});
}
Bytes Stco(BoxSize size = BoxSize::Counted())
{
    return MakeBox("stco", {Hex("00000000"), Words({1, 1000})}, size);
}

const char* const kThreePictures = "1000+100@0 1100+150@40 1250+50@80 ";

/// "offset+size@ms" of every frame in decode-time order.
std::string Frames(CMoovBox& movie)
{
    std::string seen;
    FileIndexInfo frame{};
    while (movie.GetNextFrameByTime(&frame) == 0)
        seen += std::to_string(frame.index.framePosition) + "+" + std::to_string(frame.frame.bodyLength) + "@" +
                std::to_string(frame.frame.timestamp) + " ";
    return seen;
}

std::string Config(CMoovBox& movie)
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (movie.GetCodecInfo(0, &data, &length) != 0)
        return "none";
    return ToHex({data, length});
}

Bytes Stbl()
{
    return MakeBox("stbl", {Stsd(Avc1({AvcC()})), Stts(), Stsc(), Stsz(), Stss(), Stco()});
}

Bytes Trak(ByteView stbl)
{
    return MakeBox("trak", {Tkhd(), MakeBox("mdia", {Mdhd(12800), Hdlr("vide"), MakeBox("minf", {stbl})})});
}

struct Case {
    const char* name;
    std::function<Bytes()> moov;
    const char* frames;
    const char* config = kConfig;
    int32_t init = 0; ///< what Init answers
};

const Case kCases[] = {
    {"WellFormed",
     [] {
         return MakeBox("moov", {Mvhd(1000), Trak(Stbl())});
     },
     kThreePictures},
    {"TypesInsidePayloads",
     [] {
         // A free box that holds a movie header admitting no track, a user data box that holds a track of
         // another time scale, and a sample entry box that holds another SPS: each is another box's payload.
         const Bytes fakeTrak = MakeBox("trak", {MakeBox("mdia", {Mdhd(1), Hdlr("vide")})});
         const Bytes fakeAvcC = MakeBox("avcC", {Hex("01640016 FF E1 0002 6711 01 0001 68")});
         const Bytes stbl = MakeBox("stbl", {Stsd(Avc1({MakeBox("uuid", {Zeros(16), fakeAvcC}), AvcC()})), Stts(),
                                             Stsc(), Stsz(), Stss(), Stco()});
         return MakeBox("moov",
                        {MakeBox("free", {Mvhd(1000, 1)}), Mvhd(1000), MakeBox("udta", {fakeTrak}), Trak(stbl)});
     },
     kThreePictures},
    {"Reordered",
     [] {
         const Bytes stbl = MakeBox("stbl", {Stco(), Stss(), Stsz(), Stsc(), Stts(), Stsd(Avc1({AvcC()}))});
         const Bytes trak =
             MakeBox("trak", {MakeBox("mdia", {MakeBox("minf", {stbl}), Hdlr("vide"), Mdhd(12800)}), Tkhd()});
         return MakeBox("moov", {trak, Mvhd(1000)});
     },
     kThreePictures},
    {"SizeZeroRunsToTheEndOfTheParent",
     [] {
         const Bytes stbl =
             MakeBox("stbl", {Stsd(Avc1({AvcC()})), Stts(), Stsc(), Stsz(), Stss(), Stco(BoxSize::Given(0))});
         const Bytes trak = MakeBox(
             "trak",
             {Tkhd(), MakeBox("mdia", {Mdhd(12800), Hdlr("vide"), MakeBox("minf", {stbl})}, BoxSize::Given(0))});
         return MakeBox("moov", {Mvhd(1000), trak});
     },
     kThreePictures},
    {"SixtyFourBitSizes",
     [] {
         const Bytes stbl =
             WideBox("stbl", {Stsd(Avc1({AvcC()})), Stts(), Stsc(), WideBox("stsz", {StszBody()}), Stss(), Stco()});
         const Bytes trak =
             MakeBox("trak", {Tkhd(), WideBox("mdia", {Mdhd(12800), Hdlr("vide"), MakeBox("minf", {stbl})})});
         return MakeBox("moov", {Mvhd(1000), trak});
     },
     kThreePictures},
    {"TableSizePastItsParentIsCutThere",
     [] {
         // The chunk offsets' size reaches 16 bytes past the end of the sample table: what the table holds is read.
         const Bytes stbl =
             MakeBox("stbl", {Stsd(Avc1({AvcC()})), Stts(), Stsc(), Stsz(), Stss(), Stco(BoxSize::Given(20 + 16))});
         return MakeBox("moov", {Mvhd(1000), Trak(stbl), MakeBox("udta", {Zeros(16)})});
     },
     kThreePictures},
    {"TrackSizePastTheMovie",
     [] {
         Bytes trak = Trak(Stbl());
         StoreU32BE(trak.data(), uint32_t(trak.size() + 100));
         return MakeBox("moov", {Mvhd(1000), trak});
     },
     "", "none"},
    {"MovieHeaderPastTheMovie",
     [] {
         // The movie header comes last and runs past the movie: the track before it is whole.
         Bytes mvhd = Mvhd(1000);
         StoreU32BE(mvhd.data(), uint32_t(mvhd.size() + 100));
         return MakeBox("moov", {Trak(Stbl()), mvhd});
     },
     kThreePictures},
    {"OnlyATrackHeader",
     [] {
         // The movie ends in the header of its only track.
         Bytes trak = Trak(Stbl());
         StoreU32BE(trak.data(), uint32_t(trak.size()));
         trak.resize(8);
         return MakeBox("moov", {Mvhd(1000), trak});
     },
     "", "none", 6},
    {"Truncated",
     [] {
         // The movie box ends in its chunk offsets.
         Bytes moov = MakeBox("moov", {Mvhd(1000), Trak(Stbl())});
         moov.resize(moov.size() - 6);
         return moov;
     },
     "", "none"},
};

class BoxWalk : public testing::TestWithParam<Case> {};

TEST_P(BoxWalk, FindsEveryBoxByItsParentsChildren)
{
    const Bytes moov = GetParam().moov();
    CMoovBox movie;
    ASSERT_EQ(movie.Init(moov.data(), uint32_t(moov.size())), GetParam().init);
    EXPECT_EQ(Frames(movie), GetParam().frames);
    const std::string config = GetParam().config;
    EXPECT_EQ(Config(movie), config == "none" ? config : ToHex(Hex(config)));
}

INSTANTIATE_TEST_SUITE_P(Malformations, BoxWalk, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Korvel::Sievra
