/*
 * Feeds RTP packets, captured from ffmpeg or built by hand, to CRTPStream and compares the frames
 * that come out with a reference. Parse is the common path: it sets the payload and encode types
 * as parameters, passes the packets one by one through a CLogicData and gathers the frames in a
 * Collect. Captured cases take their reference from the source clip or from ffmpeg's own output;
 * hand-built ones, made with Packet, spell out the expected bytes. Parameters come before the
 * first packet, because an analyzer without them refuses its input. The analyzer keeps state
 * between packets, so separate cases use separate analyzers.
 */
#include "StreamAnalzyer/RTP/RTPStream.h"

#include "../../MPEG-2/Collect.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/RtpCapture.h"

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::CaptureRtp;
using Korvel::Testing::Hex;
using Korvel::Testing::Join;
using Testing::Collect;
using Testing::Got;

// The tests fill this by position, so two fields that change places would still compile and alter
// every setup. For example, {96, 2, 8, kEncodeG711A, 8000, 1} is video payload 96 with encode type
// 2, then audio payload 8 with its encode type, 8000 Hz and one channel; a seventh value sets the
// discard flag.
struct RtpSetup {
    uint32_t videoPayload, videoEncode, audioPayload, audioEncode, sampleRate, channels;
    bool discard = false;
};

// Returns only what ParseData delivered. Nothing is flushed at the end, so a frame still being
// gathered after the last packet is not in the result.
Collect Parse(const std::vector<Bytes>& packets, const RtpSetup& setup, CRTPStream& analyzer)
{
    analyzer.SetParam("rtp_payload_type", int32_t(setup.videoPayload));
    analyzer.SetParam("rtp_encode_type", int32_t(setup.videoEncode));
    analyzer.SetParam("rtp_audio_payload_type", int32_t(setup.audioPayload));
    analyzer.SetParam("rtp_audio_encode_type", int32_t(setup.audioEncode));
    analyzer.SetParam("rtp_audio_sample", int32_t(setup.sampleRate));
    analyzer.SetParam("rtp_audio_channels", int32_t(setup.channels));
    analyzer.SetParam("rtp_discard_flag", setup.discard);
    // One buffer serves the whole run, so whatever a call leaves in it is still there when the
    // next packet arrives.
    CLogicData buffer;
    Collect frames;
    for (const Bytes& packet : packets) {
        if (packet.empty())
            continue;       // no input at all is no call
        Bytes own = packet; // each packet in its own allocation, gone after its call
        buffer.InputData(own.data(), uint32_t(own.size()));
        analyzer.ParseData(&buffer, &frames);
    }
    return frames;
}

std::string WriteJoined(const std::vector<Got>& frames, const std::string& name)
{
    return Korvel::Testing::TempFile(name, Testing::Joined(frames));
}

struct VideoCase {
    const char* name;
    Korvel::Testing::VideoCodec codec;
    uint32_t encode;
    uint32_t payload; ///< What ffmpeg uses.
    // The raw format by which ffmpeg reads the rebuilt pictures back; it also ends the temporary
    // file's name.
    const char* format;
};

TEST(RTPStream, FfmpegVideoDecodesToTheSourcePicturesWithNinetyKilohertzTimes)
{
    const VideoCase cases[] = {
        {"H.264", Korvel::Testing::VideoCodec::H264, kEncodeH264B, 96, "h264"},
        {"H.265", Korvel::Testing::VideoCodec::H265, kEncodeH265, 96, "hevc"},
        {"MPEG-2", Korvel::Testing::VideoCodec::Mpeg2, kEncodeMpeg2, 32, "mpegvideo"},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Korvel::Testing::Clip clip = Korvel::Testing::VideoClip(c.codec, 2);
        const std::vector<Bytes> packets = CaptureRtp("-i " + clip.path + " -c copy -an");
        ASSERT_GT(packets.size(), 50u);
        CRTPStream analyzer;
        // The capture has no audio (-an), so 127 is an audio payload type that none of its packets
        // carries.
        const Collect frames = Parse(packets, {c.payload, c.encode, 127, 0, 0, 0}, analyzer);
        const std::vector<Got> pictures = frames.Of(kFrameVideo);
        // Must hold before the loop, which indexes pictures, and before pictures[0] is read below.
        ASSERT_EQ(pictures.size(), clip.frames.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].streamType, uint32_t(QZ_STREAM_RTP));
            EXPECT_EQ(pictures[i].frameSeq, i + 1);
            EXPECT_EQ(pictures[i].width, Korvel::Testing::kClipWidth);
        }
        // ffmpeg stamps by decoding order; the first frame is 0 and B-frame-free clips step by 40 ms.
        EXPECT_EQ(pictures[0].timestamp, 0u);
        EXPECT_TRUE(IsKeyOrJpegSubType(pictures[0].subType));
        // Compares decoded pictures rather than bytes, so the rebuilt stream may differ from the
        // clip in its packaging as long as it decodes to the same images.
        EXPECT_EQ(Korvel::Testing::PictureChecksums(WriteJoined(pictures, std::string("rtp.") + c.format),
                                                    "-f " + std::string(c.format)),
                  Korvel::Testing::PictureChecksums(clip.path));
    }
}

TEST(RTPStream, FfmpegAudioGivesTheSourceSamples)
{
    const std::string tone = Korvel::Testing::MakeMedia("wav", Korvel::Testing::ToneInput(1, 8000) + " -f wav");
    {
        SCOPED_TRACE("G.711 A-law");
        const std::vector<Bytes> packets = CaptureRtp("-i " + tone + " -c:a pcm_alaw");
        CRTPStream analyzer;
        // Payload type 8 is the static RTP number for A-law, which ffmpeg uses here without being
        // told.
        const std::vector<Got> sounds = Parse(packets, {96, 2, 8, kEncodeG711A, 8000, 1}, analyzer).Of(kFrameAudio);
        ASSERT_EQ(sounds.size(), packets.size());
        const Bytes reference =
            Korvel::Testing::ReadFile(Korvel::Testing::MakeMedia("alaw", "-i " + tone + " -c:a pcm_alaw -f alaw"));
        EXPECT_EQ(Testing::Joined(sounds), reference);
        uint64_t samples = 0;
        for (const Got& sound : sounds) {
            // A-law takes one byte a sample and 8000 Hz is 8 samples a millisecond, so the bytes
            // delivered before a frame give its time: after 1600 bytes the next frame stands at
            // 200 ms.
            EXPECT_EQ(sound.timestamp, samples / 8);
            samples += sound.body.size();
        }
    }
    {
        SCOPED_TRACE("AAC at ffmpeg's default packing (several frames to a packet now and then), 24 kHz");
        const std::string m4a =
            Korvel::Testing::MakeMedia("m4a", Korvel::Testing::ToneInput(1, 24000) + " -c:a aac -b:a 32k -f mp4");
        // Made from the same m4a as the packets, both by stream copy, so the coded frames are
        // identical and can be compared byte for byte.
        const std::string aac = Korvel::Testing::MakeMedia("aac", "-i " + m4a + " -c copy -f adts");
        const std::vector<Bytes> packets = CaptureRtp("-i " + m4a + " -c copy");
        CRTPStream analyzer;
        const std::vector<Got> sounds = Parse(packets, {96, 2, 97, kEncodeAac, 24000, 1}, analyzer).Of(kFrameAudio);
        const auto rtpTime = [](const Bytes& p) { return uint32_t((p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7]); };
        // ffmpeg's own ADTS writing of the same frames is the reference, frame for frame.
        const Bytes adts = Korvel::Testing::ReadFile(aac);
        // The walk keeps three counts across packets: the offset in the ADTS file, the index of
        // the next delivered frame, and the packets that held more than one frame.
        size_t at = 0, sound = 0, packed = 0;
        for (const Bytes& packet : packets) {
            // The payload starts at byte 12, after the fixed header, with the length of the
            // AU-header section in bits. A header takes 16 bits here, so a length of 32 means two
            // frames.
            const uint32_t units = ((packet[12] << 8) | packet[13]) / 16;
            packed += units > 1;
            for (uint32_t unit = 0; unit < units; ++unit, ++sound) {
                ASSERT_LT(sound, sounds.size());
                // Makes sure the seven header bytes are there before the frame length is read from
                // them.
                ASSERT_LE(at + 7, adts.size());
                const size_t length = ((adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
                EXPECT_EQ(sounds[sound].body, Bytes(adts.begin() + at, adts.begin() + at + length)) << sound;
                // A frame is 1024 samples, so later units of a packet are timed from the packet's
                // own RTP time. The second unit of the first packet gives 1024 * 1000 / 24000 = 42
                // ms, rounded down. Times count from the first packet because an RTP clock may
                // start anywhere; the 32-bit subtraction stays right if it wraps.
                EXPECT_EQ(sounds[sound].timestamp,
                          uint32_t((uint64_t(rtpTime(packet) - rtpTime(packets[0])) + 1024 * unit) * 1000 / 24000))
                    << sound;
                at += length;
            }
        }
        EXPECT_EQ(sound, sounds.size());
        // ffmpeg never sends the frames it still holds for packing when its input ends.
        EXPECT_GT(at, adts.size() / 2);
        EXPECT_GT(packed, 0u) << "no packet carried several frames: the case is not shown";
    }
}

// Builds one RTP packet with its fields in network byte order. `extra` is the first header byte in
// hex: 80 is version 2 alone, 92 adds the extension bit and two contributing sources, b0 sets the
// padding and extension bits. The contributing sources and the extension themselves are not added
// here; the caller puts them at the front of `payload`.
Bytes Packet(uint8_t payloadType, uint16_t sequence, uint32_t timestamp, bool marker, ByteView payload,
             std::string_view extra = "80")
{
    Bytes packet = Hex(std::string(extra));
    packet.push_back(uint8_t(payloadType | (marker ? 0x80 : 0)));
    packet.push_back(uint8_t(sequence >> 8));
    packet.push_back(uint8_t(sequence));
    for (int shift = 24; shift >= 0; shift -= 8)
        packet.push_back(uint8_t(timestamp >> shift));
    packet.insert(packet.end(), {0, 0, 0, 1}); // SSRC
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// The low five bits of the first byte are the unit type: 67 is a sequence parameter set (7), 68 a
// picture parameter set (8), 65 an IDR slice (5) and 41 a plain slice (1).
const Bytes kSps = Hex("6742c01e95a0b04c");
const Bytes kPps = Hex("68ce3c80");
const Bytes kIdr = Hex("6588840021ffe0a1b2c3d4e5f6");
const Bytes kSlice = Hex("419a2233445566");

// Each of the three H.264 codes that a receiver may be told gives the same pictures.
TEST(RTPStream, HandBuiltH264PacketsRebuildTheUnits)
{
    std::vector<Bytes> packets;
    // Parameter sets alone with a marker: kept for the next frame. Then an IDR slice in three FU-A fragments.
    packets.push_back(Packet(96, 1, 0, false, kSps));
    packets.push_back(Packet(96, 2, 0, true, kPps));
    // In a fragment the unit's own first byte is left out, hence the subspan from 1, and has to be
    // rebuilt: the top three bits of 7c and the low five of 85 give 65. The second byte also marks
    // the start (85), the middle (05) and the end (45). The pieces hold 4 + 4 + 4 bytes of the
    // 13-byte unit.
    packets.push_back(Packet(96, 3, 0, false, Join({Hex("7c85"), ByteView(kIdr).subspan(1, 4)})));
    packets.push_back(Packet(96, 4, 0, false, Join({Hex("7c05"), ByteView(kIdr).subspan(5, 4)})));
    packets.push_back(Packet(96, 5, 0, true, Join({Hex("7c45"), ByteView(kIdr).subspan(9)})));
    // An aggregation packet with parameter sets and a slice, and a contributing-source list with an extension.
    packets.push_back(
        Packet(96, 6, 3000, true, Join({Hex("18"), Hex("0008"), kSps, Hex("0004"), kPps, Hex("0007"), kSlice})));
    packets.push_back(
        Packet(96, 7, 6000, true, Join({Hex("0000000200000003"), Hex("beef0001aabbccdd"), kSlice}), "92"));
    for (const uint32_t encode : {kEncodeH264, kEncodeH264B, kEncodeH264C}) {
        SCOPED_TRACE(encode);
        CRTPStream analyzer;
        // Takes all frames rather than only video ones, so an unexpected frame of another kind
        // would break the count below.
        const std::vector<Got> pictures = Parse(packets, {96, encode, 0, 0, 0, 0}, analyzer).got;
        ASSERT_EQ(pictures.size(), 3u);
        const Bytes start = Hex("00000001");
        EXPECT_EQ(pictures[0].body, Join({start, kSps, start, kPps, start, kIdr}));
        EXPECT_EQ(pictures[1].body, Join({start, kSps, start, kPps, start, kSlice}));
        EXPECT_EQ(pictures[2].body, Join({start, kSlice}));
        // The frames report this one type whichever of the three codes was set.
        EXPECT_EQ(pictures[0].encodeType, uint32_t(kEncodeH264B));
        // 3000-tick steps carry their fraction: 33.3 ms each.
        EXPECT_EQ(pictures[1].timestamp, 33u);
        EXPECT_EQ(pictures[2].timestamp, 66u);
    }
}

TEST(RTPStream, RefusalsLossAndDamage)
{
    {
        SCOPED_TRACE("nothing set: every packet is refused");
        CRTPStream analyzer;
        CLogicData buffer;
        Collect frames;
        const Bytes packet = Packet(0, 1, 0, true, Hex("d5d5d5d5"));
        buffer.InputData(packet.data(), uint32_t(packet.size()));
        EXPECT_EQ(analyzer.ParseData(&buffer, &frames), 6u);
    }
    {
        SCOPED_TRACE("a gap drops the frame when asked, and a refused header starts afresh");
        CRTPStream analyzer;
        // Sequence 101 is missing, so the frame at time 0 goes, and its parameter set is not
        // carried into a later one. Packet 104 is refused, which costs the frame at 3600 although
        // 105 arrives with its marker. Only 106, complete in itself, is delivered.
        std::vector<Bytes> packets = {
            Packet(96, 100, 0, false, kSps),      Packet(96, 102, 0, true, kIdr),
            Packet(96, 103, 3600, false, kSlice), Packet(96, 104, 3600, false, Join({Hex("2d"), kSlice}), "b0"),
            Packet(96, 105, 3600, true, kSlice), // the cut packet left a gap too
            Packet(96, 106, 7200, true, kSlice),
        };
        packets[3].resize(14); // an extension header cut short
        const std::vector<Got> pictures = Parse(packets, {96, kEncodeH264B, 0, 0, 0, 0, true}, analyzer).got;
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].body, Join({Hex("00000001"), kSlice}));
    }
    {
        SCOPED_TRACE("damaged packets");
        const std::vector<Bytes> clean =
            CaptureRtp("-i " + Korvel::Testing::VideoClip(Korvel::Testing::VideoCodec::H264, 1).path + " -c copy");
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            std::vector<Bytes> damaged;
            // The seed differs from packet to packet, so a run does not repeat one damage pattern.
            // No frames are compared: the case passes when all packets have been parsed.
            for (const Bytes& packet : clean)
                damaged.push_back(Korvel::Testing::Damaged(packet, seed * 1000 + uint32_t(damaged.size())));
            CRTPStream analyzer;
            Parse(damaged, {96, kEncodeH264B, 0, 0, 0, 0}, analyzer);
        }
    }
}

// The AU-header section of an AAC packet splits it into frames only where its sizes add up to the units behind
// it; otherwise the bytes behind one header are the frame, and nothing is read from outside the packet.
TEST(RTPStream, AacHeaderSectionsSplitOnlyWhereTheyAddUp)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<Bytes> units;
    };
    // The first two bytes give the section's length in bits, and a 16-bit header holds the frame
    // size in its upper 13: 0010 is 2 bytes and 0018 is 3. With five bytes behind them the two
    // sizes fit and the packet splits. With only b1b2 behind they do not, so one header is skipped
    // and the second, 0018, becomes part of the frame.
    const Case cases[] = {
        {"one header", Join({Hex("0010"), Hex("0018"), Hex("a1a2a3")}), {Hex("a1a2a3")}},
        {"two headers that add up",
         Join({Hex("0020"), Hex("0010"), Hex("0018"), Hex("b1b2"), Hex("c1c2c3")}),
         {Hex("b1b2"), Hex("c1c2c3")}},
        {"two headers that do not add up",
         Join({Hex("0020"), Hex("0010"), Hex("0018"), Hex("b1b2")}),
         {Hex("0018b1b2")}},
        {"a section longer than the packet", Join({Hex("0040"), Hex("0010"), Hex("0018")}), {Hex("0018")}},
        // 33 bits name two headers but are no whole number of them; their sizes claim far more than there is.
        {"a section of a bit length that is no whole number of headers",
         Join({Hex("0021"), Hex("fff8fff8")}),
         {Hex("fff8")}},
    };
    for (const Case& c : cases) {
        CRTPStream analyzer;
        const std::vector<Got> sounds =
            Parse({Packet(97, 1, 0, true, c.payload)}, {96, 0, 97, kEncodeAac, 44100, 1}, analyzer).got;
        ASSERT_EQ(sounds.size(), c.units.size()) << c.name;
        for (size_t i = 0; i < sounds.size(); ++i) {
            // Each unit goes out behind a 7-byte ADTS header, so the three bytes a1a2a3 make a
            // frame of 10.
            ASSERT_EQ(sounds[i].body.size(), 7 + c.units[i].size()) << c.name << " " << i;
            EXPECT_EQ(Bytes(sounds[i].body.begin() + 7, sounds[i].body.end()), c.units[i]) << c.name << " " << i;
            // The ADTS frame length, 13 bits across bytes 3 to 5, counts the header.
            const uint32_t length =
                ((sounds[i].body[3] & 3u) << 11) | (uint32_t(sounds[i].body[4]) << 3) | (sounds[i].body[5] >> 5);
            EXPECT_EQ(length, sounds[i].body.size()) << c.name << " " << i;
        }
    }
}

TEST(RTPStream, PcmWaitsForTheOtherHalfOfASampleAndSwapsBytes)
{
    CRTPStream analyzer;
    // The first packet ends in the middle of a sample: nothing is delivered until 04 completes
    // 0304, so three packets make two frames. RTP carries 16-bit samples high byte first and the
    // frames hold them low byte first, which turns 01020304 into 02010403.
    const std::vector<Bytes> packets = {Packet(10, 1, 0, true, Hex("010203")), Packet(10, 2, 2, true, Hex("04")),
                                        Packet(10, 3, 4, true, Hex("0506"))};
    const std::vector<Got> sounds = Parse(packets, {96, 0, 10, kEncodePcm16, 8000, 1}, analyzer).got;
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0].body, Hex("02010403"));
    EXPECT_EQ(sounds[1].body, Hex("0605"));
}

} // namespace
} // namespace Korvel::Sievra
