#include "FileAnalzyer/MP4/Fragments.h"

#include "FileAnalzyer/MP4/Boxes.h"
#include "support/ChunkBuilder.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <vector>

namespace Korvel::Sievra {
namespace {

using Testing::Join;
using Testing::MakeBox;
using Testing::MakeFullBox;

/// Big-endian 32-bit fields, one after the other.
Bytes Fields(std::initializer_list<uint32_t> values)
{
    Bytes out;
    for (uint32_t value : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(value >> shift));
    return out;
}

std::optional<Chunk> Path(ByteView box, std::initializer_list<uint32_t> path)
{
    std::optional<Chunk> at = BoxAt(box);
    for (uint32_t tag : path)
        if (!at || !(at = FindChild(*at, tag)))
            break;
    return at;
}

// The movie box's own tables are read entry by entry, each in step with the others: a time entry that covers no
// sample, two runs of chunks, composition offsets in runs that end inside a chunk, a sync table. The rebuilt
// tables hold those samples and the fragment's after them.
TEST(MovieFragments, TheMoviesOwnTablesAreReadInStepAndTheFragmentsFollow)
{
    const Bytes stts = MakeFullBox("stts", 0, 0,
                                   {Fields({3,  // entry_count
                                            0,  // sample_count: covers no sample
                                            99, // sample_delta
                                            2,  // sample_count
                                            10, // sample_delta
                                            1,  // sample_count
                                            20 /* sample_delta */})});
    const Bytes stsc = MakeFullBox("stsc", 0, 0,
                                   {Fields({2, // entry_count
                                            1, // first_chunk
                                            2, // samples_per_chunk
                                            1, // sample_description_index
                                            2, // first_chunk
                                            1, // samples_per_chunk
                                            1 /* sample_description_index */})});
    const Bytes stsz = MakeFullBox("stsz", 0, 0,
                                   {Fields({0, // sample_size: listed
                                            3, // sample_count
                                            5, // entry_size
                                            6, // entry_size
                                            7 /* entry_size */})});
    const Bytes stco = MakeFullBox("stco", 0, 0,
                                   {Fields({2,   // entry_count
                                            100, // chunk_offset
                                            111 /* chunk_offset */})});
    const Bytes stss = MakeFullBox("stss", 0, 0,
                                   {Fields({1, // entry_count
                                            1 /* sample_number */})});
    const Bytes ctts = MakeFullBox("ctts", 0, 0,
                                   {Fields({2, // entry_count
                                            1, // sample_count
                                            4, // sample_offset
                                            2, // sample_count
                                            uint32_t(-2) /* sample_offset */})});
    const Bytes stbl = MakeBox("stbl", {MakeFullBox("stsd", 0, 0, {Fields({0})}), stts, stsc, stsz, stco, stss, ctts});
    const Bytes moov = MakeBox(
        "moov",
        {MakeBox("trak", {MakeFullBox("tkhd", 0, 0, {Fields({0, 0, 1 /* track_ID */, 0, 0})}),
                          MakeBox("mdia", {MakeFullBox("mdhd", 0, 0, {Fields({0, 0, 1000 /* timescale */, 0, 0})}),
                                           MakeBox("minf", {stbl})})}),
         MakeBox("mvex", {MakeFullBox("trex", 0, 0, {Fields({1 /* track_ID */, 1, 0, 0, 0})})})});
    // One sample of 8 bytes at the start of its fragment, 30 ticks long.
    const Bytes moof =
        MakeBox("moof", {MakeBox("traf", {MakeFullBox("tfhd", 0, 0x020000 /* base is the moof */, {Fields({1})}),
                                          MakeFullBox("trun", 0, 0x000301 /* data offset, duration, size */,
                                                      {Fields({1 /* sample_count */, 0 /* data_offset */, 30, 8})})})});
    const Bytes file = Join({moov, moof, MakeBox("mdat", {Bytes(8, 0)})});
    CQZSmartPtr handle = CreateFileManipulate(Testing::TempFile("fragments.mp4", file).c_str(), 0, 0);
    CMovieFragments fragments;
    Bytes rebuilt;
    ASSERT_TRUE(fragments.Rebuild(handle.Get(), file.size(), moov, &rebuilt));

    const uint32_t moofAt = uint32_t(moov.size());
    const std::vector<std::pair<uint32_t, Bytes>> expected = {
        {FourCC("stts"), Fields({0,  // version, flags
                                 3,  // entry_count
                                 2,  // sample_count
                                 10, // sample_delta
                                 1,  // sample_count
                                 20, // sample_delta
                                 1,  // sample_count: the fragment's sample
                                 30 /* sample_delta */})},
        {FourCC("stsc"), Fields({0, // version, flags
                                 2, // entry_count
                                 1, // first_chunk
                                 2, // samples_per_chunk
                                 1, // sample_description_index
                                 2, // first_chunk: the second, and the fragment's run
                                 1, // samples_per_chunk
                                 1 /* sample_description_index */})},
        {FourCC("stsz"), Fields({0, // version, flags
                                 0, // sample_size
                                 4, // sample_count
                                 5, // entry_size
                                 6, // entry_size
                                 7, // entry_size
                                 8 /* entry_size */})},
        {FourCC("stco"), Fields({0,   // version, flags
                                 3,   // entry_count
                                 100, // chunk_offset
                                 111, // chunk_offset
                                 moofAt /* chunk_offset: the fragment's data */})},
        {FourCC("stss"), Fields({0, // version, flags
                                 2, // entry_count
                                 1, // sample_number
                                 4 /* sample_number: the fragment's */})},
        {FourCC("ctts"), Fields({0,            // version, flags
                                 3,            // entry_count
                                 1,            // sample_count
                                 4,            // sample_offset
                                 2,            // sample_count
                                 uint32_t(-2), // sample_offset
                                 1,            // sample_count: the fragment's
                                 0 /* sample_offset */})},
    };
    for (const auto& [tag, body] : expected) {
        SCOPED_TRACE(tag);
        const std::optional<Chunk> table =
            Path(rebuilt, {FourCC("trak"), FourCC("mdia"), FourCC("minf"), FourCC("stbl"), tag});
        ASSERT_TRUE(table);
        EXPECT_EQ(Testing::ToHex(table->body), Testing::ToHex(body));
    }
}

// A movie header written before its fragments is given the length of its longest track and a next track ID above
// its tracks'; one that has them already keeps its own.
TEST(MovieFragments, TheMovieHeaderIsMendedForItsFragments)
{
    const struct {
        uint8_t version;
        uint32_t duration;
        uint32_t nextTrackId;
        uint32_t mendedDuration;
        uint32_t mendedNextTrackId;
    } cases[] = {
        {0, 0, 1, 18, 2},
        {0, 7, 5, 7, 5},
        {1, 0, 1, 18, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << ", duration " << c.duration);
        const auto mvhd = [&](uint32_t duration, uint32_t nextTrackId) {
            const Bytes times = c.version == 1 ? Fields({0, 0, // creation_time
                                                         0, 0, // modification_time
                                                         600,  // timescale
                                                         0, duration /* duration */})
                                               : Fields({0,   // creation_time
                                                         0,   // modification_time
                                                         600, // timescale
                                                         duration /* duration */});
            return MakeFullBox("mvhd", c.version, 0,
                               {times, Bytes(76, 0) /* rate to pre_defined */, Fields({nextTrackId})});
        };
        const Bytes stbl = MakeBox("stbl", {MakeFullBox("stsd", 0, 0, {Fields({0})})}); // no samples of its own
        const Bytes moov = MakeBox(
            "moov",
            {mvhd(c.duration, c.nextTrackId),
             MakeBox("trak", {MakeFullBox("tkhd", 0, 0, {Fields({0, 0, 1 /* track_ID */, 0, 0})}),
                              MakeBox("mdia", {MakeFullBox("mdhd", 0, 0, {Fields({0, 0, 1000 /* timescale */, 0, 0})}),
                                               MakeBox("minf", {stbl})})}),
             MakeBox("mvex", {MakeFullBox("trex", 0, 0, {Fields({1 /* track_ID */, 1, 0, 0, 0})})})});
        // One sample of 30 ticks of 1000: 18 of the movie's 600.
        const Bytes moof = MakeBox(
            "moof", {MakeBox("traf", {MakeFullBox("tfhd", 0, 0x020000 /* base is the moof */, {Fields({1})}),
                                      MakeFullBox("trun", 0, 0x000301 /* data offset, duration, size */,
                                                  {Fields({1 /* sample_count */, 0 /* data_offset */, 30, 8})})})});
        const Bytes file = Join({moov, moof, MakeBox("mdat", {Bytes(8, 0)})});
        CQZSmartPtr handle = CreateFileManipulate(Testing::TempFile("mend.mp4", file).c_str(), 0, 0);
        CMovieFragments fragments;
        Bytes rebuilt;
        ASSERT_TRUE(fragments.Rebuild(handle.Get(), file.size(), moov, &rebuilt));
        const std::optional<Chunk> mended = Path(rebuilt, {FourCC("mvhd")});
        ASSERT_TRUE(mended);
        const Bytes expected = mvhd(c.mendedDuration, c.mendedNextTrackId);
        EXPECT_EQ(Testing::ToHex(mended->Whole()), Testing::ToHex(expected));
    }
}

} // namespace
} // namespace Korvel::Sievra
