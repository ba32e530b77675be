/*
 * Checks the FLV analyzer against two kinds of input: files that ffmpeg encodes and ffprobe
 * describes, and streams built here byte by byte. Every stream goes through Feed in blocks of a
 * chosen size, and the collected result is then filtered by frame kind, so expectations are about
 * delivered frames and not parser state. Hand-built streams nest NAL units or codec setup in tags,
 * which follow the 13 opening bytes. Each run takes a new analyzer, because parameter sets and
 * frame numbers carry over from tag to tag.
 */
#include "StreamAnalzyer/FLVStream/FlvStream.h"

#include "../../MPEG-2/Collect.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"

#include <map>

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;
using Testing::Feed;
using Testing::Got;
using Testing::Joined;

struct FlvRecipe {
    const char* name;
    std::string video; ///< ffmpeg's video options
    std::string audio;
    std::string videoFormat; ///< the muxer that writes the video track bare; none for Sorenson H.263
    // Muxer that writes the audio track bare; the analyzer's sound bodies, joined, must equal that
    // file byte for byte.
    std::string audioFormat;
    uint32_t videoEncode;
    uint32_t audioEncode;
    uint32_t sampleRate; ///< as FLV reports it
};

// Both sources run at 44100 Hz, but the PCM row expects 44000: PCM has just the coarse rate code
// of the FLV audio tag, while AAC brings its own configuration.
const FlvRecipe kRecipes[] = {
    {"H.264 with B-frames and AAC", Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264, "-bf 2"),
     "-c:a aac -b:a 64k -ar 44100", "h264", "adts", kEncodeH264B, kEncodeAac, 44100},
    {"Sorenson H.263 and 16-bit PCM", "-c:v flv1 -g 10", "-c:a pcm_s16le -ar 44100", "", "s16le", kEncodeFlv1,
     kEncodePcm16, 44000},
};

TEST(FlvStream, FfmpegFilesGiveTheFramesFfprobeCountsAtAnyBlockSize)
{
    for (const FlvRecipe& recipe : kRecipes) {
        const std::string path =
            Korvel::Testing::MakeMedia("flv", Korvel::Testing::PatternInput(2) + Korvel::Testing::ToneInput(2, 44100) +
                                                  recipe.video + " " + recipe.audio + " -f flv");
        const Bytes whole = Korvel::Testing::ReadFile(path);
        const auto packets = Korvel::Testing::Probe(path, "packet=pts,size,flags", "-select_streams v");
        // Picture kinds by presentation time: the tag tells key frames only, B pictures come from the slices.
        std::map<std::string, uint32_t> kinds;
        // Frames are listed in presentation order and packets in file order, which differ once B
        // pictures exist, so the two lists are matched by pts and not by index.
        for (const auto& row : Korvel::Testing::Probe(path, "frame=pts,pict_type", "-select_streams v"))
            kinds[row.at("pts")] = row.at("pict_type") == "I"   ? kSubKey
                                   : row.at("pict_type") == "B" ? kSubBidirectional
                                                                : kSubPredicted;
        // Equal counts show that no two pictures share a pts; a duplicate would overwrite its map
        // entry and leave the map short.
        ASSERT_EQ(kinds.size(), packets.size());
        const Bytes audio = Korvel::Testing::ReadFile(Korvel::Testing::MakeMedia(
            recipe.audioFormat, "-i " + path + " -map 0:a -c copy -f " + recipe.audioFormat));
        // Starts empty for each recipe, is filled by the whole-file pass and then serves the 7 and
        // 10240 byte passes.
        std::vector<Got> reference;
        for (size_t blockSize : {whole.size(), size_t(7), size_t(10240)}) {
            SCOPED_TRACE(std::string(recipe.name) + ", blocks of " + std::to_string(blockSize));
            CFlvStream analyzer;
            const Testing::Collect frames = Feed(analyzer, whole, blockSize);
            const std::vector<Got> pictures = frames.Of(kFrameVideo);
            ASSERT_EQ(pictures.size(), packets.size());
            for (size_t i = 0; i < pictures.size(); ++i) {
                // The expected value is the presentation time, not the tag's own decode time, so
                // with B pictures the timestamps do not simply rise.
                EXPECT_EQ(pictures[i].timestamp, std::stoul(packets[i].at("pts"))) << i;
                EXPECT_EQ(IsKeyOrJpegSubType(pictures[i].subType), packets[i].at("flags")[0] == 'K') << i;
                EXPECT_EQ(pictures[i].subType, kinds[packets[i].at("pts")]) << i;
                EXPECT_EQ(pictures[i].encodeType, recipe.videoEncode);
                EXPECT_EQ(pictures[i].width, Korvel::Testing::kClipWidth);
                // Numbers start at 1 and count pictures alone; sounds delivered in between use
                // none up.
                EXPECT_EQ(pictures[i].frameSeq, i + 1);
                EXPECT_EQ(pictures[i].frameRate, 25u);
                EXPECT_EQ(pictures[i].streamType, uint32_t(QZ_STREAM_FLV));
            }
            const std::vector<Got> sounds = frames.Of(kFrameAudio);
            ASSERT_FALSE(sounds.empty());
            EXPECT_EQ(Joined(sounds), audio);
            EXPECT_EQ(sounds[0].samplesPerSec, recipe.sampleRate);
            EXPECT_EQ(sounds[0].encodeType, recipe.audioEncode);
            if (reference.empty()) {
                reference = pictures;
                if (recipe.videoFormat.empty())
                    continue;
                const std::string out = Korvel::Testing::TempFile("flv-video." + recipe.videoFormat, Joined(pictures));
                const std::string source = Korvel::Testing::MakeMedia(
                    recipe.videoFormat, "-i " + path + " -map 0:v -c copy -f " + recipe.videoFormat);
                // Picture checksums are compared instead of bytes, so the two bare streams may
                // differ in framing as long as they hold the same pictures.
                EXPECT_EQ(Korvel::Testing::PictureChecksums(out, "-f " + recipe.videoFormat),
                          Korvel::Testing::PictureChecksums(source, "-f " + recipe.videoFormat));
            } else {
                for (size_t i = 0; i < pictures.size(); ++i)
                    EXPECT_EQ(pictures[i].body, reference[i].body) << i;
            }
        }
    }
}

// Builds one FLV tag with its trailing size field. The timestamp stores its low 24 bits first and
// its top byte last: 0x01020304 becomes 02 03 04 01. The body must stay below 16 MiB to fit the
// 24-bit size.
Bytes Tag(uint8_t type, uint32_t timestamp, ByteView body)
{
    const uint32_t size = uint32_t(body.size());
    Bytes tag = {type,
                 uint8_t(size >> 16),
                 uint8_t(size >> 8),
                 uint8_t(size),
                 uint8_t(timestamp >> 16),
                 uint8_t(timestamp >> 8),
                 uint8_t(timestamp),
                 uint8_t(timestamp >> 24),
                 0,
                 0,
                 0};
    tag.insert(tag.end(), body.begin(), body.end());
    // The trailing size counts the 11 header bytes but not itself: a body of 302 bytes gives 313,
    // written 00 00 01 39.
    const uint32_t previous = size + 11;
    tag.insert(tag.end(),
               {uint8_t(previous >> 24), uint8_t(previous >> 16), uint8_t(previous >> 8), uint8_t(previous)});
    return tag;
}

// Builds the body of an AVC sequence header: packet type 0, then a configuration record with one
// SPS and one PPS. The ff byte announces four-byte unit lengths, which the test's units must
// match. Each set's 16-bit length has a fixed zero high byte, so a set may hold at most 255 bytes.
Bytes Record(ByteView sps, ByteView pps)
{
    return Join({Hex("1700000000"), Hex("0142c01effe1"), Hex("00"), Bytes{uint8_t(sps.size())}, sps, Hex("01"),
                 Hex("00"), Bytes{uint8_t(pps.size())}, pps});
}

TEST(FlvStream, SequenceHeadersReplaceTheParameterSetsInFrontOfKeyFrames)
{
    const Bytes sps1 = Hex("6742c01e95a0b04c"), pps1 = Hex("68ce3c80");
    const Bytes sps2 = Hex("6742c01e95a0b0aa"), pps2 = Hex("68ce3c81");
    const Bytes idr = Hex("6588840021ffe0"), slice = Hex("419a2233");
    // Three zero bytes and one size byte form the four-byte length, so a unit must stay below 256
    // bytes; the 7-byte idr gets 00000007.
    const auto units = [](ByteView nal) { return Join({Hex("000000"), Bytes{uint8_t(nal.size())}, nal}); };
    // The second record arrives between the pictures, so the last key frame must carry the new
    // sets and none of the old. ffffd8 is a signed 24-bit offset: 80 - 40 gives 40, whereas
    // reading it unsigned would give 16777256.
    const Bytes stream = Join({Hex("464c5601050000000900000000"), Tag(9, 0, Record(sps1, pps1)),
                               Tag(9, 0, Join({Hex("1701000000"), units(idr)})),
                               // composition offset of -40
                               Tag(9, 80, Join({Hex("2701ffffd8"), units(slice)})), Tag(9, 120, Record(sps2, pps2)),
                               Tag(9, 120, Join({Hex("1701000000"), units(idr)})),
                               // raw AAC: object type 2, index 4, two channels
                               Tag(8, 0, Hex("af001210")), Tag(8, 0, Join({Hex("af01"), Bytes(300, 0x21)}))});
    CFlvStream analyzer;
    const Testing::Collect frames = Feed(analyzer, stream, 5);
    const std::vector<Got> pictures = frames.Of(kFrameVideo);
    ASSERT_EQ(pictures.size(), 3u);
    const Bytes start = Hex("00000001");
    EXPECT_EQ(pictures[0].body, Join({start, sps1, start, pps1, start, idr}));
    // A picture that is not a key frame gets a start code but no parameter sets.
    EXPECT_EQ(pictures[1].body, Join({start, slice}));
    EXPECT_EQ(pictures[1].timestamp, 40u);
    EXPECT_EQ(pictures[2].body, Join({start, sps2, start, pps2, start, idr}));
    const std::vector<Got> sounds = frames.Of(kFrameAudio);
    // The AAC configuration tag yields no frame of its own; it only describes the sound that
    // follows.
    ASSERT_EQ(sounds.size(), 1u);
    // 300 payload bytes plus a 7-byte ADTS header.
    EXPECT_EQ(sounds[0].body.size(), 307u);
    EXPECT_EQ(sounds[0].samplesPerSec, 44100u);
    EXPECT_EQ(sounds[0].channels, 2u);
    // The 13-bit ADTS length spans three bytes and includes the header: 0, 38 and 3 give 0 + 304 +
    // 3 = 307.
    EXPECT_EQ(((sounds[0].body[3] & 3) << 11) | (sounds[0].body[4] << 3) | (sounds[0].body[5] >> 5), 307);
}

// Units take their start codes where they lie when a tag was gathered from several blocks, and in a copy when it
// lies in one: a length that does not fit the tag loses that tag only, whichever way it is read.
TEST(FlvStream, UnitLengthsThatDoNotFitTheTagLoseOnlyThatTag)
{
    const Bytes slice = Hex("419a2233"), other = Hex("419a4455");
    // No sequence header comes first, so units must be read with four-byte lengths even before any
    // record has been seen.
    const Bytes stream =
        Join({Hex("464c5601010000000900000000"), Tag(9, 40, Join({Hex("2701000000"), Hex("00000004"), slice})),
              // a second unit longer than what is left of the tag
              Tag(9, 80, Join({Hex("2701000000"), Hex("00000004"), slice, Hex("00000009"), slice})),
              // a unit of no bytes
              Tag(9, 120, Join({Hex("2701000000"), Hex("00000000"), slice})),
              // a length cut short by the end of the tag
              Tag(9, 160, Join({Hex("2701000000"), Hex("00000004"), slice, Hex("0000")})),
              Tag(9, 200, Join({Hex("2701000000"), Hex("00000004"), slice, Hex("00000004"), other}))});
    const Bytes start = Hex("00000001");
    // The shortest tag takes 24 bytes without its trailing size, so blocks of 3 and 20 split every
    // tag, while the single block splits none.
    for (size_t blockSize : {stream.size(), size_t(3), size_t(20)}) {
        SCOPED_TRACE(blockSize);
        CFlvStream analyzer;
        const std::vector<Got> pictures = Feed(analyzer, stream, blockSize).Of(kFrameVideo);
        // Only the tags at 40 and 200 survive. Those at 80 and 160 open with a complete unit, yet
        // it must not come out as a partial picture.
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(pictures[0].body, Join({start, slice}));
        EXPECT_EQ(pictures[0].timestamp, 40u);
        EXPECT_EQ(pictures[1].body, Join({start, slice, start, other}));
        EXPECT_EQ(pictures[1].timestamp, 200u);
    }
}

TEST(FlvStream, CutAndDamagedFilesEndCleanly)
{
    const std::string path = Korvel::Testing::MakeMedia(
        "flv", Korvel::Testing::PatternInput(1) + Korvel::Testing::ToneInput(1, 44100) +
                   Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) + " -c:a aac -f flv");
    const Bytes whole = Korvel::Testing::ReadFile(path);
    // Nothing is asserted about the frames: a run passes when Feed returns, so a failure shows as
    // a crash or a hang. The seed picks both the damage and the cut.
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        CFlvStream analyzer;
        Feed(analyzer, Korvel::Testing::Damaged(whole, seed), 997);
        CFlvStream cut;
        // Cuts run from 1/31 to 30/31 of the file, so the end is always missing. Multiplying
        // before dividing keeps the fraction from rounding to zero.
        Feed(cut, ByteView(whole).first(whole.size() * seed / 31), 4096);
    }
}

} // namespace
} // namespace Korvel::Sievra
