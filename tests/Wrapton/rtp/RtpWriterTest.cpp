/*
 * Feeds frames of video, JPEG and sound to the RTP packager and checks the packets that come out,
 * by exact bytes and by rebuilding the media and comparing decoded pictures or sound with the
 * source. Most tests go through RtpWriter, which owns a handle whose output callback appends
 * chunks to its RtpCapture; ReadChunk then splits a chunk into an RtpView. Sequence numbers and
 * timestamps run on within one writer, so a test that expects sequence 1 or timestamp 0 needs a
 * fresh one. Depacketize, JpegPictures and StreamFramed convert between chunks, files and streams
 * for the decoders. The GStreamer tests also need gst-launch-1.0 to be runnable.
 */
#include "../StreamCapture.h"
#include "rtppacket/RtpPacket.h"
#include "support/Input.h"

#include "common/Scan.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

// Codes that go into a frame's encode type. They are separate from the RTP payload types 96 and
// 97, which the writer is given as parameters.
constexpr uint32_t kH264 = 2, kH265 = 12, kMpeg4 = 1, kJpeg = 3, kG711A = 14, kPcm16 = 16, kAac = 26;

/// One output chunk, read by the payload format's own rules.
struct RtpView {
    // The bytes in front of the length field and the RTP header; not part of the RTP packet.
    Bytes custom;
    bool extension = false;
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    // The extension words without their 4-byte header, still with the zero padding that fills the
    // last word.
    Bytes extensionData;
    Bytes payload;
};

// A chunk is custom data, an optional 2-byte length, then the RTP packet. Nothing in the chunk
// says which of the first two are there, so the caller must pass the right values, and the chunk
// must be long enough to hold a full header. The checks are EXPECTs: a wrong field is reported and
// reading goes on.
RtpView ReadChunk(ByteView chunk, size_t customLength, bool lengthField)
{
    RtpView view;
    view.custom = Copy(chunk.first(customLength));
    ByteView packet = chunk.subspan(customLength);
    if (lengthField) {
        // The length does not count its own two bytes: a 24-byte chunk without custom data must
        // say 22.
        EXPECT_EQ(LoadU16BE(packet.data()), packet.size() - 2) << "length field";
        packet = packet.subspan(2);
    }
    // The mask leaves out only the extension bit, so 0x80 and 0x90 pass, while a padding bit or a
    // CSRC count fails. Without CSRC entries the fixed header is 12 bytes.
    EXPECT_EQ(packet[0] & 0xEF, 0x80) << "version 2, no padding, no CSRC";
    view.extension = (packet[0] & 0x10) != 0;
    view.marker = (packet[1] & 0x80) != 0;
    view.payloadType = packet[1] & 0x7F;
    view.sequence = LoadU16BE(packet.data() + 2);
    view.timestamp = LoadU32BE(packet.data() + 4);
    view.ssrc = LoadU32BE(packet.data() + 8);
    size_t header = 12;
    if (view.extension) {
        EXPECT_EQ(LoadU16BE(packet.data() + 12), 0) << "profile field";
        // The count is in 32-bit words behind the 4-byte extension header. Five bytes of extension
        // are padded to 8, so the field says 2 and the payload starts at 16 + 8 = 24.
        const size_t words = LoadU16BE(packet.data() + 14);
        view.extensionData = Copy(packet.subspan(16, words * 4));
        header = 16 + words * 4;
    }
    view.payload = Copy(packet.subspan(header));
    return view;
}

/// Collects each output call as one chunk.
struct RtpCapture {
    // Owned copies, in output order, so that tests can read them after the callback has returned.
    std::vector<Bytes> chunks;
    // Static, because the library takes a plain function pointer; the capture comes back through
    // the user pointer set in RtpWriter.
    static int OnOutput(WTOutputInfo* output, void* user)
    {
        EXPECT_EQ(uint32_t{output->offsetType}, 1u);
        const uint8_t* data = output->data;
        static_cast<RtpCapture*>(user)->chunks.emplace_back(data, data + output->length);
        return 0;
    }
};

// Creates, configures and destroys one RTP handle. The handle is given the address of capture, so
// an object must stay where it was built, and a copy would destroy the same handle twice.
struct RtpWriter {
    RtpCapture capture;
    WTHandle handle = nullptr;
    // Kept after construction so that a test can copy it, change one field and set the parameters
    // again.
    WTRtpParam param{};

    // A maxPacket of 0 keeps the default limit, which the tests take to be 1000 bytes per chunk.
    explicit RtpWriter(uint32_t maxPacket = 0, ByteView custom = {}, ByteView extension = {})
    {
        WTCreateParam create{};
        create.size = sizeof create;
        create.user = &capture;
        create.output = RtpCapture::OnOutput;
        handle = WT_CreateHandle(kPackageRtp, &create);
        param.size = sizeof param;
        param.maxPacketLength = maxPacket;
        // Video and sound get different SSRCs and payload types, so a packet shows which of the
        // two streams it was assigned to.
        param.ssrc = 0x11223344;
        param.audioSsrc = 0x55667788;
        param.payloadType = 96;
        param.audioPayloadType = 97;
        param.audioSampleRate = 8000;
        param.customData = custom.data();
        param.customLength = uint32_t(custom.size());
        // An empty view may still have a non-null pointer, so it is turned into null here.
        param.extensionData = extension.empty() ? nullptr : extension.data();
        param.extensionLength = uint32_t(extension.size());
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(WT_SetParam(handle, 0, &param, sizeof param), 0u);
    }
    ~RtpWriter() { WT_DestroyHandle(handle); }
};

/// Rebuilds an Annex-B stream from the packets of RFC 6184 (H.264) or RFC 7798 (H.265) fragmentation units.
Bytes Depacketize(const std::vector<RtpView>& packets, uint32_t encodeType)
{
    // Whole units and first fragments get a start code, later fragments are appended bare, so the
    // packets must be complete and in order. Each start code comes out four bytes long, so the
    // result equals the source byte for byte only if the source used four-byte codes too.
    Bytes stream;
    const uint8_t startCode[] = {0, 0, 0, 1};
    const bool h265 = encodeType == kH265;
    for (const RtpView& packet : packets) {
        const Bytes& p = packet.payload;
        // MPEG-4 video is the elementary stream cut in pieces.
        if (encodeType == kMpeg4) {
            Append(stream, p);
            continue;
        }
        const uint8_t type = h265 ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
        // 49 and 28 are the fragmentation unit types of H.265 and H.264. With another type the
        // payload is taken as one whole unit, its own header included.
        if (type != (h265 ? 49 : 28)) {
            Append(stream, startCode);
            Append(stream, p);
            continue;
        }
        // H.265 has a 2-byte payload header before the FU header, H.264 a 1-byte indicator; the FU
        // header is the last of these bytes in both.
        const size_t headerSize = h265 ? 3 : 2;
        const uint8_t fu = p[headerSize - 1];
        // The start bit. The unit's own header is not sent with its fragments, so it is put
        // together again here, once per unit.
        if (fu & 0x80) {
            Append(stream, startCode);
            if (h265) {
                // Forbidden bit and high layer bit come from the payload header, the type from the
                // FU header: e3 and 93 give 0x81 | 0x13 << 1 = 0xa7.
                stream.push_back(uint8_t((p[0] & 0x81) | (fu & 0x3F) << 1));
                stream.push_back(p[1]);
            } else {
                // The top three bits come from the indicator, the type from the FU header: 7c and
                // 85 give 0x60 | 5 = 0x65.
                stream.push_back(uint8_t((p[0] & 0xE0) | (fu & 0x1F)));
            }
        }
        Append(stream, ByteView(p).subspan(headerSize));
    }
    return stream;
}

struct VideoCase {
    // Also the test name and the name of the temporary file, so only letters, digits and
    // underscores will do.
    const char* name;
    VideoCodec codec;
    uint32_t encodeType;
    uint32_t maxPacket;
    size_t customLength;
    size_t extensionLength;
};

// The extension lengths 5 and 8 cover both a last word that needs padding and one that is full.
constexpr VideoCase kVideoCases[] = {
    {"H264Default", VideoCodec::H264, kH264, 0, 0, 0},
    {"H264SmallWithCustomAndExtension", VideoCodec::H264, kH264, 200, 3, 5},
    {"H265Default", VideoCodec::H265, kH265, 0, 0, 0},
    {"H265SmallWithCustomAndExtension", VideoCodec::H265, kH265, 150, 4, 8},
    {"Mpeg4Small", VideoCodec::Mpeg4, kMpeg4, 300, 0, 0},
};

class RtpVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(RtpVideo, PacketsRebuildTheSourcePictures)
{
    const VideoCase& c = GetParam();
    const Clip clip = VideoClip(c.codec, 1);
    const Bytes custom(c.customLength, 0xC5);
    const Bytes extension(c.extensionLength, 0xE7);
    RtpWriter writer(c.maxPacket, custom, extension);
    // For each frame, the number of chunks after it went in. If the first frame gives 3 chunks,
    // the entry is 3 and chunk 2 must carry the marker.
    std::vector<size_t> frameEnds;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const WTFrameInfo frame =
            VideoFrame(clip.frames[i].data, clip.frames[i].key, c.encodeType, 1000 + uint32_t(i) * 40);
        ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u);
        frameEnds.push_back(writer.capture.chunks.size());
    }
    const uint32_t maxChunk = c.maxPacket ? c.maxPacket : 1000;
    // H.265 chunks carry a length field only behind custom data.
    const bool lengthField = c.encodeType != kH265 || c.customLength > 0;
    std::vector<RtpView> packets;
    size_t frame = 0;
    for (size_t i = 0; i < writer.capture.chunks.size(); ++i) {
        const Bytes& chunk = writer.capture.chunks[i];
        // The limit holds for the whole chunk, with custom data and length field counted in.
        EXPECT_LE(chunk.size(), maxChunk);
        const RtpView packet = ReadChunk(chunk, c.customLength, lengthField);
        EXPECT_EQ(packet.custom, custom);
        // Numbering starts at 1 and runs on across frames; the cast wraps it at 65536 as the
        // 16-bit field does.
        EXPECT_EQ(packet.sequence, uint16_t(i + 1));
        EXPECT_EQ(packet.ssrc, 0x11223344u);
        EXPECT_EQ(packet.payloadType, 96);
        // The first frame's time of 1000 ms becomes timestamp 0, and each step of 40 ms adds 40 *
        // 90 = 3600 ticks of the 90 kHz clock.
        EXPECT_EQ(packet.timestamp, frame * 3600) << i;
        EXPECT_EQ(packet.marker, i + 1 == frameEnds[frame]) << i;
        if (c.extensionLength) {
            Bytes padded = extension;
            // Rounds up to whole words: 5 becomes (5 + 3) / 4 * 4 = 8, while 8 stays 8.
            padded.resize((extension.size() + 3) / 4 * 4, 0);
            EXPECT_EQ(packet.extensionData, padded);
        }
        packets.push_back(packet);
        // Moves on only after the checks above, since the last packet of a frame still has that
        // frame's timestamp.
        if (i + 1 == frameEnds[frame])
            ++frame;
    }
    // No input options are passed for this file below, so the suffix is what names its format.
    const char* suffix = c.encodeType == kH264 ? ".h264" : c.encodeType == kH265 ? ".hevc" : ".m4v";
    const std::string path = TempFile(std::string(c.name) + suffix, Depacketize(packets, c.encodeType));
    // Decoded pictures are compared, not bytes, because start codes may change length on the way.
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(clip.path));
}

INSTANTIATE_TEST_SUITE_P(Formats, RtpVideo, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// An RTP header as the writer fills it for video: payload type 96, timestamp 0, SSRC 0x11223344.
Bytes VideoRtpHeader(bool marker, uint16_t sequence)
{
    // With the marker the second byte is 0x80 | 96 = 0xe0, without it 0x60. The timestamp is fixed
    // at 0, so this fits only the first frame of a writer.
    return Korvel::Testing::Join({
        Hex("80"),                                        // V 2, P, X, CC 0
        Bytes{uint8_t((marker ? 0x80 : 0) | 96)},         // M, PT 96
        Bytes{uint8_t(sequence >> 8), uint8_t(sequence)}, // sequence number
        Hex("00000000"),                                  // timestamp
        Hex("11223344"),                                  // SSRC
    });
}

/// A packet behind the two-byte length that frames it in a stream.
Bytes WithLength(ByteView packet)
{
    // The length covers the RTP header and payload: a 2-byte SPS behind 12 header bytes gives 00
    // 0e.
    return Korvel::Testing::Join({Bytes{uint8_t(packet.size() >> 8), uint8_t(packet.size())}, packet});
}

// SPS and PPS behind four-byte start codes, a 21-byte IDR unit behind a three-byte one; room for 10 payload bytes.
TEST(RtpH264, FragmentsOnlyTheUnitThatDoesNotFit)
{
    const Bytes frame = Hex("00000001 6742 00000001 68ce 000001 65 00112233445566778899 aabbccddeeff1011 1213");
    // Length field, RTP header and 10 payload bytes. The FU indicator and header take 2 of the 10,
    // so the 20 bytes behind the unit's header go as 8 + 8 + 4; with the SPS and PPS packets that
    // makes 5 chunks.
    RtpWriter writer(2 + 12 + 10);
    WTFrameInfo info = VideoFrame(frame, true, kH264, 0);
    info.subType = 2; // fragmentation does not depend on the sub type
    ASSERT_EQ(WT_InputFrame(writer.handle, &info), 0u);
    const auto& chunks = writer.capture.chunks;
    // Asserted, because the loop below uses the chunk index on the fixed array of expected
    // packets.
    ASSERT_EQ(chunks.size(), 5u);
    using Korvel::Testing::Join;
    // The unit's header 0x65 is split and not sent itself: its top three bits join type 28 as 0x60
    // | 0x1c = 0x7c, its type 5 goes into the FU header. Only the last packet of the frame has the
    // marker, not the last of each unit.
    const Bytes expected[] = {
        WithLength(Join({VideoRtpHeader(false, 1), Hex("6742")})), // the SPS whole
        WithLength(Join({VideoRtpHeader(false, 2), Hex("68ce")})), // the PPS whole
        WithLength(Join({
            VideoRtpHeader(false, 3),
            Hex("7c"),               // FU indicator: NRI 3, type 28
            Hex("85"),               // FU header: start, type 5
            Hex("0011223344556677"), // the unit's first bytes after its header
        })),
        WithLength(Join({
            VideoRtpHeader(false, 4),
            Hex("7c"),               // FU indicator
            Hex("05"),               // FU header: neither start nor end
            Hex("8899aabbccddeeff"), // the next bytes
        })),
        WithLength(Join({
            VideoRtpHeader(true, 5),
            Hex("7c"),       // FU indicator
            Hex("45"),       // FU header: end
            Hex("10111213"), // the last bytes
        })),
    };
    for (size_t i = 0; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i], expected[i]) << i;
}

// A budget beyond what the 2-byte length field can count still gives packets that the field describes, and the
// fragments carry the whole unit.
TEST(RtpH264, PacketsStayWithinTheLengthFieldWhateverTheBudget)
{
    Bytes frame = Hex("00000001 65");
    // The filler holds no zero byte, so no start code can appear inside the unit.
    frame.resize(150000, 0x5A);
    RtpWriter writer(100000);
    WTFrameInfo info = VideoFrame(frame, true, kH264, 0);
    ASSERT_EQ(WT_InputFrame(writer.handle, &info), 0u);
    std::vector<RtpView> packets;
    for (const Bytes& chunk : writer.capture.chunks) {
        ASSERT_LE(chunk.size(), 2u + 0xFFFF);
        packets.push_back(ReadChunk(chunk, 0, true));
    }
    // A packet of at most 65535 bytes has room for 65535 - 12 - 2 = 65521 bytes of the unit, so
    // the 149995 bytes behind the unit's header need three. The budget of 100000 taken as it is
    // would give two packets too long for the field.
    EXPECT_EQ(packets.size(), 3u);
    EXPECT_EQ(Depacketize(packets, kH264), frame);
}

TEST(RtpH265, FragmentationUnitsKeepTheLayerBitsAndCarryNoLengthField)
{
    // A VPS, then a 12-byte IDR unit whose header has F and the high layer bit set: 0x26 | 0x81.
    const Bytes frame = Hex("00000001 4001 0c 00000001 a701 00112233445566778899");
    // No length field is counted here. Of the 7 payload bytes, 3 go to the payload and FU headers,
    // so the 10 bytes behind the unit's 2-byte header go as 4 + 4 + 2; the 3-byte VPS fits whole.
    RtpWriter writer(12 + 7);
    const WTFrameInfo info = VideoFrame(frame, true, kH265, 0);
    ASSERT_EQ(WT_InputFrame(writer.handle, &info), 0u);
    const auto& chunks = writer.capture.chunks;
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0], Korvel::Testing::Join({VideoRtpHeader(false, 1), Hex("40010c")})); // the VPS whole
    using Korvel::Testing::Join;
    // The first payload header byte is (0xa7 & 0x81) | 49 << 1 = 0xe3, and the second is the
    // unit's own 01. The unit type is (0xa7 >> 1) & 0x3f = 19 = 0x13, which the start bit turns
    // into 0x93 and the end bit into 0x53.
    const Bytes fragments[] = {
        Join({
            VideoRtpHeader(false, 2),
            Hex("e301"),     // payload header: F, type 49, the unit's layer bits and TID
            Hex("93"),       // FU header: start, type 19
            Hex("00112233"), // the unit's first bytes after its header
        }),
        Join({
            VideoRtpHeader(false, 3),
            Hex("e301"),     // payload header
            Hex("13"),       // FU header: neither start nor end
            Hex("44556677"), // the next bytes
        }),
        Join({
            VideoRtpHeader(true, 4),
            Hex("e301"), // payload header
            Hex("53"),   // FU header: end
            Hex("8899"), // the last bytes
        }),
    };
    // Shifted by one, since chunk 0 is the VPS.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(chunks[i + 1], fragments[i]) << i;
}

/// Where the scan of a JPEG begins, found by walking its segments.
size_t ScanOffset(const Bytes& jpeg)
{
    // Starts behind the two-byte start-of-image marker. The walk has no bound, so the picture must
    // be well formed and contain a start-of-scan segment.
    size_t at = 2;
    while (jpeg[at + 1] != 0xDA)
        at += 2 + LoadU16BE(jpeg.data() + at + 2);
    // Steps over the scan header too, so the result is the first entropy-coded byte.
    return at + 2 + LoadU16BE(jpeg.data() + at + 2);
}

/// The pictures of a Motion-JPEG file, cut at their start-of-image markers.
std::vector<Bytes> JpegPictures(const Bytes& whole)
{
    // Works because coded data never holds ff d8: an ff there is followed by a stuffed 00 or a
    // restart marker. A thumbnail embedded in a segment would be cut out as a picture of its own.
    // A file without the marker gives an empty list.
    std::vector<Bytes> pictures;
    const Bytes soi = Hex("ffd8ff");
    for (size_t at = FindBytes(whole, soi); at != kNotFound;) {
        // Searches from behind the current marker, or the same one would be found again. The last
        // picture runs to the end of the file.
        const size_t next = FindBytes(whole, soi, at + 3);
        pictures.push_back(Copy(ByteView(whole).subspan(at, (next == kNotFound ? whole.size() : next) - at)));
        at = next;
    }
    return pictures;
}

struct JpegCase {
    const char* name;
    const char* pixelFormat;
    // The type byte expected in the main header, by which RTP tells the receiver the chroma
    // sampling.
    uint8_t type;
};

TEST(RtpJpeg, PacketsCarryTheScanBehindTheHeadersOfTheSampling)
{
    // ffmpeg writes 4:2:2 as luma 2x2 over chroma 1x2, which is not the layout of type 0: its sampling is shown
    // on a hand-made frame below.
    for (const JpegCase& c : {JpegCase{"4:2:0", "yuvj420p", 1}}) {
        const Clip clip = VideoClip(VideoCodec::Jpeg, 0.12, std::string("-pix_fmt ") + c.pixelFormat);
        RtpWriter writer(300);
        const std::vector<Bytes> pictures = JpegPictures(clip.Whole());
        ASSERT_EQ(pictures.size(), 3u);
        for (const Bytes& picture : pictures) {
            // Leaves only this picture's packets, so that index 0 is its first packet. The writer
            // itself goes on with its sequence numbers.
            writer.capture.chunks.clear();
            const WTFrameInfo frame = VideoFrame(picture, true, kJpeg, 0);
            ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u) << c.name;
            // Grows by each packet's share of the scan, so its size is at once the fragment offset
            // that the next packet must state.
            Bytes scan;
            for (size_t i = 0; i < writer.capture.chunks.size(); ++i) {
                const Bytes& chunk = writer.capture.chunks[i];
                EXPECT_LE(chunk.size(), 300u);
                const RtpView packet = ReadChunk(chunk, 0, false);
                EXPECT_EQ(packet.marker, i + 1 == writer.capture.chunks.size());
                const ByteView p(packet.payload);
                // Main header: fragment offset, type, Q 128 for in-band tables, 176 / 8 by 144 / 8.
                EXPECT_EQ(LoadU32BE(p.data()), scan.size()) << c.name;
                EXPECT_EQ(Copy(p.subspan(4, 4)), (Bytes{c.type, 128, 22, 18})) << c.name;
                // The main header alone. In the first packet the table header and two tables raise
                // it to 8 + 4 + 128 = 140.
                size_t header = 8;
                if (i == 0) {
                    // ffmpeg's one 8-bit table serves luma and chroma, so it goes twice, without its id byte.
                    const size_t dqt = FindBytes(picture, Hex("ffdb"));
                    // Two length bytes, one id byte and 64 values: exactly one table in the
                    // segment. The values start at dqt + 5, behind marker, length and id.
                    ASSERT_EQ(LoadU16BE(picture.data() + dqt + 2), 2 + 65);
                    // Reads the whole table header at once: reserved byte 0, precision 0 for 8-bit
                    // tables, and a 16-bit length of 2 * 64.
                    EXPECT_EQ(LoadU32BE(p.data() + 8), 128u);
                    EXPECT_EQ(Copy(p.subspan(12, 64)), Copy(ByteView(picture).subspan(dqt + 5, 64)));
                    EXPECT_EQ(Copy(p.subspan(12 + 64, 64)), Copy(ByteView(picture).subspan(dqt + 5, 64)));
                    header += 4 + 128;
                }
                Append(scan, p.subspan(header));
            }
            // The expected part runs to the end of the picture, so the end-of-image marker has to
            // be carried as well.
            EXPECT_EQ(scan, Copy(ByteView(picture).subspan(ScanOffset(picture)))) << c.name;
        }
    }
}

TEST(RtpJpeg, SkipsOtherSegmentsWholeAndTypesTheSampling)
{
    // An APP0 segment whose body looks like a SOF0 of 8 x 8, a DRI of interval 8, the real SOF0 of 64 x 32, a
    // scan of 3 bytes and EOI; no DQT.
    struct Case {
        const char* sampling; // luma, then the two chroma components
        // Type-specific byte and offset, type, Q, width / 8 and height / 8. Restart markers add 64
        // to the type, so types 0 and 1 appear as 0x40 and 0x41; 64 x 32 gives 08 04.
        const char* mainHeader;
    } cases[] = {
        {"21 11 11", "00000000 40 00 08 04"}, // 4:2:2, with restart markers
        {"22 11 11", "00000000 41 00 08 04"}, // 4:2:0
        {"22 12 12", "00000000 41 00 08 04"},
    };
    for (const Case& c : cases) {
        const std::string sampling(c.sampling);
        // The APP0 length 000d covers the false SOF0 entirely. A parser that searched for ff c0
        // instead of stepping over segments would take 8 x 8 and put 01 01 in the main header.
        const Bytes jpeg =
            Hex("ffd8 ffe0 000d ffc0 0011 08 0008 0008 03 01 "
                "ffdd 0004 0008 "
                "ffc0 0011 08 0020 0040 03 01" +
                sampling.substr(0, 2) + "00 02" + sampling.substr(3, 2) + "01 03" + sampling.substr(6, 2) +
                "01 "
                "ffda 0008 01 0100 003f 00 "
                "aabbcc ffd9");
        RtpWriter writer;
        const WTFrameInfo frame = VideoFrame(jpeg, true, kJpeg, 0);
        ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u) << c.sampling;
        ASSERT_EQ(writer.capture.chunks.size(), 1u);
        const RtpView packet = ReadChunk(writer.capture.chunks[0], 0, false);
        EXPECT_TRUE(packet.marker);
        // Behind the main header comes the restart header: interval 8, then first bit, last bit
        // and a count of 0x3fff, together ffff.
        EXPECT_EQ(packet.payload, Hex(std::string(c.mainHeader) + " 0008 ffff aabbcc ffd9")) << c.sampling;
    }

    // Each of the three breaks one rule: there is no start of scan, the DRI length is 6 although a
    // 2-byte interval makes it 4, or a segment of 0x40 bytes runs past the end of the data.
    const Bytes noScan = Hex("ffd8 ffdd 0004 0008 ffd9");
    const Bytes badRestart = Hex("ffd8 ffdd 0006 0008 0000 ffda 0002 00 ffd9");
    const Bytes cutSegment = Hex("ffd8 ffe0 0040 0000");
    RtpWriter writer;
    for (const Bytes* bad : {&noScan, &badRestart, &cutSegment}) {
        const WTFrameInfo refused = VideoFrame(*bad, true, kJpeg, 0);
        EXPECT_EQ(WT_InputFrame(writer.handle, &refused), WT_BAD_ARGUMENT);
    }
    // The refusals must come before the first packet is put out, so that no half picture reaches
    // the receiver.
    EXPECT_TRUE(writer.capture.chunks.empty());
}

TEST(RtpWriter, WritesIntoTheCallersPacketWithinItsSize)
{
    Bytes frame = Hex("00000001 65");
    frame.resize(3000, 0x42);
    const WTFrameInfo info = VideoFrame(frame, true, kH264, 0);
    // Used directly, without a handle or callback: the packets are gathered in the packet that the
    // caller passes in.
    CRtpPacket writer(kPackageRtp, nullptr);
    // Four packets of at most 1000 bytes: the 2995 bytes behind the unit's header in FU-A pieces of 984.
    Memory::CPacket small(2000);
    EXPECT_EQ(writer.InputData(&info, small), WT_OUT_OF_MEMORY);
    // After the failure only the upper bound is checked, not how much had been written by then.
    EXPECT_LE(small.size(), 2000u);
    // The same writer goes on after the failed call and has to give the complete frame.
    Memory::CPacket enough(8000);
    EXPECT_EQ(writer.InputData(&info, enough), WT_OK);
    // Each full packet is 2 + 12 + 2 + 984 = 1000 bytes. The last carries 2995 - 2952 = 43 bytes
    // and is 59 long, so the total is 3059.
    EXPECT_EQ(enough.size(), 3u * 1000 + (2 + 12 + 2 + 2995 - 3 * 984));
}

TEST(RtpWriter, RefusesFramesItCannotCarry)
{
    const Bytes h264 = Hex("00000001 65 0011");
    const Bytes noStartCode = Hex("4001 0c 26 01 00");
    // Seven bytes, and the bit for "no CRC" is set, so the header takes all of them and no sound
    // data is left.
    const Bytes bareAdtsHeader = Hex("fff15080 00 ff fc");
    const Bytes oddPcm = Hex("010203");
    // In the first case length field, RTP header and the two FU bytes use up all 16 bytes, so a
    // fragment could not carry a single byte of the 3-byte unit.
    struct Case {
        const char* name;
        uint32_t maxPacket;
        WTFrameInfo frame;
        uint32_t result;
    } cases[] = {
        {"headers fill the packet", 2 + 12 + 2, VideoFrame(h264, true, kH264, 0), WT_BAD_ARGUMENT},
        {"headers exceed the packet", 10, VideoFrame(h264, true, kH264, 0), WT_BAD_ARGUMENT},
        {"H.265 without start code", 0, VideoFrame(noStartCode, true, kH265, 0), WT_BAD_ARGUMENT},
        {"unsupported video", 0, VideoFrame(h264, true, 9, 0), WT_FRAME_REFUSED},
        {"AAC no longer than its header", 0, AudioFrame(bareAdtsHeader, kAac, 0, 8000), WT_BAD_ARGUMENT},
        {"odd 16-bit PCM", 0, AudioFrame(oddPcm, kPcm16, 0, 8000), WT_BAD_ARGUMENT},
    };
    // The constructor expects even the limits 16 and 10 to be accepted as parameters; they are
    // refused only once a frame arrives.
    for (Case& c : cases) {
        RtpWriter writer(c.maxPacket);
        EXPECT_EQ(WT_InputFrame(writer.handle, &c.frame), c.result) << c.name;
        EXPECT_TRUE(writer.capture.chunks.empty()) << c.name;
    }
}

TEST(RtpAudio, EveryFrameUsesTheAudioStream)
{
    // AAC with a CRC: nine header bytes go.
    Bytes aac = Hex("fff05080 3fff fc 1234");
    // Behind the 7-byte ADTS header and its 2-byte CRC, 400 - 9 = 391 bytes of sound data remain.
    aac.resize(400, 0x5A);
    const Bytes pcm = Hex("0102 0304");
    const Bytes g711(20, 0xD5);
    // The samples are sent in network byte order. This copy shows that the swap is not done in the
    // caller's buffer.
    const Bytes pcmBefore = pcm;
    RtpWriter writer;
    const WTFrameInfo frames[] = {AudioFrame(aac, kAac, 100, 8000), AudioFrame(pcm, kPcm16, 200, 8000),
                                  AudioFrame(g711, kG711A, 300, 8000), AudioFrame(g711, 8, 400, 8000)};
    for (const WTFrameInfo& frame : frames)
        ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u);
    const auto& chunks = writer.capture.chunks;
    ASSERT_EQ(chunks.size(), 4u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const RtpView packet = ReadChunk(chunks[i], 0, true);
        EXPECT_EQ(packet.ssrc, 0x55667788u) << i;
        EXPECT_EQ(packet.payloadType, 97) << i;
        // One counter serves the audio stream whatever the codec, so a change of codec does not
        // start it again.
        EXPECT_EQ(packet.sequence, i + 1) << i;
        // The first frame's 100 ms becomes 0, and each further 100 ms adds 8000 / 10 = 800 ticks.
        EXPECT_EQ(packet.timestamp, i * 800) << "100 ms at 8 kHz";
        EXPECT_TRUE(packet.marker);
    }
    // AU-size 391 = 0x187, then the raw bytes.
    EXPECT_EQ(ReadChunk(chunks[0], 0, true).payload.size(), 4u + 391);
    // 16 bits of AU header, then the size above a 3-bit index of 0: 391 << 3 = 0x0c38.
    EXPECT_EQ(Copy(ByteView(ReadChunk(chunks[0], 0, true).payload).first(6)), Hex("0010 0c38 5a5a"));
    EXPECT_EQ(ReadChunk(chunks[1], 0, true).payload, Hex("0201 0403"));
    EXPECT_EQ(pcm, pcmBefore) << "the caller's samples stay as they were";
}

// AAC as RFC 3640 carries it (AU headers of 16 bits: 13-bit size, 3-bit index), rebuilt into ADTS frames.
TEST(RtpAudio, AacPacketsRebuildTheSourceSound)
{
    const Clip clip = AudioClip(Korvel::Testing::AudioCodec::Aac, 1, 16000);
    // Small enough to split longer frames, so that joining the pieces is tested as well.
    RtpWriter writer(200);
    Bytes adts;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        writer.capture.chunks.clear();
        // An AAC frame holds 1024 samples, which last 64 ms at 16 kHz.
        const WTFrameInfo frame = AudioFrame(clip.frames[i].data, kAac, 1000 + uint32_t(i) * 64, 16000);
        ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u) << i;
        Bytes raw;
        uint32_t auSize = 0;
        for (size_t k = 0; k < writer.capture.chunks.size(); ++k) {
            const RtpView packet = ReadChunk(writer.capture.chunks[k], 0, true);
            const ByteView p(packet.payload);
            EXPECT_EQ(LoadU16BE(p.data()), 16) << "AU-headers-length in bits";
            // Drops the index bits. Each fragment states the size of the whole access unit, not of
            // its own piece, so the value of the last packet can be compared with the joined bytes
            // below.
            auSize = LoadU16BE(p.data() + 2) >> 3;
            Append(raw, p.subspan(4));
            EXPECT_EQ(packet.marker, k + 1 == writer.capture.chunks.size());
        }
        ASSERT_EQ(auSize, raw.size()) << i;
        // LC, 16 kHz (index 8), mono.
        const uint32_t length = uint32_t(raw.size()) + 7;
        // The packets carry no ADTS header, so one is made from the clip's known format. The
        // 13-bit frame length counts these 7 bytes and spreads over three of them: 200 raw bytes
        // give 207, stored as 0, then 207 >> 3 = 25, then 7 in the top three bits.
        const uint8_t header[] = {0xFF,
                                  0xF1,
                                  uint8_t(1 << 6 | 8 << 2),
                                  uint8_t(1 << 6 | length >> 11),
                                  uint8_t(length >> 3),
                                  uint8_t((length & 7) << 5 | 0x1F),
                                  0xFC};
        Append(adts, header);
        Append(adts, raw);
    }
    const std::string path = TempFile("rebuilt.aac", adts);
    // The sound is compared after decoding, since the rebuilt headers need not equal those of the
    // source.
    EXPECT_EQ(DecodeSound(path), DecodeSound(clip.path));
}

TEST(RtpAudio, FragmentsRepeatThePayloadHeader)
{
    Bytes aac = Hex("fff15080 1fff fc");
    aac.resize(7 + 30, 0x33);
    // Behind length field, RTP header and 4 bytes of AU header, 16 bytes are left per packet, so
    // the 30 raw bytes go as 16 + 14. Both packets state 30 << 3 = 0x00f0.
    RtpWriter writer(2 + 12 + 4 + 16);
    const WTFrameInfo frame = AudioFrame(aac, kAac, 0, 8000);
    ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u);
    const auto& chunks = writer.capture.chunks;
    ASSERT_EQ(chunks.size(), 2u);
    for (const Bytes& chunk : chunks)
        EXPECT_EQ(Copy(ByteView(ReadChunk(chunk, 0, true).payload).first(4)), Hex("0010 00f0")) << "AU-size 30";
    EXPECT_FALSE(ReadChunk(chunks[0], 0, true).marker);
    EXPECT_TRUE(ReadChunk(chunks[1], 0, true).marker);
}

TEST(RtpWriter, FramesWithoutTimestampsCarryTheFraction)
{
    const Bytes h264 = Hex("00000001 65 0011");
    RtpWriter writer;
    std::vector<uint32_t> times;
    for (int i = 0; i < 7; ++i) {
        WTFrameInfo frame = VideoFrame(h264, true, kH264, 0);
        // With every frame time at 0, the writer has to derive the times from this rate.
        frame.frameRate = 30;
        ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u);
        // The call writes the derived time back into the frame, so this frame must not be const.
        times.push_back(frame.timestamp);
    }
    // 1000 / 30 ms is not a whole number. Adding a truncated 33 each time would reach only 198 at
    // the seventh frame; carrying the remainder gives 200.
    EXPECT_EQ(times, (std::vector<uint32_t>{0, 33, 66, 100, 133, 166, 200}));
    EXPECT_EQ(ReadChunk(writer.capture.chunks.back(), 0, true).timestamp, 200u * 90);
}

TEST(RtpWriter, ParametersReadBack)
{
    const Bytes custom = Hex("a1a2");
    RtpWriter writer(500, custom);
    WTRtpParam read{};
    const uint8_t* probe = custom.data(); // only a non-null pointer asks for the custom data
    read.customData = probe;
    uint32_t length = sizeof read;
    ASSERT_EQ(WT_GetParam(writer.handle, 0, &read, &length), 0u);
    EXPECT_EQ(uint32_t{read.maxPacketLength}, 500u);
    EXPECT_EQ(uint32_t{read.ssrc}, 0x11223344u);
    EXPECT_EQ(uint32_t{read.audioSsrc}, 0x55667788u);
    EXPECT_EQ(uint32_t{read.customLength}, 2u);
    EXPECT_EQ(Copy(ByteView(read.customData, 2)), custom);
    EXPECT_EQ(uint32_t{read.audioSampleRate}, 8000u);
}

TEST(RtpWriter, CustomDataLongerThanAPacketCarriesIsRefusedWhole)
{
    // 127 bytes fit in front of a video packet, 4 in front of an audio one. A longer length is not cut to its low
    // byte (300 would leave 44): the block is refused and the custom data set before stays.
    const Bytes custom = Hex("a1a2");
    RtpWriter writer(0, custom);
    const Bytes longest(127, 0x5A), tooLong(300, 0xEE);
    const auto customNow = [&] {
        WTRtpParam read{};
        read.customData = custom.data(); // only a non-null pointer asks for the custom data
        uint32_t length = sizeof read;
        EXPECT_EQ(WT_GetParam(writer.handle, 0, &read, &length), 0u);
        // The call has replaced the probe pointer with one to the stored data: the 127 bytes
        // expected at the end could not come from the two-byte array.
        return Copy(ByteView(read.customData, read.customLength));
    };
    // 128 is the first length past the limit, 255 and 256 lie on both sides of what one byte
    // holds, and 300 is as long as the buffer behind the pointer.
    for (const uint32_t length : {128u, 255u, 256u, 300u}) {
        WTRtpParam param = writer.param;
        param.customData = tooLong.data();
        param.customLength = length;
        EXPECT_EQ(WT_SetParam(writer.handle, 0, &param, sizeof param), uint32_t(WT_BAD_ARGUMENT)) << length;
        EXPECT_EQ(customNow(), custom) << length;
    }
    WTRtpParam audio = writer.param;
    // Without video custom data, only the sound custom data, one byte over its limit of 4, can
    // cause the refusal.
    audio.customData = nullptr;
    audio.audioCustomData = tooLong.data();
    audio.audioCustomLength = 5;
    EXPECT_EQ(WT_SetParam(writer.handle, 0, &audio, sizeof audio), uint32_t(WT_BAD_ARGUMENT));
    // The longest permitted block is still accepted after the refusals and replaces the earlier
    // one.
    WTRtpParam param = writer.param;
    param.customData = longest.data();
    param.customLength = 127;
    EXPECT_EQ(WT_SetParam(writer.handle, 0, &param, sizeof param), 0u);
    EXPECT_EQ(customNow(), longest);
}

/// The packets of the chunks in the framing of RTP over a byte stream, each behind its 16-bit length: custom
/// data goes, a length field stays as it is.
Bytes StreamFramed(const std::vector<Bytes>& chunks, size_t customLength, bool lengthField)
{
    // The caller passes the same customLength and lengthField that the chunks were made with. A
    // wrong value shifts the framing, and the receiver then reads lengths out of packet data.
    Bytes framed;
    for (const Bytes& chunk : chunks) {
        const ByteView packet = ByteView(chunk).subspan(customLength);
        if (!lengthField) {
            // Big-endian, as the stream framing wants it: a packet of 300 bytes gets 01 2c.
            const uint8_t length[] = {uint8_t(packet.size() >> 8), uint8_t(packet.size())};
            Append(framed, length);
        }
        Append(framed, packet);
    }
    return framed;
}

/// What GStreamer's depayloader makes of the packets: `caps` name the payload, `chain` follows the depayloader.
std::string GstreamerDepayload(const std::string& name, ByteView framed, const std::string& caps,
                               const std::string& chain)
{
    const std::string in = TempFile(name + ".rtp", framed), out = TempPath(name + ".out");
    // The caps are quoted because text such as (string) has parentheses that a shell would
    // interpret. The chain goes in unquoted, as its words must reach gst-launch as separate
    // arguments, so it must hold no such characters. Error output is joined to the normal output
    // for the failure message.
    const CommandResult result = RunCommand("gst-launch-1.0 -q filesrc location=" + Quoted(in) + " ! " +
                                            Quoted("application/x-rtp-stream," + caps) + " ! rtpstreamdepay ! " +
                                            chain + " ! filesink location=" + Quoted(out) + " 2>&1");
    // An EXPECT, so the path is returned even after a failure, and the caller's comparison then
    // runs on whatever was written.
    EXPECT_EQ(result.status, 0) << AsText(result.output);
    return out;
}

struct GstreamerCase {
    const char* name;
    VideoCodec codec;
    uint32_t encodeType;
    uint32_t maxPacket;
    size_t customLength;
    size_t extensionLength;
    const char* caps;
    const char* chain;
    const char* inputOptions; ///< For ffmpeg, to read the depayloaded stream.
};

TEST(RtpVideo, GstreamerDepayloadersDecodeToTheSourcePictures)
{
    const GstreamerCase cases[] = {
        {"h264", VideoCodec::H264, kH264, 0, 0, 0, "media=video,clock-rate=90000,encoding-name=H264",
         "rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au", "-f h264"},
        {"h264-small", VideoCodec::H264, kH264, 200, 3, 5, "media=video,clock-rate=90000,encoding-name=H264",
         "rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au", "-f h264"},
        {"h265", VideoCodec::H265, kH265, 0, 0, 0, "media=video,clock-rate=90000,encoding-name=H265",
         "rtph265depay ! video/x-h265,stream-format=byte-stream,alignment=au", "-f hevc"},
        {"h265-small", VideoCodec::H265, kH265, 150, 4, 8, "media=video,clock-rate=90000,encoding-name=H265",
         "rtph265depay ! video/x-h265,stream-format=byte-stream,alignment=au", "-f hevc"},
        {"mpeg4-small", VideoCodec::Mpeg4, kMpeg4, 300, 0, 5, "media=video,clock-rate=90000,encoding-name=MP4V-ES",
         "rtpmp4vdepay", "-f m4v"},
        {"jpeg-small", VideoCodec::Jpeg, kJpeg, 300, 2, 0, "media=video,clock-rate=90000,encoding-name=JPEG",
         "rtpjpegdepay", "-f mjpeg"},
    };
    for (const GstreamerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip clip = VideoClip(c.codec, 1);
        const Bytes custom(c.customLength, 0xC5);
        const Bytes extension(c.extensionLength, 0xE7);
        RtpWriter writer(c.maxPacket, custom, extension);
        // JPEG pictures are cut from the whole file here; for the other codecs the list stays
        // empty. It has to outlive the views taken from it in the loop.
        const std::vector<Bytes> pictures =
            c.codec == VideoCodec::Jpeg ? JpegPictures(clip.Whole()) : std::vector<Bytes>{};
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            // The key flag still comes from the clip's frame of the same index. at() throws if the
            // cut gave fewer pictures than the clip has frames.
            const ByteView data =
                c.codec == VideoCodec::Jpeg ? ByteView(pictures.at(i)) : ByteView(clip.frames[i].data);
            const WTFrameInfo frame = VideoFrame(data, clip.frames[i].key, c.encodeType, 1000 + uint32_t(i) * 40);
            ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u);
        }
        // H.265 and JPEG chunks carry a length field only behind custom data.
        const bool lengthField = (c.encodeType != kH265 && c.encodeType != kJpeg) || c.customLength > 0;
        const std::string out = GstreamerDepayload(
            c.name, StreamFramed(writer.capture.chunks, c.customLength, lengthField), c.caps, c.chain);
        // The output file ends in .out, so the format has to be given to ffmpeg explicitly.
        EXPECT_EQ(PictureChecksums(out, c.inputOptions), PictureChecksums(clip.path));
    }
}

TEST(RtpJpeg, GstreamerRebuildsFourTwoTwoPictures)
{
    // ffmpeg codes 4:2:2 as luma 2x2 over chroma 1x2, which RTP cannot carry; GStreamer's encoder codes luma 2x1
    // over chroma 1x1, with one table in each of two DQT segments and the standard Huffman tables.
    const std::string source = TempPath("422.mjpeg");
    // Y42B is planar 4:2:2. Ten pictures are made, and the count is checked again after cutting
    // the file.
    ASSERT_EQ(RunCommand("gst-launch-1.0 -q videotestsrc num-buffers=10 pattern=ball ! "
                         "video/x-raw,format=Y42B,width=176,height=144 ! jpegenc ! filesink location=" +
                         Quoted(source))
                  .status,
              0);
    const std::vector<Bytes> pictures = JpegPictures(ReadFile(source));
    ASSERT_EQ(pictures.size(), 10u);
    RtpWriter writer(400);
    for (const Bytes& picture : pictures) {
        // The chunks are not cleared between pictures, because all of them go to the depayloader
        // together; this index finds the first packet of the current picture.
        const size_t before = writer.capture.chunks.size();
        const WTFrameInfo frame = VideoFrame(picture, true, kJpeg, 0);
        ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u);
        // Byte 4 is the type, behind the type-specific byte and the 24-bit offset.
        EXPECT_EQ(ReadChunk(writer.capture.chunks[before], 0, false).payload[4], 0) << "type 0: 4:2:2";
    }
    const std::string out = GstreamerDepayload("jpeg-422", StreamFramed(writer.capture.chunks, 0, false),
                                               "media=video,clock-rate=90000,encoding-name=JPEG", "rtpjpegdepay");
    EXPECT_EQ(PictureChecksums(out, "-f mjpeg"), PictureChecksums(source, "-f mjpeg"));
}

TEST(RtpAudio, GstreamerDepayloadersGiveTheSourceSound)
{
    // The config in the AAC caps packs 5 bits of object type 2, 4 bits of rate index 8 and 4 bits
    // of channel count 1, then three zero bits: 00010 1000 0001 000 = 14 08. The size and index
    // lengths there match the 13 + 3 bits of the AU header.
    struct Case {
        const char* name;
        AudioCodec codec;
        uint32_t encodeType;
        uint32_t maxPacket;
        size_t extensionLength;
        const char* caps;
        const char* chain;
        const char* inputOptions;
    };
    // 16 kHz mono LC: AudioSpecificConfig 14 08.
    const Case cases[] = {
        {"aac", AudioCodec::Aac, kAac, 0, 0,
         "media=audio,clock-rate=16000,encoding-name=MPEG4-GENERIC,mode=AAC-hbr,sizelength=13,indexlength=3,"
         "indexdeltalength=3,config=(string)1408",
         "rtpmp4gdepay ! aacparse ! audio/mpeg,stream-format=adts", "-f aac"},
        {"aac-small", AudioCodec::Aac, kAac, 120, 6,
         "media=audio,clock-rate=16000,encoding-name=MPEG4-GENERIC,mode=AAC-hbr,sizelength=13,indexlength=3,"
         "indexdeltalength=3,config=(string)1408",
         "rtpmp4gdepay ! aacparse ! audio/mpeg,stream-format=adts", "-f aac"},
        {"mp2", AudioCodec::Mp2, 31, 0, 0, "media=audio,clock-rate=90000,encoding-name=MPA",
         "rtpmpadepay ! mpegaudioparse", "-f mp3"},
        {"mp2-small", AudioCodec::Mp2, 31, 100, 4, "media=audio,clock-rate=90000,encoding-name=MPA",
         "rtpmpadepay ! mpegaudioparse", "-f mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip clip = AudioClip(c.codec, 1, 16000);
        // Video custom data stays off sound packets.
        const Bytes custom(3, 0xC5);
        const Bytes extension(c.extensionLength, 0xE7);
        RtpWriter writer(c.maxPacket, custom, extension);
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            const WTFrameInfo frame = AudioFrame(clip.frames[i].data, c.encodeType, 1000 + uint32_t(i) * 64, 16000);
            ASSERT_EQ(WT_InputFrame(writer.handle, &frame), 0u) << i;
        }
        // A customLength of 0 although the writer has 3 bytes of video custom data: if they got
        // onto sound packets, they would be read as lengths and the stream would fall apart.
        const std::string out =
            GstreamerDepayload(c.name, StreamFramed(writer.capture.chunks, 0, true), c.caps, c.chain);
        EXPECT_EQ(DecodeSound(out, c.inputOptions), DecodeSound(clip.path));
    }
}

} // namespace
} // namespace Korvel::Wrapton::Testing
