// The stream packaging component: every chunk of an input reaches GetData, and ffmpeg reads the joined output.
#include "Component/StreamPackage.h"
#include "Sievra/Sievra.h"
#include "Wrapton/Wrapton.h"
#include "support/Clips.h"
#include "support/Input.h"
#include "tool/FrameCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <tuple>

namespace Korvel::Wrapton {
namespace {

using namespace Testing;

Component::TComPtr<IWrapton> CreateStream(const std::string& name)
{
    initWraptonComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<IWrapton::IFactory>("Wrapton");
    EXPECT_NE(factory, nullptr);
    return Component::makeComponentObject(factory ? factory->create(name) : nullptr);
}

/// Feeds the clip's pictures and joins everything GetData gives after each.
Bytes Package(IWrapton& package, const Clip& clip)
{
    Bytes joined;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        AttrMap picture{{"frametype", 86},
                        {"framesubtype", clip.frames[i].key ? 1 : 2},
                        {"encodetype", 2},
                        {"width", kClipWidth},
                        {"height", kClipHeight},
                        {"rate", kClipFrameRate},
                        {"timestamp", int64_t(i * 40)}};
        EXPECT_TRUE(package.InputData(clip.frames[i].data.data(), uint32_t(clip.frames[i].data.size()), picture));
        TSharedPtr<IWraptonData> data;
        while (package.GetData(data))
            joined.insert(joined.end(), data->getBuffer(), data->getBuffer() + data->getLen());
        EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoBackup));
    }
    return joined;
}

TEST(StreamPackage, TheJoinedOutputOfEachStreamDecodesToThePictures)
{
    const Clip clip = VideoClip(VideoCodec::H264);
    const std::vector<std::string> pictures = PictureChecksums(clip.path);
    for (const char* name : {"ts", "PS", "flv"}) {
        SCOPED_TRACE(name);
        auto package = CreateStream(name);
        const Bytes joined = Package(*package, clip);
        const std::string path = TempFile(std::string("stream.") + name, joined);
        // No tail: the last picture may be missing.
        const auto decoded = PictureChecksums(path);
        ASSERT_GE(decoded.size() + 1, pictures.size());
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), pictures.begin()));
    }
}

TEST(StreamPackage, AnEncryptKeyHidesTheWholePayloadOfKavFrames)
{
    const Clip clip = VideoClip(VideoCodec::H264);
    const Bytes& payload = clip.frames.at(0).data;
    ASSERT_GT(payload.size(), 200u);
    const Bytes tail(payload.end() - 64, payload.end());
    auto written = [&](bool encrypt) {
        auto package = CreateStream("kav");
        const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        if (encrypt) {
            EXPECT_TRUE(package->SetParamData("encrypt", key, sizeof key));
        }
        AttrMap picture{{"frametype", 86},     {"framesubtype", 1},     {"encodetype", 2},
                        {"width", kClipWidth}, {"height", kClipHeight}, {"rate", kClipFrameRate}};
        EXPECT_TRUE(package->InputData(payload.data(), uint32_t(payload.size()), picture));
        Bytes joined;
        TSharedPtr<IWraptonData> data;
        while (package->GetData(data))
            joined.insert(joined.end(), data->getBuffer(), data->getBuffer() + data->getLen());
        return joined;
    };
    const auto contains = [](const Bytes& haystack, const Bytes& needle) {
        return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
    };
    const Bytes plain = written(false), hidden = written(true);
    EXPECT_TRUE(contains(plain, tail));
    ASSERT_FALSE(hidden.empty());
    // The end of the payload lies past any partial region: only a whole-payload region hides it.
    EXPECT_FALSE(contains(hidden, tail));
}

Memory::CPacket AsPacket(ByteView bytes)
{
    Memory::CPacket packet(bytes.size());
    std::copy(bytes.begin(), bytes.end(), packet.getBuffer());
    return packet;
}

Bytes Contents(const Memory::CPacket& packet)
{
    return Bytes(packet.getBuffer(), packet.getBuffer() + packet.size());
}

/// The clip's pictures through a "kav" component in one of its three input forms: an attribute map with the
/// output taken by GetData, a map with a packet to write into, and the fixed record with the payload in pieces.
enum class KavInput { Map, MapIntoPacket, RecordWithPieces };

Bytes PackageKav(const Clip& clip, KavInput form, const Bytes& key)
{
    auto package = CreateStream("kav");
    if (!key.empty()) {
        EXPECT_TRUE(package->SetParamData("encrypt", key.data(), uint32_t(key.size())));
    }
    Bytes joined;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        Bytes payload = clip.frames[i].data; // encrypted in place when given by pointer
        Memory::CPacket packet(16);
        if (form == KavInput::RecordWithPieces) {
            std::deque<Memory::CPacket> pieces;
            for (const Bytes& piece : Pieces(payload, 700))
                pieces.push_back(AsPacket(piece));
            CmptFrameInfo in{}, out{};
            in.length = uint32_t(payload.size());
            in.frameType = 'V';
            in.subType = clip.frames[i].key ? 1 : 2;
            in.encodeType = 2;
            in.width = kClipWidth, in.height = kClipHeight, in.frameRate = kClipFrameRate;
            EXPECT_TRUE(package->InputDataEx(uint64_t(reinterpret_cast<uintptr_t>(&pieces)), in, packet, out)) << i;
            EXPECT_EQ(out.frameType, uint32_t('V'));
            Append(joined, Contents(packet));
            continue;
        }
        AttrMap picture{{"frametype", 86},       {"framesubtype", clip.frames[i].key ? 1 : 2},
                        {"encodetype", 2},       {"width", kClipWidth},
                        {"height", kClipHeight}, {"rate", kClipFrameRate}};
        if (form == KavInput::MapIntoPacket) {
            EXPECT_TRUE(package->InputData(payload.data(), uint32_t(payload.size()), picture, packet)) << i;
            Append(joined, Contents(packet));
        } else {
            EXPECT_TRUE(package->InputData(payload.data(), uint32_t(payload.size()), picture)) << i;
            TSharedPtr<IWraptonData> data;
            while (package->GetData(data))
                Append(joined, {data->getBuffer(), data->getLen()});
        }
    }
    return joined;
}

/// The payloads that the KVAV analyzer reads from `stream`, decrypted with `key` when one is given.
std::vector<Bytes> KvavBodies(const Bytes& stream, const Bytes& key)
{
    using namespace Sievra;
    QZHandle parser = QZ_CreateSievra(1 << 20);
    if (!key.empty()) {
        EXPECT_EQ(QZ_StreamEncryptKey(parser, 1, key.data(), uint32_t(key.size())), 0);
    }
    std::vector<Bytes> bodies;
    auto drain = [&] {
        for (QZ_FRAME_INFO frame{}; QZ_GetOneFrame(parser, &frame) == 0; frame = {}) {
            EXPECT_EQ(uint32_t{frame.streamType}, uint32_t(QZ_STREAM_KVAV));
            EXPECT_EQ(uint32_t{frame.valid}, 0u);
            bodies.emplace_back(frame.body, frame.body + frame.bodyLength);
        }
    };
    QZ_ParseData(parser, stream.data(), uint32_t(stream.size()));
    drain();
    QZ_FlushBuffer(parser);
    drain();
    QZ_Destroy(parser);
    return bodies;
}

TEST(StreamPackage, KavOutputOfEachInputFormReadsBackAndAnEncryptKeyRestoresThePayload)
{
    const Clip clip = VideoClip(VideoCodec::H264, 0.5);
    std::vector<Bytes> payloads;
    for (const ClipFrame& frame : clip.frames)
        payloads.push_back(frame.data);
    const Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
    for (const KavInput form : {KavInput::Map, KavInput::MapIntoPacket, KavInput::RecordWithPieces}) {
        SCOPED_TRACE(int(form));
        EXPECT_EQ(KvavBodies(PackageKav(clip, form, {}), {}), payloads);
        const Bytes hidden = PackageKav(clip, form, key);
        const std::vector<Bytes> onTheWire = KvavBodies(hidden, {});
        ASSERT_EQ(onTheWire.size(), payloads.size());
        for (size_t i = 0; i < payloads.size(); ++i) {
            // The whole payload is the region: its last whole block is hidden too.
            const auto last = [](const Bytes& body) {
                const size_t end = body.size() / 16 * 16;
                return Bytes(body.begin() + long(end) - 16, body.begin() + long(end));
            };
            ASSERT_EQ(onTheWire[i].size(), payloads[i].size());
            EXPECT_NE(last(onTheWire[i]), last(payloads[i])) << i;
        }
        EXPECT_EQ(KvavBodies(hidden, key), payloads);
    }
}

TEST(StreamPackage, ALargeRtpFrameGivesEveryPacketWithConsecutiveSequenceNumbers)
{
    // One coded slice of 200000 bytes, without a start code inside.
    Bytes unit = RandomBytes(200000, 5);
    std::replace(unit.begin(), unit.end(), uint8_t(0), uint8_t(1));
    unit[0] = 0x65;
    const Bytes frame = Join({Hex("00000001"), unit});
    auto package = CreateStream("rtp");
    AttrMap picture{{"frametype", 86}, {"framesubtype", 1}, {"encodetype", 2}, {"rate", 25}};
    ASSERT_TRUE(package->InputData(frame.data(), uint32_t(frame.size()), picture));

    // Each packet: its 16-bit length, the RTP header, a fragmentation unit's two bytes and a piece of the slice.
    Bytes rebuilt;
    std::vector<uint16_t> sequences;
    bool ended = false;
    TSharedPtr<IWraptonData> data;
    while (package->GetData(data)) {
        const ByteView packet(data->getBuffer(), data->getLen());
        ASSERT_GT(packet.size(), 16u);
        EXPECT_EQ(LoadU16BE(packet.data()), packet.size() - 2);
        sequences.push_back(LoadU16BE(packet.data() + 4));
        const uint8_t indicator = packet[14], header = packet[15];
        EXPECT_EQ(indicator & 0x1F, 28);
        EXPECT_EQ((header & 0x80) != 0, sequences.size() == 1) << "start bit";
        ended = (header & 0x40) != 0;
        EXPECT_EQ(ended, (packet[3] & 0x80) != 0) << "the marker goes with the end bit";
        if (rebuilt.empty())
            rebuilt.push_back(uint8_t((indicator & 0xE0) | (header & 0x1F)));
        Append(rebuilt, packet.subspan(16));
    }
    EXPECT_TRUE(ended);
    EXPECT_GT(sequences.size(), 200u);
    for (size_t i = 1; i < sequences.size(); ++i)
        ASSERT_EQ(uint16_t(sequences[i - 1] + 1), sequences[i]) << i;
    EXPECT_EQ(rebuilt, unit);
}

/// The chunks that one input gave.
std::vector<Bytes> Chunks(IWrapton& package)
{
    std::vector<Bytes> chunks;
    TSharedPtr<IWraptonData> data;
    while (package.GetData(data))
        chunks.emplace_back(data->getBuffer(), data->getBuffer() + data->getLen());
    return chunks;
}

TEST(StreamPackage, TheRtpKeysSetTheWriterAndCustomDataGoesInFrontOfEachPacket)
{
    auto package = CreateStream("rtp");
    const std::pair<const char*, int64_t> keys[] = {
        {"max_rtp_packet_length", 400}, {"rtp_sequence_number", 0x12345},  {"rtp_timestamp", 90000},
        {"rtp_ssrc", 0xCAFEBABE},       {"rtp_audio_sample", 8000},        {"rtp_payload_type", 96},
        {"rtp_audio_payload_type", 8},  {"rtp_packet_output_all_flag", 0},
    };
    for (const auto& [key, value] : keys)
        EXPECT_TRUE(package->SetParam(key, value)) << key;
    for (const auto& [key, value] : keys) {
        int64_t read = -1;
        EXPECT_TRUE(package->GetParam(key, read)) << key;
        EXPECT_EQ(read, key == std::string_view("rtp_sequence_number") ? 0x2345 : value) << key << ": 16 bits";
    }

    const Bytes custom = Hex("C1C2C3"), audioCustom = Hex("A1A2"), extension = Hex("0102 0304");
    EXPECT_TRUE(package->SetParamData("rtp_custom_data", custom.data(), uint32_t(custom.size())));
    EXPECT_TRUE(package->SetParamData("rtp_audio_custom_data", audioCustom.data(), uint32_t(audioCustom.size())));
    EXPECT_TRUE(package->SetParamData("rtp_extension_data", extension.data(), uint32_t(extension.size())));
    TSharedPtr<IWraptonData> read;
    ASSERT_TRUE(package->GetParamData("rtp_extension_data", read));
    EXPECT_EQ(Bytes(read->getBuffer(), read->getBuffer() + read->getLen()), extension);
    // More than a packet carries (127 bytes of custom data, 4 of audio custom data), or nothing at all, is refused
    // and leaves what was set.
    const Bytes tooLong(300, 0xEE);
    for (const auto& [key, bytes, length] :
         {std::tuple{"rtp_custom_data", tooLong.data(), 128u}, std::tuple{"rtp_custom_data", tooLong.data(), 300u},
          std::tuple{"rtp_audio_custom_data", tooLong.data(), 5u},
          std::tuple{"rtp_custom_data", (const uint8_t*)nullptr, 3u}}) {
        EXPECT_FALSE(package->SetParamData(key, bytes, length)) << key << " " << length;
        EXPECT_EQ(Component::getLastError(), uint32_t(kWtBadArgument));
    }

    // Each chunk: the custom data of its kind, the packet's 16-bit length, the RTP header with the extension.
    const auto expectPacket = [&](const Bytes& chunk, const Bytes& prefix, uint8_t payloadType) {
        ASSERT_GT(chunk.size(), prefix.size() + 2 + 20);
        EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + ptrdiff_t(prefix.size())), prefix);
        const ByteView packet = ByteView(chunk).subspan(prefix.size() + 2);
        EXPECT_EQ(LoadU16BE(chunk.data() + prefix.size()), packet.size());
        EXPECT_LE(chunk.size(), 400u);
        EXPECT_EQ(packet[0], 0x90) << "version 2 with an extension";
        EXPECT_EQ(packet[1] & 0x7F, payloadType);
        EXPECT_EQ(Bytes(packet.begin() + 14, packet.begin() + 20), Hex("0001 01020304")) << "one word of extension";
    };
    const Bytes picture =
        Join({Hex("00000001 6742001E"), Hex("00000001 68CE3880"), Hex("00000001 65"), RandomBytes(900, 3)});
    AttrMap video{{"frametype", 'V'}, {"framesubtype", 1}, {"encodetype", 2}, {"rate", 25}, {"timestamp", 40}};
    ASSERT_TRUE(package->InputData(picture.data(), uint32_t(picture.size()), video));
    const std::vector<Bytes> pictures = Chunks(*package);
    ASSERT_GT(pictures.size(), 3u) << "the slice is cut to the packet length";
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        expectPacket(pictures[i], custom, 96);
        const uint8_t* header = pictures[i].data() + custom.size() + 2;
        EXPECT_EQ(LoadU16BE(header + 2), 0x2346 + i) << "the number set is the last one used";
        EXPECT_EQ(LoadU32BE(header + 4), 90000u);
        EXPECT_EQ(LoadU32BE(header + 8), 0xCAFEBABEu);
    }

    const Bytes sound(160, 0xD5);
    AttrMap audio{{"frametype", 'A'},   {"encodetype", 28}, {"samplespersec", 8000},
                  {"bitspersample", 8}, {"channels", 1},    {"timestamp", 40}};
    ASSERT_TRUE(package->InputData(sound.data(), uint32_t(sound.size()), audio));
    const std::vector<Bytes> sounds = Chunks(*package);
    ASSERT_EQ(sounds.size(), 1u);
    expectPacket(sounds[0], audioCustom, 8);
    EXPECT_EQ(Bytes(sounds[0].end() - 160, sounds[0].end()), sound);
}

TEST(StreamPackage, FailingCallsGiveTheirCodes)
{
    AttrMap frame{{"frametype", 86}};
    const uint8_t byte = 0;
    TSharedPtr<IWraptonData> data;
    auto unknown = CreateStream("Ts");
    EXPECT_FALSE(unknown->InputData(&byte, 1, frame));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoWriter));
    EXPECT_FALSE(unknown->SetParam("rtp_ssrc", 1));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoWriter));

    auto ts = CreateStream("ts");
    EXPECT_FALSE(ts->GetData(data));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoBackup));
    EXPECT_TRUE(ts->SetParam("unknown", 1));
    Memory::CPacket invalid;
    EXPECT_FALSE(ts->InputData(&byte, 1, frame, invalid));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoWriter));
    EXPECT_FALSE(ts->GetPacketCapacity(0, nullptr, nullptr));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtBadArgument));
    EXPECT_FALSE(ts->rev_func23());
    EXPECT_EQ(Component::getLastError(), Component::kNotProvided);
}

} // namespace
} // namespace Korvel::Wrapton
