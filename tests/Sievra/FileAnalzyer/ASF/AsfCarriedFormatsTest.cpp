#include "FileAnalzyer/ASF/AsfFile.h"
#include "StreamAnalzyer/Company/LiyuanStream.h"

#include "../../Company/CompanyTesting.h"

#include <atomic>
#include <thread>

namespace Korvel::Sievra {
namespace {

constexpr uint32_t kPacketSize = 4096;

void PutGuid(Bytes& out, size_t at, std::initializer_list<uint8_t> guid)
{
    std::copy(guid.begin(), guid.end(), out.begin() + at);
}

void PutU64LE(Bytes& out, size_t at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[at + i] = uint8_t(value >> (8 * i));
}

/// The Stream Properties Object of a G.711 stream (number 2).
Bytes AudioStream()
{
    Bytes stream(78 + 18, 0);
    PutGuid(stream, 0,
            {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    PutU64LE(stream, 16, stream.size());
    PutGuid(stream, 24,
            {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
    PutU32LE(stream, 64, 18);
    stream[72] = 2;
    stream[78] = 7; // mu-law
    stream[80] = 1;
    PutU32LE(stream, 82, 8000);
    PutU32LE(stream, 86, 8000);
    return stream;
}

/// The Header Object of a file with one video stream (number 1) of this FourCC, and a sound stream (number 2).
Bytes AsfHeader(const char* fourCC)
{
    Bytes file(104, 0);
    PutGuid(file, 0, {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    PutU64LE(file, 16, file.size());
    PutU32LE(file, 92, kPacketSize);
    PutU32LE(file, 96, kPacketSize);
    Bytes stream(78 + 11 + 40, 0);
    PutGuid(stream, 0,
            {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    PutU64LE(stream, 16, stream.size());
    PutGuid(stream, 24,
            {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
    PutU32LE(stream, 64, 11 + 40);
    stream[72] = 1;
    PutU32LE(stream, 78, Testing::kClipWidth);
    PutU32LE(stream, 82, Testing::kClipHeight);
    PutU32LE(stream, 78 + 11, 40);
    PutU32LE(stream, 78 + 15, Testing::kClipWidth);
    PutU32LE(stream, 78 + 19, Testing::kClipHeight);
    std::memcpy(stream.data() + 78 + 27, fourCC, 4);
    Bytes header(30, 0);
    PutGuid(header, 0,
            {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
    const Bytes audio = AudioStream();
    PutU64LE(header, 16, 30 + file.size() + stream.size() + audio.size());
    header[24] = 3;
    return Join({header, file, stream, audio});
}

/// An ASF file that begins with a sound payload, then the video: each picture one media object, cut into packets
/// of one payload each.
Bytes AsfOf(const char* fourCC, const std::vector<Bytes>& pictures, const std::vector<bool>& keys)
{
    Bytes data(50, 0);
    PutGuid(data, 0, {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
    constexpr uint32_t kOverhead = 28;
    std::vector<std::pair<uint8_t, Bytes>> objects = {{2, SoundBytes(0)}};
    for (const Bytes& picture : pictures)
        objects.emplace_back(1, picture);
    for (size_t i = 0; i < objects.size(); ++i) {
        const Bytes& picture = objects[i].second;
        for (size_t offset = 0; offset < picture.size();) {
            const size_t piece = std::min<size_t>(picture.size() - offset, kPacketSize - kOverhead);
            Bytes packet(kPacketSize, 0);
            packet[0] = 0x82; // two bytes of error correction data
            packet[3] = 0x10; // a padding length of two bytes
            packet[4] = 0x5D; // byte-sized replicated data length, media object number and stream number
            const uint16_t padding = uint16_t(kPacketSize - kOverhead - piece);
            packet[5] = uint8_t(padding), packet[6] = uint8_t(padding >> 8);
            packet[13] = uint8_t(objects[i].first | (i > 0 && keys[i - 1] ? 0x80 : 0));
            packet[14] = uint8_t(i);
            PutU32LE(packet, 15, uint32_t(offset));
            packet[19] = 8;
            PutU32LE(packet, 20, uint32_t(picture.size()));
            PutU32LE(packet, 24, uint32_t(3000 + 40 * (i > 0 ? i - 1 : 0)));
            std::copy_n(picture.begin() + offset, piece, packet.begin() + kOverhead);
            data = Join({data, packet});
            offset += piece;
        }
    }
    PutU64LE(data, 16, data.size());
    return Join({AsfHeader(fourCC), data});
}

Bytes LiyuanPacked(ByteView picture)
{
    Bytes out;
    for (const Bytes& nal : SplitNals(picture)) {
        const uint16_t length = uint16_t(nal.size() + 4);
        out = Join({out, Bytes{uint8_t(length), uint8_t(length >> 8), 0xEE, 0xEE}, Testing::Hex("00 00 00 01"), nal});
    }
    return out;
}

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        const FrameInfo f = *frame;
        if (f.frameType != kFrameVideo)
            return refuse ? -1 : 0;
        numbers.push_back(uint32_t(index->index));
        encodeTypes.push_back(f.encodeType);
        bodies.push_back(f.body ? Bytes(f.body, f.body + f.bodyLength) : Bytes());
        return 0;
    }
    int OnFileInfo(FileInfo*) override { return 0; }
    std::vector<uint32_t> numbers, encodeTypes;
    std::vector<Bytes> bodies;
    bool refuse = false;
};

// Pictures of other makers' formats carried as ASF video come out as the clip's pictures, while parsing and again
// by index: Hik private blocks behind their block header, Hik PS packs taken apart by the Hik analyzer, Liyuan
// N264 pictures rebuilt by the Liyuan reader as H.264.
TEST(ASFFile, OtherMakersPayloadsComeOutAsTheirPictures)
{
    const Testing::Clip& clip = H264Clip();
    std::vector<bool> keys;
    for (const Testing::ClipFrame& f : clip.frames)
        keys.push_back(f.key);
    struct Case {
        const char* name;
        const char* fourCC;
        std::function<Bytes(const Testing::ClipFrame&)> wrap;
        size_t kept; ///< block header bytes left in front of the picture
        uint32_t encodeType;
    };
    const Case cases[] = {
        {"hik private", "HKH4",
         [](const Testing::ClipFrame& f) {
             return HikGroup({{uint16_t(f.key ? 0x1003 : 0x1004), f.data}},
                             Testing::kClipWidth | Testing::kClipHeight << 16);
         },
         20, 0},
        {"hik ps", "HKH4", [](const Testing::ClipFrame& f) { return StoredPsFrame(f.data); }, 0, 0},
        {"liyuan", "N264", [](const Testing::ClipFrame& f) { return LiyuanPacked(f.data); }, 0, kEncodeH264B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> wrapped;
        for (const Testing::ClipFrame& f : clip.frames)
            wrapped.push_back(c.wrap(f));
        CASFFile analyzer;
        Sink sink;
        CQZSmartPtr file =
            CreateFileManipulate(Testing::TempFile("carried.asf", AsfOf(c.fourCC, wrapped, keys)).c_str(), 0, 0);
        ASSERT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
        ASSERT_EQ(sink.bodies.size(), clip.frames.size());
        std::vector<Bytes> parsed, fetched;
        for (size_t i = 0; i < sink.bodies.size(); ++i) {
            parsed.emplace_back(sink.bodies[i].begin() + std::min(c.kept, sink.bodies[i].size()), sink.bodies[i].end());
            if (c.encodeType) {
                EXPECT_EQ(sink.encodeTypes[i], c.encodeType) << i;
            }
            IndexInfo entry{};
            FrameInfo frame{};
            entry.index = sink.numbers[i];
            ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u) << i;
            const Bytes body(frame.body, frame.body + frame.bodyLength);
            EXPECT_EQ(body, sink.bodies[i]) << i;
            fetched.emplace_back(body.begin() + std::min(c.kept, body.size()), body.end());
        }
        if (c.encodeType == kEncodeH264B) {
            // The rebuild is the Liyuan reader's; here each stored picture must be the one that goes through it.
            std::vector<Bytes> rebuilt;
            for (const Bytes& stored : wrapped) {
                CLinearBuffer out;
                ParseLiyuanN264(stored.data(), uint32_t(stored.size()), &out);
                rebuilt.emplace_back(out.Data(), out.Data() + out.Size());
            }
            EXPECT_EQ(fetched, rebuilt);
        } else {
            EXPECT_EQ(parsed, ClipPictures(clip));
            EXPECT_EQ(fetched, ClipPictures(clip));
        }
    }
}

// Pictures fetched by index while the file is still being parsed on another thread are those the parse hands
// out: the Hik analyzers and the rebuild buffers are shared between the two.
TEST(ASFFile, OtherMakersPicturesFetchedDuringTheParse)
{
    const Testing::Clip& clip = H264Clip();
    std::vector<bool> keys;
    for (const Testing::ClipFrame& f : clip.frames)
        keys.push_back(f.key);
    const std::vector<std::pair<const char*, std::function<Bytes(const Testing::ClipFrame&)>>> kinds = {
        {"HKH4", [](const Testing::ClipFrame& f) { return StoredPsFrame(f.data); }},
        {"N264", [](const Testing::ClipFrame& f) { return LiyuanPacked(f.data); }},
    };
    for (const auto& [fourCC, wrap] : kinds) {
        SCOPED_TRACE(fourCC);
        std::vector<Bytes> wrapped;
        for (const Testing::ClipFrame& f : clip.frames)
            wrapped.push_back(wrap(f));
        const std::string path = Testing::TempFile("threaded.asf", AsfOf(fourCC, wrapped, keys));
        std::vector<Bytes> expected;
        {
            CASFFile reference;
            Sink sink;
            CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
            ASSERT_EQ(reference.ParseFile(file.Get(), &sink), 0u);
            expected = sink.bodies;
        }
        CASFFile analyzer;
        Sink sink;
        CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
        std::atomic<bool> done{false};
        std::thread parser([&] {
            analyzer.ParseFile(file.Get(), &sink);
            done = true;
        });
        size_t served = 0, after = 0;
        // Index 0 is the sound payload; the pictures follow it.
        for (uint32_t i = 0; !done || after++ < 40; i = (i + 7) % uint32_t(expected.size())) {
            IndexInfo entry{};
            FrameInfo frame{};
            entry.index = i + 1;
            if (analyzer.GetFrameByIndex(&entry, &frame, nullptr) != 0)
                continue;
            ++served;
            EXPECT_EQ(Bytes(frame.body, frame.body + frame.bodyLength), expected[i]) << i;
        }
        parser.join();
        EXPECT_GT(served, 0u);
    }
}

// A sink that wants no data before the first picture: the kind of payload is still decided, from the first
// picture's bytes in the file, and the pictures come back by index as the clip's.
TEST(ASFFile, OtherMakersPayloadsAreDecidedWithoutTheirData)
{
    const Testing::Clip& clip = H264Clip();
    std::vector<bool> keys;
    std::vector<Bytes> wrapped;
    for (const Testing::ClipFrame& f : clip.frames) {
        keys.push_back(f.key);
        wrapped.push_back(
            HikGroup({{uint16_t(f.key ? 0x1003 : 0x1004), f.data}}, Testing::kClipWidth | Testing::kClipHeight << 16));
    }
    CASFFile analyzer;
    Sink sink;
    sink.refuse = true;
    CQZSmartPtr file =
        CreateFileManipulate(Testing::TempFile("nodata.asf", AsfOf("HKH4", wrapped, keys)).c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
    ASSERT_EQ(sink.numbers.size(), clip.frames.size());
    std::vector<Bytes> fetched;
    for (uint32_t number : sink.numbers) {
        IndexInfo entry{};
        FrameInfo frame{};
        entry.index = number;
        ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u) << number;
        fetched.emplace_back(frame.body + std::min(20u, uint32_t{frame.bodyLength}), frame.body + frame.bodyLength);
    }
    EXPECT_EQ(fetched, ClipPictures(clip));
}

} // namespace
} // namespace Korvel::Sievra
