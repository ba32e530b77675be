// Movie fragments. A recording written in fragments keeps its samples out of the movie box: each `moof` describes
// the samples of a stretch of the file track by track (`traf`: `tfhd`, `tfdt`, `trun`), with defaults from the
// movie box's `mvex`. The movie box is given sample tables that describe its own samples and the fragments',
// so that the movie reader hands them out like those of any other file.
#pragma once

#include "Tools/FileManipulate.h"
#include "common/Bytes.h"
#include "common/ChunkWalker.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Korvel::Sievra {

class CMovieFragments {
public:
    /// The most samples taken from the fragments of one file.
    static constexpr uint64_t kMaxSamples = uint64_t(1) << 26;
    /// The largest `moof` read.
    static constexpr uint64_t kMaxFragmentBox = uint64_t(64) << 20;

    /// When `moov` announces fragments, walks the file's top-level boxes and builds in `out` the movie box with
    /// sample tables for its own samples followed by the fragments'. False, and `out` untouched, when the movie
    /// box is to be read as it is: no fragments, none with samples, or tables of its own that do not hold.
    bool Rebuild(IFileManipulate* file, uint64_t fileLength, ByteView moov, Bytes* out);

private:
    struct Defaults {
        uint32_t duration = 0;
        uint32_t size = 0;
        uint32_t flags = 0;
    };
    struct Sample {
        uint64_t offset;
        uint32_t size;
        uint32_t duration;
        bool sync;
        int32_t composition = 0; ///< How long after its decoding the sample is shown.
    };
    struct Track {
        Defaults defaults;
        std::vector<Sample> samples;
        /// Samples per chunk: a run's samples lie back to back.
        std::vector<uint32_t> chunks;
        uint64_t decodeTime = 0;
        uint32_t timeScale = 0;
    };

    bool ReadMovie(ByteView moov);
    /// Walks the file's top-level boxes and reads every fragment's samples; false when a fragment cannot be held.
    bool ReadFragments(IFileManipulate* file);
    /// The movie box's children, each track that has samples given tables for all of them; `movieTicks` becomes
    /// the longest track's length in the movie's time scale.
    Bytes RebuildChildren(ByteView moov, uint64_t* movieTicks) const;
    /// Gives the rebuilt movie box's header a length where it has none, and a next track ID past every track's.
    void MendMovieHeader(Bytes& moov, uint64_t movieTicks) const;
    /// Expands a track's own sample tables into its samples; false when they do not hold what they count.
    bool ReadTables(const Chunk& stbl, Track& track);
    void ReadFragment(ByteView moof, uint64_t position);
    void ReadTrackFragment(const Chunk& traf, uint64_t moofPosition, uint64_t* dataEnd);
    bool ReadRun(ByteView trun, Track& track, const Defaults& defaults, uint64_t base, uint64_t* next);
    /// `stts`, `stsc`, `stsz`, `stco` or `co64`, `stss` unless every sample is a sync sample, and `ctts` when any
    /// sample is shown at another time than it is decoded.
    Bytes SampleTables(const Track& track) const;

    std::map<uint32_t, Track> m_tracks;
    uint64_t m_sampleCount = 0;
    uint64_t m_movieSamples = 0;
    uint64_t m_fileLength = 0;
};

} // namespace Korvel::Sievra
