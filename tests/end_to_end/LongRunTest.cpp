// A live handle through a whole day of stream time: its memory stays flat and its output's times keep rising
// across the wrap of every clock on the way (the native 16-bit millisecond clock every 65.5 s, midnight and the
// year's end in the native date, the 32-bit count of 90 kHz ticks after 13.3 hours).
#include "Remuxo/Remuxo.h"
#include "support/Clips.h"
#include "support/Files.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own allocator keeps the count (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace Korvel::Testing {
namespace {

constexpr uint32_t kFrameMs = 250;
constexpr uint64_t kDayMs = 24ull * 3600 * 1000;
constexpr uint64_t kFrames = kDayMs / kFrameMs;

/// Bytes on the heap now.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

Kav::PackedTime PackedAt(std::time_t seconds)
{
    std::tm broken{};
    gmtime_r(&seconds, &broken);
    return {uint32_t(broken.tm_year + 1900), uint32_t(broken.tm_mon + 1), uint32_t(broken.tm_mday),
            uint32_t(broken.tm_hour),        uint32_t(broken.tm_min),     uint32_t(broken.tm_sec)};
}

/// A native stream of tiny pictures, four a second, made as it is fed.
class DayStream {
public:
    DayStream()
        : m_clip(ReadClip(MakeMedia("h264", "-f lavfi -i color=c=gray:s=16x16:r=4:d=12.5 -threads 1 "
                                            "-pix_fmt yuv420p -c:v libx264 -g 50 -bf 0")))
    {
    }

    /// Appends the next frames to `block` until it holds about `size` bytes; false at the end of the day.
    bool Next(Bytes& block, size_t size)
    {
        block.clear();
        for (; m_index < kFrames && block.size() < size; ++m_index) {
            const ClipFrame& picture = m_clip.frames[m_index % m_clip.frames.size()];
            KvavFrame frame;
            frame.kind = picture.key ? Kav::kKindKey : Kav::kKindPredicted;
            frame.sequence = uint32_t(m_index + 1);
            const uint64_t ms = m_index * kFrameMs;
            frame.time = PackedAt(kStart + std::time_t(ms / 1000));
            frame.milliseconds = uint16_t(kStartClock + ms);
            if (picture.key)
                frame.Record(PictureSizeRecord(16, 16));
            frame.Record(VideoCodecRecord(KvavCodecCode(VideoCodec::H264), 4));
            frame.payload = picture.data;
            Append(block, frame.Build());
        }
        return !block.empty();
    }
    uint64_t Fed() const { return m_index; }

private:
    static constexpr std::time_t kStart = 1735646400; // 2024-12-31 12:00:00 UTC
    static constexpr uint16_t kStartClock = 65000;    // wraps in the first second
    Clip m_clip;
    uint64_t m_index = 0;
};

void WritePlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    std::FILE* file = static_cast<std::FILE*>(user);
    if (!(origin == 1 && offset == 0))
        std::fseek(file, long(offset), origin == 0 ? SEEK_SET : SEEK_CUR);
    std::fwrite(data, 1, length, file);
}

uint32_t BigEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

uint64_t PesTime(const uint8_t* p)
{
    return uint64_t(p[0] >> 1 & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 | uint64_t(p[3]) << 7 |
           p[4] >> 1;
}

/// The presentation time of each video PES of a transport stream, in 90 kHz ticks.
std::vector<uint64_t> TsTimes(const Bytes& ts)
{
    std::vector<uint64_t> times;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* packet = &ts[at];
        if (packet[0] != 0x47 || !(packet[1] & 0x40))
            continue;
        size_t payload = 4;
        if (packet[3] & 0x20)
            payload += 1 + packet[4];
        if (!(packet[3] & 0x10) || payload + 14 > 188)
            continue;
        const uint8_t* pes = packet + payload;
        if (pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && pes[3] == 0xE0 && (pes[7] & 0x80))
            times.push_back(PesTime(pes + 9));
    }
    return times;
}

/// The presentation time of each video PES of a program stream, in 90 kHz ticks.
std::vector<uint64_t> PsTimes(const Bytes& ps)
{
    std::vector<uint64_t> times;
    for (size_t at = 0; at + 14 <= ps.size(); ++at) {
        const uint8_t* pes = &ps[at];
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != 0xE0)
            continue;
        if (pes[7] & 0x80) {
            times.push_back(PesTime(pes + 9));
            // The first PES of a picture has the time; go on behind the PES.
        }
        at += 5 + BigEndian(pes + 4, 2);
    }
    return times;
}

/// The time of each video tag of an FLV stream, in milliseconds.
std::vector<uint64_t> FlvTimes(const Bytes& flv)
{
    std::vector<uint64_t> times;
    if (flv.size() < 13 || flv[0] != 'F')
        return times;
    for (size_t at = BigEndian(&flv[5], 4) + 4; at + 11 <= flv.size();) {
        const uint8_t* tag = &flv[at];
        const uint32_t size = BigEndian(tag + 1, 3);
        // Pictures only: not the AVC decoder configuration, which comes with the time of the picture it heads.
        if ((tag[0] & 0x1F) == 9 && size >= 2 && !((tag[11] & 0x0F) == 7 && tag[12] == 0))
            times.push_back(BigEndian(tag + 4, 3) | uint32_t(tag[7]) << 24);
        at += 11 + size + 4;
    }
    return times;
}

/// The date of each native frame, in seconds, with its millisecond clock.
std::vector<std::pair<uint64_t, uint16_t>> KavTimes(const Bytes& kav)
{
    std::vector<std::pair<uint64_t, uint16_t>> times;
    for (size_t at = 0; at + 24 <= kav.size();) {
        const uint8_t* frame = &kav[at];
        if (std::memcmp(frame, "KVAV", 4) != 0) {
            ++at;
            continue;
        }
        const uint32_t length = LoadU32LE(frame + 12);
        const Kav::PackedTime packed = Kav::UnpackTime(LoadU32LE(frame + 16));
        std::tm broken{};
        broken.tm_year = int(packed.year) - 1900;
        broken.tm_mon = int(packed.month) - 1;
        broken.tm_mday = int(packed.day);
        broken.tm_hour = int(packed.hour);
        broken.tm_min = int(packed.minute);
        broken.tm_sec = int(packed.second);
        times.emplace_back(uint64_t(timegm(&broken)), uint16_t(frame[20] | frame[21] << 8));
        at += std::max<uint32_t>(length, 1);
    }
    return times;
}

/// Every step between neighbouring times goes forward by `step` (within a tenth), modulo the clock's range.
void ExpectRising(const std::vector<uint64_t>& times, uint64_t modulus, uint64_t step, uint64_t frames)
{
    ASSERT_GE(times.size(), frames - frames / 100);
    uint64_t total = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const uint64_t forward = (times[i] - times[i - 1]) & (modulus - 1);
        ASSERT_GT(forward, 0u) << "at " << i << " of " << times.size();
        ASSERT_LT(forward, 10 * step) << "at " << i << " of " << times.size();
        total += forward;
    }
    EXPECT_NEAR(double(total), double(step) * double(times.size() - 1), double(step) * double(times.size()) / 10);
}

class LongRun : public ::testing::TestWithParam<int32_t> {};

TEST_P(LongRun, ADayOfStreamTimeKeepsMemoryFlatAndTimesRising)
{
    const int32_t type = GetParam();
    DayStream stream;
    const std::string path = TempPath("day.out");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    int64_t handle = 0;
    ASSERT_EQ(RX_OpenProc(8, type, WritePlaced, nullptr, file, &handle), RX_OK);
    Bytes block;
    block.reserve(1 << 17);
    size_t warm = 0;
    size_t peak = 0;
    while (stream.Next(block, 1 << 16)) {
        ASSERT_EQ(RX_InputData(handle, block.data(), int32_t(block.size())), RX_OK);
        // Measured from the second hour on, once every buffer has found its size.
        if (stream.Fed() * kFrameMs >= 3600 * 1000) {
            const size_t now = HeapInUse();
            if (warm == 0)
                warm = now;
            peak = std::max(peak, now);
        }
    }
    EXPECT_LT(peak - warm, size_t(256) << 10) << "the heap grew with the stream";
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);
    std::fclose(file);

    const Bytes output = ReadFile(path);
    std::remove(path.c_str());
    switch (type) {
    case RX_TYPE_TS: ExpectRising(TsTimes(output), 1ull << 33, 90 * kFrameMs, kFrames); break;
    case RX_TYPE_PS: ExpectRising(PsTimes(output), 1ull << 33, 90 * kFrameMs, kFrames); break;
    case RX_TYPE_FLV_STREAM: ExpectRising(FlvTimes(output), 1ull << 32, kFrameMs, kFrames); break;
    default: {
        const auto times = KavTimes(output);
        ASSERT_EQ(times.size(), kFrames);
        std::vector<uint64_t> clock;
        for (size_t i = 0; i < times.size(); ++i) {
            if (i > 0) {
                ASSERT_GE(times[i].first, times[i - 1].first) << "the date steps back at " << i;
            }
            clock.push_back(times[i].second);
        }
        EXPECT_EQ(times.back().first - times.front().first, kDayMs / 1000 - 1);
        ExpectRising(clock, 1 << 16, kFrameMs, kFrames);
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, LongRun,
                         ::testing::Values(RX_TYPE_TS, RX_TYPE_PS, RX_TYPE_FLV_STREAM, RX_TYPE_KAV_STREAM));

} // namespace
} // namespace Korvel::Testing
