/*
 * Runs the raw video stream analyzers over whole streams handed over in blocks of several sizes
 * and checks every frame they cut. Each block goes into a CLogicData buffer and is parsed at once;
 * the callback copies each frame into a Cut, and a final flush brings out what still waits for a
 * following start code. The cuts are then compared with ffprobe's packets, with a count of decoded
 * images or with hand-built bytes. Block sizes must not change the result, and for the ffmpeg
 * clips the joined cuts must give back the input byte for byte. Damaged streams are only run to
 * their end.
 */
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

#include "../../Packed.h"
#include "common/BitWriter.h"
#include "support/Clips.h"
#include "support/Input.h"
#include "support/StartCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

// One delivered frame, held by value so that the checks can run after the buffer and the frame
// record are gone.
struct Cut {
    Bytes data;
    uint32_t subType, encodeType, streamType, width, height, frameRate, valid;
    uint64_t position;
    uint32_t sequence, timestamp;
    std::vector<std::pair<uint32_t, uint32_t>> units; ///< The record's unit table, as offset and code length.
};

class Frames : public IFrameCallBack {
public:
    // The buffer pointer must be set before the first parse, because the stream position comes
    // from the buffer and not from the frame record.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        // In a raw stream no header stands before the payload, so body and frame must begin at the
        // same byte.
        EXPECT_EQ(Get(frame->body), Get(frame->frameData));
        uint64_t position = 0;
        buffer->GetFramePos(nullptr, &position);
        std::vector<std::pair<uint32_t, uint32_t>> units;
        const QZ_UNIT_START* table = Get(frame->units);
        // A null table gives an empty unit list, whatever the unit count says.
        for (uint32_t i = 0; table && i < Get(frame->unitCount); ++i)
            units.emplace_back(table[i].offset, table[i].codeLength);
        cuts.push_back({T::Copy({frame->frameData, frame->frameDataLength}), frame->subType, frame->encodeType,
                        frame->streamType, frame->width, frame->height, frame->frameRate, frame->valid, position,
                        frame->frameSeq, frame->timestamp, std::move(units)});
        return 0;
    }

    CLogicData* buffer = nullptr;
    std::vector<Cut> cuts;
};

/// Without the zeros before its first start code and after its last byte: ffprobe gives the first zero of a
/// four-byte start code to the H.265 frame before it, where the cut keeps the start code whole.
ByteView WithoutZeros(ByteView bytes)
{
    // Stops at a three-byte start code: 00 00 00 01 40 becomes 00 00 01 40, whose third byte is 1.
    // The size test comes before the reads of bytes 1 and 2 and keeps them in range.
    while (!bytes.empty() && bytes.front() == 0 && bytes.size() > 3 && bytes[1] == 0 && bytes[2] == 0)
        bytes = bytes.subspan(1);
    // Trailing zeros go from both sides of a comparison, so it no longer matters which frame got
    // the zero between two of them. A view of zeros alone ends up empty.
    while (!bytes.empty() && bytes.back() == 0)
        bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

// Parses after every block, so with one-byte blocks each start code arrives in pieces over several
// calls. The buffer is new for each call while the analyzer is the caller's, so a caller who wants
// sequence numbers from the start must pass a new analyzer.
std::vector<Cut> Feed(IStreamAnalzyer& analyzer, ByteView stream, size_t blockSize)
{
    CLogicData buffer;
    Frames frames;
    frames.buffer = &buffer;
    for (const Bytes& block : T::Pieces(stream, blockSize)) {
        EXPECT_EQ(buffer.InputData(block.data(), uint32_t(block.size())), kBufferOk);
        analyzer.ParseData(&buffer, &frames);
    }
    // The last frame has no start code after it to mark its end, so without the flush it would not
    // be among the cuts.
    EXPECT_EQ(analyzer.Flush(&buffer, &frames), 0u);
    return frames.cuts;
}

TEST(RawVideoStreams, CutFfmpegStreamsWhereFfprobeDoesAtAnyBlockSize)
{
    struct Case {
        const char* name;
        T::VideoCodec codec;
        std::string options;
        // A factory rather than an analyzer, so that each block size starts without the sequence
        // number and picture size left by the run before.
        std::function<std::unique_ptr<IStreamAnalzyer>()> make;
        uint32_t encodeType, streamType;
    };
    const Case cases[] = {
        {"H.265", T::VideoCodec::H265, "", [] { return std::make_unique<CRawH265Stream>(); }, kEncodeH265,
         QZ_STREAM_H265},
        {"H.265, four slices", T::VideoCodec::H265, "-x265-params slices=4",
         [] { return std::make_unique<CRawH265Stream>(); }, kEncodeH265, QZ_STREAM_H265},
        {"MPEG-2", T::VideoCodec::Mpeg2, "", [] { return std::make_unique<CRawMPEG2Stream>(); }, kEncodeMpeg2,
         QZ_STREAM_MPEG2},
        {"MPEG-2, still scene with tiny pictures", T::VideoCodec::Mpeg2,
         "-vf negate=negate_alpha=0,geq=lum=128:cb=128:cr=128", [] { return std::make_unique<CRawMPEG2Stream>(); },
         kEncodeMpeg2, QZ_STREAM_MPEG2},
    };
    for (const Case& c : cases) {
        const T::Clip clip = T::VideoClip(c.codec, 1, c.options);
        const Bytes whole = clip.Whole();
        // One byte splits every start code, three bytes split them at shifting places, and the
        // last size hands over the stream in a single block.
        for (size_t blockSize : {size_t(1), size_t(3), size_t(4096), whole.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
            const auto analyzer = c.make();
            const std::vector<Cut> cuts = Feed(*analyzer, whole, blockSize);
            // Must be an ASSERT: the loop below uses the index of a cut for the clip's frames too,
            // and would read past them if there were more cuts.
            ASSERT_EQ(cuts.size(), clip.frames.size());
            Bytes joined;
            for (size_t i = 0; i < cuts.size(); ++i) {
                EXPECT_TRUE(std::ranges::equal(WithoutZeros(cuts[i].data), WithoutZeros(clip.frames[i].data))) << i;
                EXPECT_EQ(IsKeyOrJpegSubType(cuts[i].subType), clip.frames[i].key) << i;
                EXPECT_EQ(cuts[i].encodeType, c.encodeType);
                EXPECT_EQ(cuts[i].streamType, c.streamType);
                EXPECT_EQ(cuts[i].width, T::kClipWidth) << i;
                EXPECT_EQ(cuts[i].height, T::kClipHeight) << i;
                EXPECT_EQ(cuts[i].frameRate, T::kClipFrameRate) << i;
                EXPECT_EQ(cuts[i].valid, 0u) << i;
                // The joined bytes so far are the lengths of all earlier cuts, so this holds only
                // if the frames follow each other without gap or overlap. The cut itself must
                // therefore be appended after this check.
                EXPECT_EQ(cuts[i].position, joined.size()) << i;
                EXPECT_EQ(cuts[i].sequence, i + 1) << i;
                // For MPEG-2 both sides agree on the zeros as well, so the bytes are compared
                // again without trimming.
                if (c.codec == T::VideoCodec::Mpeg2) {
                    EXPECT_EQ(cuts[i].data, clip.frames[i].data) << i;
                } else {
                    // The record's table names exactly the start codes of the frame's bytes.
                    EXPECT_EQ(cuts[i].units, T::StartCodesOf(cuts[i].data)) << i;
                }
                joined.insert(joined.end(), cuts[i].data.begin(), cuts[i].data.end());
            }
            // Catches bytes lost or given twice, including zeros that the trimmed comparison above
            // cannot see.
            EXPECT_EQ(joined, whole);
        }
    }
}

TEST(RawMJPEGStream, CutsFfmpegImagesTenASecondAtAnyBlockSize)
{
    // The raw demuxer's packets are not images, so the images are counted by decoding.
    const T::Clip clip = T::VideoClip(T::VideoCodec::Jpeg, 0.5);
    const Bytes whole = clip.Whole();
    // With -count_frames ffprobe decodes the stream and reports the number of frames as text,
    // which is why the count is compared as a string below.
    const auto stream = T::Probe(clip.path, "stream=nb_read_frames", "-count_frames");
    ASSERT_EQ(stream.size(), 1u);
    for (size_t blockSize : {size_t(1), size_t(1000), whole.size()}) {
        SCOPED_TRACE(blockSize);
        CRawMJPEGStream analyzer;
        const std::vector<Cut> cuts = Feed(analyzer, whole, blockSize);
        ASSERT_EQ(std::to_string(cuts.size()), stream[0].at("nb_read_frames"));
        Bytes joined;
        for (uint32_t i = 0; i < cuts.size(); ++i) {
            joined.insert(joined.end(), cuts[i].data.begin(), cuts[i].data.end());
            // A JPEG image ends with the marker FF D9, so the cut must come right after its second
            // byte.
            EXPECT_EQ(cuts[i].data.back(), 0xD9) << i;
            EXPECT_EQ(cuts[i].subType, uint32_t(kSubJpeg));
            EXPECT_EQ(cuts[i].encodeType, uint32_t(kEncodeMjpeg));
            EXPECT_EQ(cuts[i].streamType, 0u);
            EXPECT_EQ(cuts[i].width, T::kClipWidth);
            EXPECT_EQ(cuts[i].height, T::kClipHeight);
            // Rate and time do not come from the clip: images are numbered from 0, unlike the
            // frames of the other analyzers, and are stamped 100, 200, 300 and so on, which fits
            // ten a second.
            EXPECT_EQ(cuts[i].frameRate, 10u);
            EXPECT_EQ(cuts[i].sequence, i);
            EXPECT_EQ(cuts[i].timestamp, 100 * (i + 1));
        }
        EXPECT_EQ(joined, whole);
    }
    // Images without the JFIF segment, as older encoders write them, are images all the same.
    CRawMJPEGStream split;
    Bytes bare;
    std::vector<Bytes> bareImages;
    for (const Cut& image : Feed(split, whole, whole.size())) {
        // The next line reads bytes 4 and 5 as the length of the APP0 segment, which is right only
        // if that segment directly follows the start marker.
        ASSERT_EQ(T::Copy(Slice(ByteView(image.data), 0, 4)), T::Hex("FF D8 FF E0"));
        // Two bytes of start marker, two of segment marker, then the segment, whose length counts
        // its own two bytes. A length of 00 10 gives 4 + 16 = 20, the first byte after the
        // segment.
        const size_t app0 = 2 + 2 + (size_t(image.data[4]) << 8 | image.data[5]);
        // The start marker was skipped along with the segment, so it is put back in front of the
        // rest.
        bareImages.push_back(T::Join({T::Hex("FF D8"), T::Copy(Slice(ByteView(image.data), app0, SIZE_MAX))}));
        Append(bare, bareImages.back());
    }
    for (size_t blockSize : {size_t(1), size_t(1000), bare.size()}) {
        CRawMJPEGStream analyzer;
        const std::vector<Cut> cuts = Feed(analyzer, bare, blockSize);
        ASSERT_EQ(cuts.size(), bareImages.size()) << blockSize;
        for (size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_EQ(cuts[i].data, bareImages[i]) << i;
            EXPECT_EQ(cuts[i].width, T::kClipWidth) << i;
        }
    }
}

template <typename Fill>
Bytes BitsOf(Fill fill)
{
    // The flush must come before the copy, so that a last byte that is not full is written too.
    // The copy is needed because the view looks into a local writer.
    ByteWriter bytes;
    BitWriter bits(bytes);
    fill(bits);
    bits.Flush();
    return T::Copy(bytes.View());
}

/// An SVAC sequence header for 352 x 288 at 30 frames a second, with field pictures unless `progressive`.
Bytes SvacSequence(bool progressive)
{
    // The byte after the start code is the unit type shifted left by two, as in SvacSlice: 1C is
    // type 7. The values 21 and 17 are the size in blocks of 16, less one: 22 * 16 = 352 and 18 *
    // 16 = 288.
    return T::Join({T::Hex("00 00 00 01 1C"), BitsOf([&](BitWriter& b) {
                        b.Bits(16, 0x1111), b.UE(0), b.Bits(2, 0), b.UE(0), b.UE(0), b.UE(21), b.UE(17);
                        b.Flag(progressive), b.Bits(2, 0), b.Flag(true), b.Flag(true);
                        b.Bits(16, 0x0101), b.Bits(16, 0x0101), b.Bits(16, 0x1F1F), b.Bits(16, 0x1E1E),
                            b.Bits(9, 0x101);
                    })});
}

// The defaults describe the first slice of a progressive key picture, so SvacSlice({}) is a whole
// key frame.
struct SvacSliceFields {
    uint8_t type = 2;
    uint32_t sliceType = 2;
    // In a progressive stream, address 0 begins a new picture and another address continues the
    // current one.
    uint32_t address = 0;
    int field = 0; ///< 0 frame, 1 top, 2 bottom
    // Must agree with the sequence header sent before, since it decides whether the field bits are
    // in the slice at all.
    bool progressive = true;
};

Bytes SvacSlice(const SvacSliceFields& f)
{
    return T::Join({Bytes{0, 0, 0, 1, uint8_t(f.type << 2)}, BitsOf([&](BitWriter& b) {
                        b.UE(0), b.Bits(8, 0x11);
                        if (f.type == 2 || f.type == 4)
                            b.UE(0);
                        // A frame picture writes the single bit 0, a top field 1 0 and a bottom
                        // field 1 1. Progressive slices carry none of these bits.
                        if (!f.progressive) {
                            b.Flag(f.field != 0);
                            if (f.field)
                                b.Flag(f.field == 2);
                        }
                        // The alternating bits stand in for slice data and hold no zero byte at
                        // any bit alignment, so they cannot form a start code.
                        b.UE(f.address), b.UE(f.sliceType), b.Bits(16, 0x5555);
                    })});
}

TEST(RawSvacStream, PicturesAndFieldPairs)
{
    const Bytes sequence = SvacSequence(true);
    const Bytes fieldSequence = SvacSequence(false);
    const Bytes key = SvacSlice({});
    const Bytes predicted = SvacSlice({.type = 1, .sliceType = 0});
    const Bytes second = SvacSlice({.type = 1, .sliceType = 0, .address = 5});
    const auto field = [](int parity, uint8_t type = 1) {
        return SvacSlice({.type = type, .sliceType = type == 2 ? 2u : 0u, .field = parity, .progressive = false});
    };
    struct Case {
        const char* name;
        std::vector<Bytes> frames; ///< Joined, the input.
        std::vector<uint32_t> subTypes;
        std::vector<uint32_t> valid;
    };
    // A pair is a top field followed by a bottom field. A second top field cannot complete the
    // first, so the cut falls between them and the lone one is marked kInvalidShort. The same
    // happens to a bottom field with no top before it, and to a top field still waiting when the
    // stream is flushed.
    const Case cases[] = {
        {"sequence header, key picture, predicted pictures of two slices",
         {T::Join({sequence, key}), T::Join({predicted, second}), predicted},
         {kSubKey, kSubPredicted, kSubPredicted},
         {0, 0, 0}},
        {"a field pair is one frame",
         {T::Join({fieldSequence, field(1, 2), field(2)}), T::Join({field(1), field(2)})},
         {kSubKey, kSubPredicted},
         {0, 0}},
        {"two top fields: the first goes alone",
         {T::Join({fieldSequence, field(1, 2)}), T::Join({field(1), field(2)})},
         {kSubKey, kSubPredicted},
         {kInvalidShort, 0}},
        {"a bottom field first goes alone",
         {T::Join({fieldSequence, field(2, 2)}), T::Join({field(1), field(2)}), field(1)},
         {kSubKey, kSubPredicted, kSubPredicted},
         {kInvalidShort, 0, kInvalidShort}},
    };
    for (const Case& c : cases) {
        const Bytes input = T::Join(c.frames);
        for (size_t blockSize : {size_t(1), size_t(2), size_t(7), input.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
            CRawSvacStream analyzer;
            const std::vector<Cut> cuts = Feed(analyzer, input, blockSize);
            ASSERT_EQ(cuts.size(), c.frames.size());
            for (size_t i = 0; i < cuts.size(); ++i) {
                EXPECT_EQ(cuts[i].data, c.frames[i]) << i;
                EXPECT_EQ(cuts[i].subType, c.subTypes[i]) << i;
                EXPECT_EQ(cuts[i].valid, c.valid[i]) << i;
                // Only the first frame carries a sequence header, so the later ones show that its
                // size and rate are kept.
                EXPECT_EQ(cuts[i].width, 352u) << i;
                EXPECT_EQ(cuts[i].height, 288u) << i;
                EXPECT_EQ(cuts[i].frameRate, 30u) << i;
                EXPECT_EQ(cuts[i].sequence, i + 1) << i;
                EXPECT_EQ(cuts[i].streamType, uint32_t(QZ_STREAM_SVAC));
            }
        }
    }
}

TEST(RawMPEG2Stream, PicturesFromTheFirstByteWithoutSequenceHeaders)
{
    // A picture start code at stream offset 0 ends its frame at the next picture like any other.
    const Bytes key = T::Hex("00 00 01 00 00 08 FF F8 00 00 01 01 12 34 56");
    const Bytes predicted = T::Hex("00 00 01 00 00 10 FF F8 00 00 01 01 65 43 21");
    const Bytes input = T::Join({key, predicted, predicted});
    for (size_t blockSize : {size_t(1), size_t(5), input.size()}) {
        SCOPED_TRACE(blockSize);
        CRawMPEG2Stream analyzer;
        const std::vector<Cut> cuts = Feed(analyzer, input, blockSize);
        ASSERT_EQ(cuts.size(), 3u);
        EXPECT_EQ(cuts[0].data, key);
        EXPECT_EQ(cuts[0].subType, uint32_t(kSubKey));
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(cuts[i].data, predicted) << i;
            EXPECT_EQ(cuts[i].subType, uint32_t(kSubPredicted)) << i;
            // All three pictures are 15 bytes long, so the positions are 15 and 30.
            EXPECT_EQ(cuts[i].position, i * key.size()) << i;
        }
    }
}

// The cuts are not compared with anything; what counts is that each run returns, with the checks
// inside Feed and the callback holding. Every analyzer also gets the streams of the other formats.
TEST(RawVideoStreams, DamagedStreamsFinish)
{
    for (T::VideoCodec codec : {T::VideoCodec::H265, T::VideoCodec::Mpeg2, T::VideoCodec::Jpeg}) {
        const Bytes whole = T::VideoClip(codec, 0.4).Whole();
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            const Bytes damaged = T::Damaged(whole, seed);
            CRawH265Stream h265;
            CRawMPEG2Stream mpeg2;
            CRawSvacStream svac;
            CRawMJPEGStream mjpeg;
            // The list names its element type because pointers to four different classes give the
            // compiler no common type to deduce.
            for (IStreamAnalzyer* analyzer : std::initializer_list<IStreamAnalzyer*>{&h265, &mpeg2, &svac, &mjpeg})
                Feed(*analyzer, damaged, 700 + seed);
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
