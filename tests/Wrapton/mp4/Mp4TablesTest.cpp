// The sample tables of long recordings: what they give back, and what they cost while the recording lasts.
#include "Mp4Output.h"

#include "mp4packet/Box/SampleTable.h"

#include "common/Scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own allocator keeps the count (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace Korvel::Wrapton::Testing {
namespace {

using namespace Mp4;

/// Bytes on the heap now, large blocks included.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
#endif
}

/// The entries of the table box `type` in `tables`, each `width` bytes, behind their count at `countAt` bytes
/// from the type.
std::vector<uint64_t> Entries(ByteView tables, std::string_view type, size_t countAt, size_t width)
{
    const size_t box = FindBytes(tables, type);
    EXPECT_NE(box, kNotFound) << type;
    if (box == kNotFound)
        return {};
    const uint32_t count = LoadU32BE(&tables[box + countAt]);
    std::vector<uint64_t> entries;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = &tables[box + countAt + 4 + i * width];
        entries.push_back(width == 8 ? LoadU64BE(entry) : LoadU32BE(entry));
    }
    return entries;
}

TEST(Mp4Tables, OffsetsSizesAndSyncSamplesComeBackAsTheyWereAdded)
{
    // Enough samples to fill several blocks of every table.
    constexpr uint32_t kSamples = 5000;
    struct Case {
        const char* what;
        BoxMode mode;
        uint64_t first; ///< The first sample's offset.
        /// The bytes of other tracks in front of sample i.
        uint64_t (*gap)(uint32_t i);
        uint32_t (*size)(uint32_t i) = [](uint32_t i) { return 1 + i * 7919 % 70000; };
    };
    const Case kCases[] = {
        {"one behind the other", BoxMode::Mp4, 48, [](uint32_t) { return uint64_t(0); }},
        {"between sound frames", BoxMode::QuickTime, 36,
         [](uint32_t i) { return i % 3 == 0 ? uint64_t(0) : uint64_t(300 + i % 200); }},
        {"each in its own media box", BoxMode::Mp4Forward, 48, [](uint32_t) { return uint64_t(8); }},
        {"past 4 GiB, with a jump of 8 GiB", BoxMode::Mp4Large, (uint64_t(1) << 32) - 100000,
         [](uint32_t i) { return i == 4000 ? uint64_t(1) << 33 : uint64_t(i % 2 * 700); }},
        {"of one size, then of others", BoxMode::Mp4, 48, [](uint32_t i) { return uint64_t(i % 2 * 900); },
         [](uint32_t i) { return i < 3000 ? 320u : 320 + i % 3; }},
        {"all of one size", BoxMode::Mp4, 48, [](uint32_t i) { return uint64_t(i % 2 * 900); },
         [](uint32_t) { return 640u; }},
    };
    for (const Case& c : kCases) {
        SampleTable table;
        table.Init(true, 1000, 40, 40);
        std::vector<uint64_t> offsets, sizes, sync;
        uint64_t offset = c.first;
        for (uint32_t i = 0; i < kSamples; ++i) {
            if (i > 0)
                offset += c.gap(i);
            const uint32_t size = c.size(i);
            const uint32_t subType = i % 50 == 0 ? kSubKey : kSubPredicted;
            table.Reserve();
            table.Add({.size = size, .offset = offset, .subType = subType, .timestamp = 40 * i});
            offsets.push_back(offset);
            sizes.push_back(size);
            if (subType == kSubKey)
                sync.push_back(i + 1);
            offset += size;
        }
        ByteWriter out;
        table.Write(out, c.mode);
        EXPECT_LE(out.Size(), table.WriteSizeBound(c.mode)) << c.what;
        EXPECT_EQ(Entries(out.View(), "stsz", 12, 4), sizes) << c.what;
        EXPECT_EQ(Entries(out.View(), "stss", 8, 4), sync) << c.what;
        if (HasLargeOffsets(c.mode)) {
            EXPECT_EQ(Entries(out.View(), "co64", 8, 8), offsets) << c.what;
        } else {
            EXPECT_EQ(Entries(out.View(), "stco", 8, 4), offsets) << c.what;
        }
    }
}

TEST(Mp4Tables, SoundOfOneFrameLengthHoldsNoSizeForEachSample)
{
    // G.711 in frames of 40 ms, a picture between every two.
    SampleTable table;
    table.Init(false, 8000, 0, 0);
    constexpr uint32_t kFrames = 20000;
    const size_t before = HeapInUse();
    uint64_t offset = 48;
    for (uint32_t i = 0; i < kFrames; ++i) {
        table.Reserve();
        table.Add({.size = 320, .offset = offset, .timestamp = 40 * i, .ruleDelta = 320});
        offset += 320 + (i % 2 == 1 ? 1500 + i % 500 : 0);
    }
    // What remains is where the runs of two frames lie: a few bytes each.
    EXPECT_LT(double(HeapInUse() - before) / kFrames, 2.5) << "bytes a sample";
}

TEST(Mp4Tables, PresentationTimesOfLongStreamsGiveTheirSortedTimesAsDecodeTimes)
{
    // Presentation times in decoding order, 40 ms apart when sorted.
    std::vector<uint32_t> pyramid; // I P B B B in groups of five, as an encoder with three B pictures orders them
    for (uint32_t group = 0; group < 800; ++group)
        for (uint32_t place : {0, 4, 2, 1, 3})
            pyramid.push_back(1000 + 40 * (5 * group + place));
    // Rising times with one that arrives as late as the writer's window of 64 reaches, and one just beyond it.
    const auto late = [](uint32_t places) {
        std::vector<uint32_t> times;
        for (uint32_t i = 0; i < 300; ++i)
            times.push_back(40 * i);
        const uint32_t moved = times[200 - places];
        times.erase(times.begin() + 200 - places);
        times.insert(times.begin() + 200, moved);
        return times;
    };
    const struct {
        const char* what;
        std::vector<uint32_t> timestamps;
    } kCases[] = {{"a B pyramid", pyramid}, {"64 places late", late(64)}, {"65 places late", late(65)}};

    for (const auto& c : kCases) {
        PresentationTimes times;
        // The pictures whose times step back are B pictures.
        for (size_t i = 0; i < c.timestamps.size(); ++i)
            times.Add(c.timestamps[i], 40, i > 0 && c.timestamps[i] < c.timestamps[i - 1]);
        std::vector<int64_t> sorted(c.timestamps.begin(), c.timestamps.end());
        std::sort(sorted.begin(), sorted.end());
        int64_t delay = 0;
        for (size_t i = 0; i < sorted.size(); ++i)
            delay = std::max(delay, sorted[i] - int64_t(c.timestamps[i]));
        std::vector<uint32_t> offsets;
        for (size_t i = 0; i < sorted.size(); ++i)
            offsets.push_back(uint32_t(int64_t(c.timestamps[i]) - sorted[i] + delay));

        ByteWriter stts, ctts;
        times.WriteDecodeTimes(stts);
        times.WriteCompositionOffsets(ctts);
        EXPECT_EQ(Expanded(stts.View()), std::vector<uint32_t>(sorted.size(), 40)) << c.what;
        EXPECT_EQ(Expanded(ctts.View()), offsets) << c.what;
        EXPECT_EQ(times.Duration(), 40u * sorted.size()) << c.what;
        EXPECT_EQ(times.EarliestMediaTime(), uint64_t(delay)) << c.what;
        EXPECT_EQ(times.EntryCount(), LoadU32BE(stts.Data() + 12) + LoadU32BE(ctts.Data() + 12)) << c.what;
    }
}

/// Keeps nothing of the file but its end, the length of the movie box and the heap in use when it came.
struct TailOnly {
    uint64_t end = 0;
    size_t movieLength = 0;
    size_t heapWithMovie = 0;

    static int Take(WTOutputInfo* chunk, void* user)
    {
        auto& output = *static_cast<TailOnly*>(user);
        output.end = std::max(output.end, chunk->offset + chunk->length);
        if (chunk->length >= 8 && LoadU32BE(chunk->data + 4) == FourCC("moov")) {
            output.movieLength = chunk->length;
            output.heapWithMovie = HeapInUse();
        }
        return 0;
    }
};

TEST(Mp4Tables, TwentyMinutesHoldAFewBytesASampleAndTheTailOneMovieBox)
{
    // Camera-like 25 pictures a second with B pictures stamped in presentation order, and AAC at 48 kHz: 30,000
    // pictures and 56,250 sound frames in 20 minutes.
    const ReorderedClip clip = MakeReorderedClip(VideoCodec::H264, "-bf 3 -g 25");
    const Clip sound = AudioClip(AudioCodec::Aac, 1, 48000, 2);
    TailOnly output;
    WTCreateParam create{};
    create.size = sizeof create;
    create.user = &output;
    create.output = TailOnly::Take;
    const WTHandle writer = WT_CreateHandle(kPackageMp4, &create);
    ASSERT_NE(writer, nullptr);
    WTHeaderInfo header{};
    header.size = sizeof header;
    ASSERT_EQ(WT_CreateHeader(writer, &header), 0u);

    const size_t pictures = clip.video.frames.size();
    const uint32_t period = uint32_t(pictures * 40);
    size_t samples = 0, sounds = 0;
    const auto feedUntil = [&](uint32_t endMs) {
        for (; samples * 40 < endMs; ++samples) {
            const uint32_t base = uint32_t(samples / pictures) * period;
            const ClipFrame& picture = clip.video.frames[samples % pictures];
            const uint32_t time = base + clip.times[samples % pictures];
            const uint32_t subType = SubTypeOf(VideoCodec::H264, picture.data, picture.key);
            const WTFrameInfo frame = VideoFrame(picture.data, 2, subType, time);
            ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
            for (; uint64_t(sounds) * 1024 * 1000 / 48000 < uint64_t(samples) * 40; ++sounds) {
                const uint32_t soundTime = uint32_t(uint64_t(sounds) * 1024 * 1000 / 48000);
                const WTFrameInfo frame =
                    AudioFrame(sound.frames[sounds % sound.frames.size()].data, 26, 48000, 2, soundTime);
                ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
            }
        }
    };
    feedUntil(5 * 60 * 1000);
    const size_t fiveMinutes = HeapInUse();
    const size_t fiveMinuteSamples = samples + sounds;
    feedUntil(20 * 60 * 1000);
    const size_t twentyMinutes = HeapInUse();
    const double perSample = double(twentyMinutes - fiveMinutes) / double(samples + sounds - fiveMinuteSamples);
    EXPECT_LT(perSample, 12.0) << "bytes a sample held by the tables";

    ASSERT_EQ(WT_CreateTailer(writer, nullptr), 0u);
    const size_t tail = output.heapWithMovie - twentyMinutes;
    ASSERT_GT(output.movieLength, 0u);
    // The movie box once, in a buffer of about its size.
    EXPECT_LT(tail, output.movieLength + output.movieLength / 8) << "heap taken by the tail";
    WT_DestroyHandle(writer);
}

} // namespace
} // namespace Korvel::Wrapton::Testing
