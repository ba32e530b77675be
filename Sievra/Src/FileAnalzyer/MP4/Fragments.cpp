#include "Fragments.h"

#include "Boxes.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <span>

namespace Korvel::Sievra {

namespace {

// The track fragment's own fields and the run's, by their flags.
constexpr uint32_t kBaseDataOffset = 0x000001;
constexpr uint32_t kDescriptionIndex = 0x000002;
constexpr uint32_t kDefaultDuration = 0x000008;
constexpr uint32_t kDefaultSize = 0x000010;
constexpr uint32_t kDefaultFlags = 0x000020;
constexpr uint32_t kBaseIsMoof = 0x020000;
constexpr uint32_t kRunDataOffset = 0x000001;
constexpr uint32_t kRunFirstFlags = 0x000004;
constexpr uint32_t kRunDuration = 0x000100;
constexpr uint32_t kRunSize = 0x000200;
constexpr uint32_t kRunFlags = 0x000400;
constexpr uint32_t kRunComposition = 0x000800;
constexpr uint32_t kRunFields = 0x000F00;
constexpr uint32_t kNonSync = 0x00010000;
/// A bound on the top-level boxes walked, each at least a header long.
constexpr uint64_t kMaxTopLevelBoxes = uint64_t(1) << 24;

/// The box at the start of `data`, when all of it is there.
std::optional<Chunk> WholeBoxAt(ByteView data)
{
    std::optional<Chunk> box = BoxAt(data);
    return box && !box->cut ? box : std::nullopt;
}

/// Calls `visit` with each child box of `parent`, up to the first that does not fit.
template <typename Visit>
void EachChild(const Chunk& parent, Visit&& visit)
{
    ChunkWalker walker = ChildrenOf(parent);
    while (const std::optional<Chunk> box = walker.Next())
        if (!box->cut)
            visit(*box);
}

/// The first child of `parent` of type `tag`, when all of it is there.
std::optional<Chunk> WholeChild(const Chunk& parent, uint32_t tag)
{
    std::optional<Chunk> box = FindChild(parent, tag);
    return box && !box->cut ? box : std::nullopt;
}

/// The box reached from `parent` through the child types of `path`.
std::optional<Chunk> Descend(const Chunk& parent, std::initializer_list<uint32_t> path)
{
    std::optional<Chunk> box = parent;
    for (uint32_t tag : path)
        if (!(box = WholeChild(*box, tag)))
            break;
    return box;
}

/// A sample record of a track run, or the defaults that stand for the fields it leaves out.
struct RunRecord {
    uint32_t duration;
    uint32_t size;
    uint32_t flags;
    int32_t composition;
};

/// Hands `take` the run's `count` records of the fields `kFields`, each read through a cursor over its own bytes;
/// as the fields are known here, a record costs no check beyond the one that measured the run. Stops where `take`
/// answers false; the records taken.
template <uint32_t kFields, typename Take>
uint32_t EachRunRecordOf(ByteView records, uint32_t count, const RunRecord& fallback, uint32_t firstFlags, Take&& take)
{
    constexpr size_t kSize = 4 * size_t(std::popcount(kFields));
    for (uint32_t i = 0; i < count; ++i) {
        ByteReader in(ByteView(records.data() + size_t(i) * kSize, kSize));
        RunRecord record = fallback;
        if (i == 0)
            record.flags = firstFlags;
        if constexpr ((kFields & kRunDuration) != 0)
            record.duration = in.U32BE();
        if constexpr ((kFields & kRunSize) != 0)
            record.size = in.U32BE();
        if constexpr ((kFields & kRunFlags) != 0)
            record.flags = in.U32BE();
        if constexpr ((kFields & kRunComposition) != 0)
            record.composition = int32_t(in.U32BE());
        if (!take(record))
            return i;
    }
    return count;
}

/// EachRunRecordOf for the run's own `flags`, one field at a time.
template <uint32_t kField = kRunDuration, uint32_t kFields = 0, typename Take>
uint32_t EachRunRecord(uint32_t flags, ByteView records, uint32_t count, const RunRecord& fallback, uint32_t firstFlags,
                       Take&& take)
{
    if constexpr (kField > kRunComposition)
        return EachRunRecordOf<kFields>(records, count, fallback, firstFlags, take);
    else if (flags & kField)
        return EachRunRecord<(kField << 1), kFields | kField>(flags, records, count, fallback, firstFlags, take);
    else
        return EachRunRecord<(kField << 1), kFields>(flags, records, count, fallback, firstFlags, take);
}

/// A u32 of a box body; false when it lies beyond it.
bool Field(ByteView body, uint64_t at, uint32_t* value)
{
    if (at + 4 > body.size())
        return false;
    *value = LoadU32BE(body.data() + at);
    return true;
}

void PutU32(Bytes& out, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

void PutU64(Bytes& out, uint64_t value)
{
    PutU32(out, uint32_t(value >> 32));
    PutU32(out, uint32_t(value));
}

/// A full box of version 0 around `body`.
Bytes FullBox(uint32_t type, const Bytes& body)
{
    Bytes out;
    out.reserve(body.size() + 12);
    PutU32(out, uint32_t(body.size() + 12));
    PutU32(out, type);
    PutU32(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

/// `box` with the descendant reached through `path` replaced by what `leaf` makes of it; the sizes of the boxes
/// on the way are written again (always in their 32-bit form).
Bytes Replace(const Chunk& box, std::span<const uint32_t> path, const std::function<Bytes(const Chunk&)>& leaf)
{
    Bytes children;
    EachChild(box, [&](const Chunk& child) {
        if (child.tag == path.front()) {
            const Bytes inner = path.size() == 1 ? leaf(child) : Replace(child, path.subspan(1), leaf);
            children.insert(children.end(), inner.begin(), inner.end());
        } else {
            children.insert(children.end(), child.Whole().begin(), child.Whole().end());
        }
    });
    Bytes out;
    out.reserve(children.size() + 8);
    PutU32(out, uint32_t(std::min<uint64_t>(children.size() + 8, UINT32_MAX)));
    PutU32(out, box.tag);
    out.insert(out.end(), children.begin(), children.end());
    return out;
}

/// The track ID of a `tkhd` body, of either version.
bool TrackId(ByteView tkhd, uint32_t* id)
{
    ByteReader in(tkhd);
    in.Skip(in.U8() == 1 ? 19 : 11); // flags, creation and modification times
    const uint32_t value = in.U32BE();
    if (!in.Ok())
        return false;
    *id = value;
    return true;
}

/// The time scale of an `mdhd` or `mvhd` body, of either version; 0 when it is cut short.
uint32_t TimeScale(ByteView header)
{
    ByteReader in(header);
    in.Skip(in.U8() == 1 ? 19 : 11); // flags, creation and modification times
    const uint32_t scale = in.U32BE();
    return in.Ok() ? scale : 0;
}

} // namespace

bool CMovieFragments::ReadMovie(ByteView moov)
{
    const std::optional<Chunk> movie = WholeBoxAt(moov);
    if (!movie || movie->tag != FourCC("moov") || !WholeChild(*movie, FourCC("mvex")))
        return false; // a movie without fragments is read as it is, its tables untouched
    bool fragmented = false, readable = true;
    EachChild(*movie, [&](const Chunk& box) {
        if (box.tag == FourCC("mvex")) {
            fragmented = true;
            EachChild(box, [&](const Chunk& trex) {
                ByteReader in(trex.body);
                in.Skip(4); // version and flags
                const uint32_t id = in.U32BE();
                if (trex.tag != FourCC("trex") || !in.Ok())
                    return;
                in.Skip(4); // default_sample_description_index
                // Each default the box holds is taken, though a later one be cut off.
                Defaults& defaults = m_tracks[id].defaults;
                for (uint32_t* value : {&defaults.duration, &defaults.size, &defaults.flags}) {
                    const uint32_t field = in.U32BE();
                    if (!in.Ok())
                        break;
                    *value = field;
                }
            });
        } else if (box.tag == FourCC("trak")) {
            const std::optional<Chunk> tkhd = WholeChild(box, FourCC("tkhd"));
            uint32_t id = 0;
            if (!tkhd || !TrackId(tkhd->body, &id))
                return;
            Track& track = m_tracks[id];
            if (const std::optional<Chunk> mdhd = Descend(box, {FourCC("mdia"), FourCC("mdhd")}))
                track.timeScale = TimeScale(mdhd->body);
            // The samples that the movie box describes itself come before those of the fragments.
            const std::optional<Chunk> stbl = Descend(box, {FourCC("mdia"), FourCC("minf"), FourCC("stbl")});
            if (stbl && !ReadTables(*stbl, track))
                readable = false;
        }
    });
    return fragmented && readable;
}

bool CMovieFragments::ReadTables(const Chunk& stbl, Track& track)
{
    // A table missing, or cut by the end of its parent, is an empty body here.
    const auto table = [&](const char(&tag)[5], Chunk* into) {
        const std::optional<Chunk> found = WholeChild(stbl, FourCC(tag));
        if (found)
            *into = *found;
        return found.has_value();
    };
    Chunk stsz, stts, stsc, stco, stss, ctts;
    uint32_t count = 0;
    if (!table("stsz", &stsz) || !Field(stsz.body, 8, &count) || count == 0)
        return !table("stz2", &stsz); // no samples of its own, or a table this reading leaves alone
    const bool wide = table("co64", &stco);
    uint32_t fixedSize = 0, durations = 0, runs = 0, chunks = 0;
    if (!table("stts", &stts) || !table("stsc", &stsc) || (!wide && !table("stco", &stco)) ||
        !Field(stsz.body, 4, &fixedSize) || !Field(stts.body, 4, &durations) || !Field(stsc.body, 4, &runs) ||
        !Field(stco.body, 4, &chunks))
        return false;
    // Every table must hold the entries it counts before any is read.
    if ((fixedSize == 0 && 12 + uint64_t(count) * 4 > stsz.body.size()) ||
        8 + uint64_t(durations) * 8 > stts.body.size() || 8 + uint64_t(runs) * 12 > stsc.body.size() ||
        8 + uint64_t(chunks) * (wide ? 8 : 4) > stco.body.size() || runs == 0 || m_sampleCount + count > kMaxSamples ||
        count > m_fileLength)
        return false;
    std::vector<bool> sync;
    uint32_t syncs = 0;
    if (table("stss", &stss)) {
        if (!Field(stss.body, 4, &syncs) || 8 + uint64_t(syncs) * 4 > stss.body.size())
            return false;
        sync.assign(count, false);
        ByteReader numbers(Slice(stss.body, 8));
        for (uint32_t i = 0; i < syncs; ++i) {
            const uint32_t number = numbers.U32BE();
            if (number >= 1 && number <= count)
                sync[number - 1] = true;
        }
    }
    uint32_t offsets = 0;
    if (table("ctts", &ctts) && (!Field(ctts.body, 4, &offsets) || 8 + uint64_t(offsets) * 8 > ctts.body.size()))
        return false;
    try {
        track.samples.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Each table is read once, in order: the tables were measured against their counts above.
    ByteReader sizes(Slice(stsz.body, 12));
    ByteReader deltas(Slice(stts.body, 8));
    ByteReader compositions(Slice(ctts.body, 8));
    ByteReader chunkRuns(Slice(stsc.body, 8));
    ByteReader chunkOffsets(Slice(stco.body, 8));
    // The current entry of each run-length table, and how many of its samples have been taken.
    uint32_t durationsLeft = durations, durationCount = 0, delta = 0, inEntry = 0;
    uint32_t compositionsLeft = offsets, compositionCount = 0, inComposition = 0;
    int32_t compositionOffset = 0;
    chunkRuns.Skip(4); // the first run's first_chunk: it starts at chunk 1
    uint32_t perChunk = chunkRuns.U32BE();
    chunkRuns.Skip(4); // sample_description_index
    uint32_t runsLeft = runs - 1;
    uint32_t nextRunFirst = runsLeft ? chunkRuns.U32BE() : 0;
    for (uint32_t chunk = 1; chunk <= chunks && track.samples.size() < count; ++chunk) {
        while (runsLeft && nextRunFirst <= chunk) {
            perChunk = chunkRuns.U32BE();
            chunkRuns.Skip(4); // sample_description_index
            nextRunFirst = --runsLeft ? chunkRuns.U32BE() : 0;
        }
        uint64_t offset = wide ? chunkOffsets.U64BE() : chunkOffsets.U32BE();
        const uint32_t taken = uint32_t(std::min<uint64_t>(perChunk, count - track.samples.size()));
        if (taken == 0)
            continue;
        track.chunks.push_back(taken);
        for (uint32_t i = 0; i < taken; ++i) {
            const size_t n = track.samples.size();
            const uint32_t size = fixedSize ? fixedSize : sizes.U32BE();
            for (; durationsLeft && inEntry >= durationCount; --durationsLeft, inEntry = 0) {
                durationCount = deltas.U32BE();
                delta = deltas.U32BE();
            }
            const uint32_t duration = inEntry < durationCount ? delta : 0;
            ++inEntry;
            for (; compositionsLeft && inComposition >= compositionCount; --compositionsLeft, inComposition = 0) {
                compositionCount = compositions.U32BE();
                compositionOffset = int32_t(compositions.U32BE());
            }
            const int32_t composition = inComposition < compositionCount ? compositionOffset : 0;
            ++inComposition;
            track.samples.push_back({offset, size, duration, sync.empty() || sync[n], composition});
            track.decodeTime += duration;
            offset += size;
        }
    }
    m_sampleCount += track.samples.size();
    return true;
}

bool CMovieFragments::Rebuild(IFileManipulate* file, uint64_t fileLength, ByteView moov, Bytes* out)
{
    m_tracks.clear();
    m_sampleCount = 0;
    m_movieSamples = 0;
    m_fileLength = fileLength;
    if (!file || !out || !ReadMovie(moov))
        return false;
    m_movieSamples = m_sampleCount;
    if (!ReadFragments(file))
        return false;
    if (m_sampleCount == m_movieSamples)
        return false; // no fragment gave a sample
    uint64_t movieTicks = 0;
    const Bytes children = RebuildChildren(moov, &movieTicks);
    if (children.size() + 8 > UINT32_MAX)
        return false;
    Bytes rebuilt;
    PutU32(rebuilt, uint32_t(children.size() + 8));
    PutU32(rebuilt, FourCC("moov"));
    rebuilt.insert(rebuilt.end(), children.begin(), children.end());
    MendMovieHeader(rebuilt, movieTicks);
    *out = std::move(rebuilt);
    return true;
}

bool CMovieFragments::ReadFragments(IFileManipulate* file)
{
    // Every step moves on by a whole box; the walk ends at the end of the file or at a box that does not fit.
    const uint64_t fileLength = m_fileLength;
    uint64_t position = 0;
    for (uint64_t boxes = 0; position + 8 <= fileLength && boxes < kMaxTopLevelBoxes; ++boxes) {
        uint8_t header[16];
        if (!file->Seek(int64_t(position), 0))
            break;
        const int32_t got = file->Read(header, uint32_t(std::min<uint64_t>(16, fileLength - position)));
        if (got < 8)
            break;
        ByteReader in(ByteView(header, size_t(got)));
        uint64_t size = in.U32BE();
        const uint32_t tag = in.FourCC();
        if (size == 1)
            size = in.U64BE(); // zero, and so refused, when the header is cut
        else if (size == 0)
            size = fileLength - position;
        if (size < 8 || size > fileLength - position)
            break;
        if (tag == FourCC("moof") && size <= kMaxFragmentBox) {
            Bytes moof;
            try {
                moof.resize(size_t(size));
            } catch (const std::bad_alloc&) {
                return false;
            }
            if (!file->Seek(int64_t(position), 0) || file->Read(moof.data(), uint32_t(size)) != int32_t(size))
                break;
            ReadFragment(moof, position);
        }
        position += size;
    }
    return true;
}

Bytes CMovieFragments::RebuildChildren(ByteView moov, uint64_t* movieTicks) const
{
    const Chunk movie = WholeBoxAt(moov).value_or(Chunk{});
    const uint32_t path[] = {FourCC("mdia"), FourCC("minf"), FourCC("stbl")};
    Bytes children;
    uint32_t movieScale = 0;
    EachChild(movie, [&](const Chunk& box) {
        if (box.tag == FourCC("mvhd"))
            movieScale = TimeScale(box.body);
    });
    EachChild(movie, [&](const Chunk& box) {
        if (box.tag == FourCC("mvex"))
            return; // its defaults are in the tables now
        std::optional<Chunk> tkhd;
        uint32_t id = 0;
        const auto track =
            box.tag == FourCC("trak") && (tkhd = WholeChild(box, FourCC("tkhd"))) && TrackId(tkhd->body, &id)
                ? m_tracks.find(id)
                : m_tracks.end();
        if (track == m_tracks.end() || track->second.samples.empty()) {
            children.insert(children.end(), box.Whole().begin(), box.Whole().end());
            return;
        }
        const Bytes rebuilt = Replace(box, path, [&](const Chunk& stbl) {
            Bytes tables;
            if (const std::optional<Chunk> stsd = WholeChild(stbl, FourCC("stsd")))
                tables.assign(stsd->Whole().begin(), stsd->Whole().end());
            const Bytes samples = SampleTables(track->second);
            tables.insert(tables.end(), samples.begin(), samples.end());
            Bytes out;
            PutU32(out, uint32_t(std::min<uint64_t>(tables.size() + 8, UINT32_MAX)));
            PutU32(out, FourCC("stbl"));
            out.insert(out.end(), tables.begin(), tables.end());
            return out;
        });
        children.insert(children.end(), rebuilt.begin(), rebuilt.end());
        uint64_t ticks = 0;
        for (const Sample& sample : track->second.samples)
            ticks += sample.duration;
        if (track->second.timeScale)
            *movieTicks = std::max(*movieTicks, ticks * movieScale / track->second.timeScale);
    });
    return children;
}

void CMovieFragments::MendMovieHeader(Bytes& moov, uint64_t movieTicks) const
{
    // A movie header written before its fragments lasts 0, and may name as next track ID one that its tracks
    // already use: it is given the length of its longest track, and a next track ID that admits them all.
    const std::optional<Chunk> movie = WholeBoxAt(moov);
    const std::optional<Chunk> mvhd = movie ? WholeChild(*movie, FourCC("mvhd")) : std::nullopt;
    if (!mvhd)
        return;
    ByteReader in(mvhd->body);
    const bool wide = in.U8() == 1;
    in.Skip(wide ? 23 : 15); // flags, creation and modification times, time scale
    const size_t durationAt = in.Position();
    const uint64_t duration = wide ? in.U64BE() : in.U32BE();
    in.Skip(76); // rate, volume, reserved, matrix, pre_defined
    const size_t nextAt = in.Position();
    const uint32_t nextTrackId = in.U32BE();
    if (!in.Ok())
        return;
    uint8_t* at = moov.data() + (mvhd->body.data() - moov.data());
    if (duration == 0 && wide)
        StoreU64BE(at + durationAt, movieTicks);
    else if (duration == 0)
        StoreU32BE(at + durationAt, uint32_t(std::min<uint64_t>(movieTicks, UINT32_MAX)));
    const uint32_t highest = m_tracks.empty() ? 0 : m_tracks.rbegin()->first;
    if (nextTrackId != 0 && nextTrackId <= highest && highest < UINT32_MAX)
        StoreU32BE(at + nextAt, highest + 1);
}

void CMovieFragments::ReadFragment(ByteView moof, uint64_t position)
{
    const std::optional<Chunk> fragment = WholeBoxAt(moof);
    if (!fragment)
        return;
    // Without a base offset of its own, a track fragment's data follows the previous one's, the first's the
    // fragment's start.
    uint64_t dataEnd = position;
    EachChild(*fragment, [&](const Chunk& box) {
        if (box.tag == FourCC("traf"))
            ReadTrackFragment(box, position, &dataEnd);
    });
}

void CMovieFragments::ReadTrackFragment(const Chunk& traf, uint64_t moofPosition, uint64_t* dataEnd)
{
    const std::optional<Chunk> header = WholeChild(traf, FourCC("tfhd"));
    const ByteView tfhd = header ? header->body : ByteView();
    ByteReader in(tfhd);
    const uint32_t flags = in.U32BE() & 0xFFFFFF;
    const uint32_t id = in.U32BE();
    if (!header || !in.Ok())
        return;
    const auto found = m_tracks.find(id);
    if (found == m_tracks.end())
        return;
    Track& track = found->second;
    Defaults defaults = track.defaults;
    uint64_t base = flags & kBaseIsMoof ? moofPosition : *dataEnd;
    if (flags & kBaseDataOffset)
        base = in.U64BE();
    if (flags & kDescriptionIndex)
        in.Skip(std::min<size_t>(4, in.Remaining())); // missing only if nothing the fragment needs follows it
    for (const auto& [flag, value] :
         {std::pair{kDefaultDuration, &defaults.duration}, std::pair{kDefaultSize, &defaults.size},
          std::pair{kDefaultFlags, &defaults.flags}})
        if (flags & flag)
            *value = in.U32BE();
    if (!in.Ok())
        return; // a field the flags name is missing

    // A fragment that starts later than the samples before it end leaves a gap, which the last sample before it
    // covers, so that the times after it stay right.
    const std::optional<Chunk> decodeTime = WholeChild(traf, FourCC("tfdt"));
    const ByteView tfdt = decodeTime ? decodeTime->body : ByteView();
    if (!tfdt.empty()) {
        ByteReader in(tfdt);
        const uint8_t version = in.U8();
        in.Skip(3); // flags
        uint64_t time = version == 1 ? in.U64BE() : version == 0 ? in.U32BE() : 0;
        if (!in.Ok())
            time = 0;
        if (time > track.decodeTime && !track.samples.empty()) {
            Sample& last = track.samples.back();
            last.duration =
                uint32_t(std::min<uint64_t>(uint64_t(last.duration) + (time - track.decodeTime), UINT32_MAX));
            track.decodeTime = time;
        } else if (track.samples.empty()) {
            track.decodeTime = time;
        }
    }

    uint64_t next = base;
    EachChild(traf, [&](const Chunk& box) {
        if (box.tag == FourCC("trun"))
            ReadRun(box.body, track, defaults, base, &next);
    });
    *dataEnd = next;
}

bool CMovieFragments::ReadRun(ByteView trun, Track& track, const Defaults& defaults, uint64_t base, uint64_t* next)
{
    uint32_t flags = 0, count = 0;
    if (!Field(trun, 0, &flags) || !Field(trun, 4, &count))
        return false;
    flags &= 0xFFFFFF;
    uint64_t at = 8;
    uint64_t offset = *next;
    if (flags & kRunDataOffset) {
        uint32_t value = 0;
        if (!Field(trun, at, &value))
            return false;
        const int64_t relative = int32_t(value);
        if (relative < 0 && uint64_t(-relative) > base)
            return false;
        offset = base + uint64_t(relative);
        at += 4;
    }
    uint32_t firstFlags = defaults.flags;
    if (flags & kRunFirstFlags) {
        if (!Field(trun, at, &firstFlags))
            return false;
        at += 4;
    }
    // The run's records must all be there, and the samples must stay within the bound, before any is taken. A
    // run without records of its own may claim any count: it is held to a byte of the file for each sample.
    const uint64_t record = 4 * uint64_t(std::popcount(flags & kRunFields));
    if (at + uint64_t(count) * record > trun.size() || m_sampleCount + count > kMaxSamples || count == 0 ||
        offset >= m_fileLength || count > m_fileLength - offset)
        return false;
    try {
        // Grown by at least half again: a room of exactly one more run copied every sample of the track before
        // it once per run, and a long recording has a run per fragment.
        std::vector<Sample>& samples = track.samples;
        if (samples.capacity() - samples.size() < count)
            samples.reserve(std::max<size_t>(samples.size() + count, samples.capacity() + samples.capacity() / 2));
        track.chunks.push_back(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const RunRecord fallback{defaults.duration, defaults.size, defaults.flags, 0};
    const uint32_t taken =
        EachRunRecord(flags, Slice(trun, at), count, fallback, firstFlags, [&](const RunRecord& sample) {
            if (offset >= m_fileLength)
                return false;
            track.samples.push_back(
                {offset, sample.size, sample.duration, (sample.flags & kNonSync) == 0, sample.composition});
            track.decodeTime += sample.duration;
            offset += sample.size;
            return true;
        });
    // A run cut by the end of the file keeps the samples that begin in it; the last may be cut itself.
    track.chunks.back() = taken;
    m_sampleCount += taken;
    *next = offset;
    return true;
}

Bytes CMovieFragments::SampleTables(const Track& track) const
{
    const std::vector<Sample>& samples = track.samples;
    Bytes stts, stsc, stsz, stco, stss;
    uint32_t runs = 0;
    for (size_t i = 0; i < samples.size();) {
        size_t end = i + 1;
        while (end < samples.size() && samples[end].duration == samples[i].duration)
            ++end;
        PutU32(stts, uint32_t(end - i));
        PutU32(stts, samples[i].duration);
        ++runs;
        i = end;
    }
    uint32_t chunkRuns = 0;
    for (size_t i = 0; i < track.chunks.size(); ++i) {
        if (i > 0 && track.chunks[i] == track.chunks[i - 1])
            continue;
        PutU32(stsc, uint32_t(i + 1));
        PutU32(stsc, track.chunks[i]);
        PutU32(stsc, 1);
        ++chunkRuns;
    }
    PutU32(stsz, 0);
    PutU32(stsz, uint32_t(samples.size()));
    uint32_t syncs = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        PutU32(stsz, samples[i].size);
        if (samples[i].sync) {
            PutU32(stss, uint32_t(i + 1));
            ++syncs;
        }
    }
    const bool wide =
        std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.offset > UINT32_MAX; });
    PutU32(stco, uint32_t(track.chunks.size()));
    size_t first = 0;
    for (uint32_t count : track.chunks) {
        if (wide)
            PutU64(stco, samples[first].offset);
        else
            PutU32(stco, uint32_t(samples[first].offset));
        first += count;
    }
    Bytes ctts;
    uint32_t compositionRuns = 0;
    if (std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.composition != 0; }))
        for (size_t i = 0; i < samples.size();) {
            size_t end = i + 1;
            while (end < samples.size() && samples[end].composition == samples[i].composition)
                ++end;
            PutU32(ctts, uint32_t(end - i));
            PutU32(ctts, uint32_t(samples[i].composition));
            ++compositionRuns;
            i = end;
        }
    Bytes countedStts, countedStsc, countedStss;
    PutU32(countedStts, runs);
    countedStts.insert(countedStts.end(), stts.begin(), stts.end());
    PutU32(countedStsc, chunkRuns);
    countedStsc.insert(countedStsc.end(), stsc.begin(), stsc.end());
    Bytes out;
    for (const Bytes& box : {FullBox(FourCC("stts"), countedStts), FullBox(FourCC("stsc"), countedStsc),
                             FullBox(FourCC("stsz"), stsz), FullBox(wide ? FourCC("co64") : FourCC("stco"), stco)})
        out.insert(out.end(), box.begin(), box.end());
    // Without a sync table every sample is a sync sample.
    if (syncs != samples.size()) {
        PutU32(countedStss, syncs);
        countedStss.insert(countedStss.end(), stss.begin(), stss.end());
        const Bytes box = FullBox(FourCC("stss"), countedStss);
        out.insert(out.end(), box.begin(), box.end());
    }
    if (compositionRuns) {
        Bytes counted;
        PutU32(counted, compositionRuns);
        counted.insert(counted.end(), ctts.begin(), ctts.end());
        const Bytes box = FullBox(FourCC("ctts"), counted);
        out.insert(out.end(), box.begin(), box.end());
    }
    return out;
}

} // namespace Korvel::Sievra
