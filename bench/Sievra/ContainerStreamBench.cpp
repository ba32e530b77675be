// The container stream analyzers beside TS and PS cut into raw frames: RTP packets, FLV tags, AVI chunks and MP4
// units, each from ten seconds of 720p at 16 Mbit/s as a camera or media server sends it.
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "StreamAnalzyer/MP4VOD/MP4VODStream.h"
#include "StreamAnalzyer/RTP/RTPStream.h"

#include "FrameFeed.h"
#include "common/Scan.h"
#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

using namespace Bench;

const std::string kVideo = "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -f lavfi -i sine=f=440:r=48000:d=10 -threads 1 "
                           "-pix_fmt yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast -b:v 16M ";

void FlvToFrames(benchmark::State& state)
{
    static const Bytes stream = Testing::ReadFile(Testing::MakeMedia("flv", kVideo + "-c:a aac -b:a 64k -f flv"));
    BlocksToFrames<CFlvStream>(state, stream);
}
BENCHMARK(FlvToFrames)->ArgName("block")->Arg(10240)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

void AviToFrames(benchmark::State& state)
{
    static const Bytes stream =
        Testing::ReadFile(Testing::MakeMedia("avi", kVideo + "-c:a pcm_alaw -ar 8000 -ac 1 -f avi"));
    BlocksToFrames<CAVIStream>(state, stream);
}
BENCHMARK(AviToFrames)->ArgName("block")->Arg(10240)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

/// Runs a fresh analyzer over the packets or units, one a call, as they arrive.
template <typename Analyzer>
void PacketsToFrames(benchmark::State& state, const std::vector<Bytes>& packets, void (*setUp)(Analyzer&) = nullptr)
{
    int64_t bytes = 0;
    for (const Bytes& packet : packets)
        bytes += int64_t(packet.size());
    CLogicData buffer;
    CountingSink sink;
    for (auto _ : state) {
        Analyzer analyzer;
        if (setUp)
            setUp(analyzer);
        for (const Bytes& packet : packets) {
            buffer.InputData(packet.data(), uint32_t(packet.size()));
            analyzer.ParseData(&buffer, &sink);
        }
        buffer.Clear();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["frames"] = benchmark::Counter(double(sink.frames), benchmark::Counter::kIsRate);
}

/// H.264 in RTP as a camera sends it: one NAL unit a packet, or FU-A fragments of at most 1400 bytes; the marker
/// on the last packet of each picture, the clock at 90 kHz.
std::vector<Bytes> RtpPackets()
{
    const Bytes h264 = Testing::ReadFile(Testing::MakeMedia("h264", kVideo + "-an -f h264"));
    std::vector<size_t> starts;
    for (size_t at = FindStartCode(h264); at != kNotFound; at = FindStartCode(h264, at + 3))
        starts.push_back(at + 3);
    constexpr size_t kMaxPayload = 1400;
    std::vector<Bytes> packets;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    const auto add = [&](ByteView head, ByteView body, bool marker) {
        Bytes packet = {0x80,
                        uint8_t((marker ? 0x80 : 0) | 96),
                        uint8_t(sequence >> 8),
                        uint8_t(sequence),
                        uint8_t(timestamp >> 24),
                        uint8_t(timestamp >> 16),
                        uint8_t(timestamp >> 8),
                        uint8_t(timestamp),
                        0x12,
                        0x34,
                        0x56,
                        0x78};
        ++sequence;
        Append(packet, head);
        Append(packet, body);
        packets.push_back(std::move(packet));
    };
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : h264.size();
        while (end > starts[k] && h264[end - 1] == 0)
            --end; // the zero byte of a four-byte start code
        const ByteView nal = ByteView(h264).subspan(starts[k], end - starts[k]);
        const uint8_t type = nal[0] & 0x1F;
        const bool picture = type == 1 || type == 5;
        if (nal.size() <= kMaxPayload) {
            add({}, nal, picture);
        } else {
            for (size_t at = 1; at < nal.size(); at += kMaxPayload) {
                const bool last = at + kMaxPayload >= nal.size();
                const uint8_t fu[2] = {uint8_t((nal[0] & 0xE0) | 28),
                                       uint8_t((at == 1 ? 0x80 : 0) | (last ? 0x40 : 0) | type)};
                add(ByteView(fu, 2), nal.subspan(at, std::min(kMaxPayload, nal.size() - at)), picture && last);
            }
        }
        if (picture)
            timestamp += 3600;
    }
    return packets;
}

void RtpToFrames(benchmark::State& state)
{
    static const std::vector<Bytes> packets = RtpPackets();
    PacketsToFrames<CRTPStream>(state, packets, [](CRTPStream& analyzer) {
        analyzer.SetParam("rtp_payload_type", 96);
        analyzer.SetParam("rtp_encode_type", int32_t(kEncodeH264B));
        analyzer.SetParam("rtp_audio_payload_type", 127);
    });
}
BENCHMARK(RtpToFrames)->Unit(benchmark::kMillisecond);

/// One unit: "MP4D", the unit's length, its kind (0 data, 1 movie box), the 56-bit file offset of its first byte,
/// four bytes not read, and its bytes.
Bytes Mp4Unit(uint8_t kind, uint64_t offset, ByteView payload)
{
    Bytes unit = {'M', 'P', '4', 'D'};
    const uint32_t length = uint32_t(payload.size() + 20);
    for (int i = 0; i < 4; ++i)
        unit.push_back(uint8_t(length >> (8 * i)));
    unit.push_back(kind);
    for (int i = 0; i < 7; ++i)
        unit.push_back(uint8_t(offset >> (8 * i)));
    unit.insert(unit.end(), 4, 0);
    Append(unit, payload);
    return unit;
}

/// The movie box first, then the file in units of `size` bytes.
std::vector<Bytes> Mp4Units(size_t size)
{
    const Bytes file =
        Testing::ReadFile(Testing::MakeMedia("mp4", kVideo + "-c:a aac -b:a 64k -movflags +faststart -f mp4"));
    std::vector<Bytes> units;
    for (size_t at = 0; at + 8 <= file.size();) {
        const uint32_t box = LoadU32BE(file.data() + at);
        if (box < 8 || at + box > file.size())
            break;
        if (std::memcmp(file.data() + at + 4, "moov", 4) == 0)
            units.push_back(Mp4Unit(1, 0, ByteView(file).subspan(at, box)));
        at += box;
    }
    for (size_t at = 0; at < file.size(); at += size)
        units.push_back(Mp4Unit(0, at, ByteView(file).subspan(at, std::min(size, file.size() - at))));
    return units;
}

void Mp4UnitsToFrames(benchmark::State& state)
{
    static const std::vector<Bytes> small = Mp4Units(10240);
    static const std::vector<Bytes> large = Mp4Units(64 << 10);
    PacketsToFrames<CMP4VODStream>(state, state.range(0) == 10240 ? small : large);
}
BENCHMARK(Mp4UnitsToFrames)->ArgName("unit")->Arg(10240)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
