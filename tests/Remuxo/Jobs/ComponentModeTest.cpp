// The stream-to-stream job's component mode: the record of its three components, the KAV converter packing frames
// through a real "Wrapton" component, and the packets read back through the parsing library's KVAV analyzer.
#include "ComponentMode.h"
#include "Sievra/Sievra.h"
#include "StreamToStreamImpl.h"
#include "Wrapton/Wrapton.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <deque>

namespace Korvel::Remuxo {
namespace {

using namespace Testing;
using Component::TComPtr;
using PacketList = std::deque<Memory::CPacket>;

constexpr uint32_t kVideo = 'V';

// The library is initialised first so that the factory can be found by its name. A missing factory
// gives a component made from null.
TComPtr<Wrapton::IWrapton> Packager(const char* name)
{
    Wrapton::initWraptonComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<Wrapton::IWrapton::IFactory>("Wrapton");
    return Component::makeComponentObject(factory ? factory->create(name) : nullptr);
}

// Describes a picture in the components' own numbers: subtype 1 for a key frame and 2 for others.
// The sequence starts at 100, so a reader that merely counted from 0 would be noticed. Index 3
// gives timestamp 120 and sequence 103.
ComponentFrame Picture(const ClipFrame& picture, uint32_t index)
{
    ComponentFrame frame{};
    frame.length = uint32_t(picture.data.size());
    frame.frameType = kVideo;
    frame.subType = picture.key ? 1 : 2;
    frame.encodeType = 2;
    frame.timestamp = index * 40;
    frame.year = 2021, frame.month = 3, frame.day = 4, frame.hour = 5, frame.minute = 6, frame.second = 7;
    frame.width = kClipWidth;
    frame.height = kClipHeight;
    frame.frameRate = kClipFrameRate;
    frame.sequence = 100 + index;
    return frame;
}

// Copies the bytes, so the source may go away after the call.
Memory::CPacket AsPacket(const Bytes& bytes)
{
    Memory::CPacket packet(bytes.size());
    std::memcpy(packet.getBuffer(), bytes.data(), bytes.size());
    return packet;
}

/// The payload in pieces of at most `size` bytes, as a parsing component would hand it over.
PacketList InPieces(const Bytes& payload, size_t size)
{
    PacketList pieces;
    for (const Bytes& piece : Pieces(payload, size))
        pieces.push_back(AsPacket(piece));
    return pieces;
}

// PacketConv takes the list of pieces as an integer. Nothing is handed over by this: the list must
// stay alive and in place until the call returns.
uint64_t Address(PacketList& pieces)
{
    return uint64_t(reinterpret_cast<uintptr_t>(&pieces));
}

// Packets and infos grow together, so the same index in both belongs to one delivery.
struct Delivered {
    std::vector<Bytes> packets;
    std::vector<ConverCmptInfo> infos;

    void Take(const Memory::CPacket& packet, const ConverCmptInfo& info)
    {
        packets.emplace_back(packet.getBuffer(), packet.getBuffer() + packet.size());
        infos.push_back(info);
    }
    // A plain function for the converter's target; the user pointer must be a Delivered. The job's
    // callback passes its arguments in the other order and calls Take itself.
    static void Sink(Memory::CPacket& packet, ConverCmptInfo& info, void* user)
    {
        static_cast<Delivered*>(user)->Take(packet, info);
    }
};

// Read the bodies, not the body pointers inside the frames: the joined stream and the parser are
// both gone when ParseKvav returns.
struct ReadBack {
    std::vector<Sievra::QZ_FRAME_INFO> frames;
    std::vector<Bytes> bodies;
};

/// Parses the joined packets as one stream, flushed at the end.
ReadBack ParseKvav(const std::vector<Bytes>& packets)
{
    using namespace Sievra;
    const Bytes stream = Join(packets);
    ReadBack read;
    QZHandle parser = QZ_CreateSievra(1 << 20);
    EXPECT_NE(parser, QZHandle{});
    QZ_ParseData(parser, stream.data(), uint32_t(stream.size()));
    // Takes frames until the parser has no more, and clears the description between calls so that
    // no field is carried over from the frame before.
    auto drain = [&] {
        for (QZ_FRAME_INFO frame{}; QZ_GetOneFrame(parser, &frame) == 0; frame = {}) {
            read.frames.push_back(frame);
            read.bodies.emplace_back(frame.body, frame.body + frame.bodyLength);
        }
    };
    drain();
    // A parser may hold back the last frame until it knows that no more data follows. The flush
    // releases it, and the second drain collects it.
    QZ_FlushBuffer(parser);
    drain();
    QZ_Destroy(parser);
    return read;
}

/// Each picture of the clip, read back from the stream with its type, size, sequence number and date.
void ExpectPictures(const ReadBack& read, const Clip& clip)
{
    // Guards the indexing below. In a helper, an ASSERT returns only from the helper, and the
    // calling test goes on.
    ASSERT_EQ(read.frames.size(), clip.frames.size());
    for (size_t i = 0; i < read.frames.size(); ++i) {
        const Sievra::QZ_FRAME_INFO frame = read.frames[i];
        EXPECT_EQ(uint32_t{frame.streamType}, uint32_t(Sievra::QZ_STREAM_KVAV)) << i;
        EXPECT_EQ(uint32_t{frame.valid}, 0u) << i;
        EXPECT_EQ(uint32_t{frame.frameType}, 1u) << i;
        // The analyzer numbers pictures differently from the component record: 0 for a key frame
        // and 1 for others, where Picture wrote 1 and 2.
        EXPECT_EQ(uint32_t{frame.subType}, clip.frames[i].key ? 0u : 1u) << i;
        EXPECT_EQ(uint32_t{frame.width}, kClipWidth) << i;
        EXPECT_EQ(uint32_t{frame.frameSeq}, 100 + i) << i;
        const Sievra::QZ_TIME time = frame.time;
        EXPECT_EQ(time.year, 2021u);
        EXPECT_EQ(time.hour, 5u);
        EXPECT_EQ(time.second, 7u);
        EXPECT_EQ(read.bodies[i], clip.frames[i].data) << i;
    }
}

TEST(KavPacketConv, PacksEachFrameIntoOnePacketThatTheKvavAnalyzerReadsBack)
{
    const Clip clip = VideoClip(VideoCodec::H264);
    auto converter = CreateTransmux(RX_TYPE_KAV_PACKET);
    Delivered delivered;
    ASSERT_EQ(converter->Open(PacketTarget{Delivered::Sink, &delivered}, 0), 0);
    auto kav = Packager("kav");
    for (uint32_t i = 0; i < clip.frames.size(); ++i) {
        // The converter has to join the pieces itself: a picture of 2500 bytes arrives as 1000,
        // 1000 and 500 and must leave as one packet.
        PacketList pieces = InPieces(clip.frames[i].data, 1000);
        ASSERT_EQ(converter->PacketConv(kav.get(), Address(pieces), Picture(clip.frames[i], i)), 0) << i;
    }
    ASSERT_EQ(delivered.packets.size(), clip.frames.size());
    for (size_t i = 0; i < delivered.infos.size(); ++i) {
        const ConverCmptInfo info = delivered.infos[i];
        EXPECT_EQ(info.size, 0u);
        EXPECT_EQ(info.frameType, kVideo);
        // The info keeps the numbers of the component record, so a key frame is 1 here although
        // the analyzer reads it back as 0.
        EXPECT_EQ(info.frameSubType, clip.frames[i].key ? 1u : 2u);
        EXPECT_EQ(info.encodeType, 2u);
        EXPECT_EQ(info.words[0], 21u) << "year - 2000";
        EXPECT_EQ(info.words[3], 5u) << "hour";
        EXPECT_EQ(info.words[7], kClipWidth);
        EXPECT_EQ(info.words[8], kClipHeight);
        EXPECT_EQ(info.words[16], 1u) << "valid";
    }
    ExpectPictures(ParseKvav(delivered.packets), clip);
}

TEST(KavPacketConv, NoPackagerOrARefusedFrameGivesNoPacket)
{
    const Clip clip = VideoClip(VideoCodec::H264, 0.2);
    auto converter = CreateTransmux(RX_TYPE_KAV_PACKET);
    Delivered delivered;
    converter->Open(PacketTarget{Delivered::Sink, &delivered}, 0);
    PacketList pieces = InPieces(clip.frames[0].data, 500);
    EXPECT_EQ(converter->PacketConv(nullptr, Address(pieces), Picture(clip.frames[0], 0)), 1);

    // The pieces must hold the announced length; the writer's refusal comes back as the result.
    auto kav = Packager("kav");
    ComponentFrame longer = Picture(clip.frames[0], 0);
    // One byte more than the pieces hold is enough for a refusal. The empty list below fails in
    // the same way, because the picture announces bytes that are not there.
    longer.length += 1;
    EXPECT_EQ(converter->PacketConv(kav.get(), Address(pieces), longer), 3);
    PacketList none;
    EXPECT_EQ(converter->PacketConv(kav.get(), Address(none), Picture(clip.frames[0], 0)), 3);
    EXPECT_TRUE(delivered.packets.empty());
}

TEST(ComponentRecord, HoldsTheThreeComponentsOfEachComponentTarget)
{
    for (const int32_t target : {RX_TYPE_TS_NEW, RX_TYPE_PS_NEW, RX_TYPE_KAV_PACKET}) {
        SCOPED_TRACE(target);
        std::unique_ptr<ComponentRecord> record;
        ASSERT_EQ(OpenComponent(target, &record), 0);
        ASSERT_TRUE(record && record->Complete());
        EXPECT_EQ(record->state, uint32_t(ComponentRecord::kComplete));
        EXPECT_EQ(record->converter->GetType(), uint32_t(target));
        EXPECT_EQ(CloseComponent(record), 0);
        // Closing also empties the caller's pointer, so no closed record is left to use.
        EXPECT_FALSE(record);
    }
    // A converter but no packaging component for the target.
    std::unique_ptr<ComponentRecord> record;
    EXPECT_EQ(OpenComponent(RX_TYPE_TS, &record), 4);
    EXPECT_FALSE(record);
    // A missing place for the result answers 15, while closing an empty record answers 1.
    EXPECT_EQ(OpenComponent(RX_TYPE_KAV_PACKET, nullptr), 15);
    EXPECT_EQ(CloseComponent(record), 1);

    Memory::CPacket packet(8);
    EXPECT_EQ(InputComponentPacket(nullptr, packet), 15);
    // A record without its components is told apart from no record at all: 1 here, 15 for null.
    ComponentRecord incomplete;
    EXPECT_EQ(InputComponentPacket(&incomplete, packet), 1);
}

/// A parsing component that takes packets: each packet is the payload of one picture of `clip`, in order.
class PacketParser : public Sievra::ISievra {
public:
    class Factory : public Sievra::ISievra::IFactory {
    public:
        // Keeps a reference, as does each parser made from it, so the clip must outlive them all.
        explicit Factory(const Clip& clip) : m_clip(clip) {}
        const char* getServerName() override { return "Local"; }
        Sievra::ISievra* create(const std::string&) override { return new PacketParser(m_clip); }

    private:
        const Clip& m_clip;
    };

    explicit PacketParser(const Clip& clip) : m_clip(clip) {}
    // The object frees itself, so it may only be created with new, as the factory does.
    void destroy() override { delete this; }
    Component::CVersion getVersion() override { return {}; }
    // Only queues the packet. The picture's description is added when getOneFrame takes it out
    // again.
    bool put(Memory::CPacket& packet) override
    {
        m_pending.push_back(packet);
        return true;
    }
    // Pairs the oldest waiting packet with the next picture of the clip. The holder must be a
    // PacketList and the description a ComponentFrame. More packets than the clip has pictures
    // would make at() throw.
    bool getOneFrame(void* description, void* holder) override
    {
        if (m_pending.empty())
            return false;
        *static_cast<ComponentFrame*>(description) = Picture(m_clip.frames.at(m_next), m_next);
        ++m_next;
        static_cast<PacketList*>(holder)->push_back(m_pending.front());
        m_pending.pop_front();
        return true;
    }

private:
    const Clip& m_clip;
    PacketList m_pending;
    uint32_t m_next = 0;
};

TEST(StreamToStreamComponents, KavPacketJobGivesOnePacketPerFrameToItsCallbackOnceOpened)
{
    const Clip clip = VideoClip(VideoCodec::H264);
    initRemuxoComponentLibrary();
    Sievra::initSievraComponentLibrary();
    Component::IFactoryUnknown* real = Component::getComponentFactory("Sievra");
    PacketParser::Factory standIn(clip);
    Component::registerFactory("Sievra", &standIn);
    auto* factory = Component::CComponentHelper::getComponentFactory<IStreamToStream::IFactory>("StreamToStream");
    auto job = Component::makeComponentObject(factory->create("ps", "kav_packet"));
    Component::registerFactory("Sievra", real);

    Delivered delivered;
    // Before open, frames are packed but nobody takes them: the first ten, up to the second key frame.
    constexpr size_t kBeforeOpen = 10;
    // What is delivered after the open must begin with a key frame, so the clip is checked for one
    // at this place.
    ASSERT_TRUE(clip.frames.at(kBeforeOpen).key);
    size_t fed = 0;
    for (; fed < kBeforeOpen; ++fed) {
        Memory::CPacket packet = AsPacket(clip.frames[fed].data);
        // The put succeeds although no callback is set yet.
        ASSERT_TRUE(job->put(packet));
    }
    ASSERT_TRUE(job->open([&](ConverCmptInfo& info, Memory::CPacket& packet) {
        delivered.Take(packet, info);
        return true;
    }));
    for (; fed < clip.frames.size(); ++fed) {
        Memory::CPacket packet = AsPacket(clip.frames[fed].data);
        ASSERT_TRUE(job->put(packet));
        // Each put delivers at once and nothing from before the open is made up for: the eleventh
        // picture, with fed at 10, gives a count of 1.
        EXPECT_EQ(delivered.packets.size(), fed + 1 - kBeforeOpen);
    }
    const ReadBack read = ParseKvav(delivered.packets);
    ASSERT_EQ(read.frames.size(), clip.frames.size() - kBeforeOpen);
    for (size_t i = 0; i < read.frames.size(); ++i) {
        // The first delivered picture has number 110, not 100: the ten before it used up their
        // numbers and were dropped.
        EXPECT_EQ(uint32_t{read.frames[i].frameSeq}, 100 + kBeforeOpen + i);
        EXPECT_EQ(read.bodies[i], clip.frames[kBeforeOpen + i].data) << i;
    }
}

} // namespace
} // namespace Korvel::Remuxo
