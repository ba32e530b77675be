#include "Fragments.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <span>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t Type(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}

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

struct Box {
    uint32_t type = 0;
    ByteView whole;
    ByteView body;
};

/// The box at `offset` of `data`, or none when its size does not fit.
bool BoxAt(ByteView data, uint64_t offset, Box* box)
{
    if (offset + 8 > data.size())
        return false;
    uint64_t size = LoadU32BE(data.data() + offset);
    uint64_t header = 8;
    if (size == 1) {
        if (offset + 16 > data.size())
            return false;
        size = LoadU64BE(data.data() + offset + 8);
        header = 16;
    } else if (size == 0) {
        size = data.size() - offset;
    }
    if (size < header || size > data.size() - offset)
        return false;
    box->type = LoadU32BE(data.data() + offset + 4);
    box->whole = data.subspan(size_t(offset), size_t(size));
    box->body = box->whole.subspan(size_t(header));
    return true;
}

/// Calls `visit` with each child box in `body`, up to the first that does not fit.
void Children(ByteView body, const std::function<void(const Box&)>& visit)
{
    Box box;
    for (uint64_t at = 0; BoxAt(body, at, &box); at += box.whole.size())
        visit(box);
}

bool Child(ByteView body, uint32_t type, Box* found)
{
    bool seen = false;
    Children(body, [&](const Box& box) {
        if (!seen && box.type == type) {
            *found = box;
            seen = true;
        }
    });
    return seen;
}

/// The box reached from `body` through the child types of `path`.
bool Descend(ByteView body, std::initializer_list<uint32_t> path, Box* found)
{
    for (uint32_t type : path) {
        if (!Child(body, type, found))
            return false;
        body = found->body;
    }
    return true;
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
Bytes Replace(const Box& box, std::span<const uint32_t> path, const std::function<Bytes(const Box&)>& leaf)
{
    Bytes children;
    Children(box.body, [&](const Box& child) {
        if (child.type == path.front()) {
            const Bytes inner = path.size() == 1 ? leaf(child) : Replace(child, path.subspan(1), leaf);
            children.insert(children.end(), inner.begin(), inner.end());
        } else {
            children.insert(children.end(), child.whole.begin(), child.whole.end());
        }
    });
    Bytes out;
    out.reserve(children.size() + 8);
    PutU32(out, uint32_t(std::min<uint64_t>(children.size() + 8, UINT32_MAX)));
    PutU32(out, box.type);
    out.insert(out.end(), children.begin(), children.end());
    return out;
}

/// The track ID of a `tkhd` body, of either version.
bool TrackId(ByteView tkhd, uint32_t* id)
{
    return !tkhd.empty() && Field(tkhd, tkhd[0] == 1 ? 20 : 12, id);
}

/// The time scale of an `mdhd` body, of either version.
uint32_t TimeScale(ByteView mdhd)
{
    uint32_t scale = 0;
    if (!mdhd.empty())
        Field(mdhd, mdhd[0] == 1 ? 20 : 12, &scale);
    return scale;
}

} // namespace

bool CMovieFragments::ReadMovie(ByteView moov)
{
    Box movie;
    Box mvex;
    if (!BoxAt(moov, 0, &movie) || movie.type != Type("moov") || !Child(movie.body, Type("mvex"), &mvex))
        return false; // a movie without fragments is read as it is, its tables untouched
    bool fragmented = false, readable = true;
    Children(movie.body, [&](const Box& box) {
        if (box.type == Type("mvex")) {
            fragmented = true;
            Children(box.body, [&](const Box& trex) {
                uint32_t id = 0;
                if (trex.type != Type("trex") || !Field(trex.body, 4, &id))
                    return;
                Defaults& defaults = m_tracks[id].defaults;
                Field(trex.body, 12, &defaults.duration);
                Field(trex.body, 16, &defaults.size);
                Field(trex.body, 20, &defaults.flags);
            });
        } else if (box.type == Type("trak")) {
            Box found;
            uint32_t id = 0;
            if (!Child(box.body, Type("tkhd"), &found) || !TrackId(found.body, &id))
                return;
            Track& track = m_tracks[id];
            if (Descend(box.body, {Type("mdia"), Type("mdhd")}, &found))
                track.timeScale = TimeScale(found.body);
            // The samples that the movie box describes itself come before those of the fragments.
            if (Descend(box.body, {Type("mdia"), Type("minf"), Type("stbl")}, &found) && !ReadTables(found.body, track))
                readable = false;
        }
    });
    return fragmented && readable;
}

bool CMovieFragments::ReadTables(ByteView stbl, Track& track)
{
    Box stsz, stts, stsc, stco, stss, ctts;
    uint32_t count = 0;
    if (!Child(stbl, Type("stsz"), &stsz) || !Field(stsz.body, 8, &count) || count == 0)
        return !Child(stbl, Type("stz2"), &stsz); // no samples of its own, or a table this reading leaves alone
    const bool wide = Child(stbl, Type("co64"), &stco);
    uint32_t fixedSize = 0, durations = 0, runs = 0, chunks = 0;
    if (!Child(stbl, Type("stts"), &stts) || !Child(stbl, Type("stsc"), &stsc) ||
        (!wide && !Child(stbl, Type("stco"), &stco)) || !Field(stsz.body, 4, &fixedSize) ||
        !Field(stts.body, 4, &durations) || !Field(stsc.body, 4, &runs) || !Field(stco.body, 4, &chunks))
        return false;
    // Every table must hold the entries it counts before any is read.
    if ((fixedSize == 0 && 12 + uint64_t(count) * 4 > stsz.body.size()) ||
        8 + uint64_t(durations) * 8 > stts.body.size() || 8 + uint64_t(runs) * 12 > stsc.body.size() ||
        8 + uint64_t(chunks) * (wide ? 8 : 4) > stco.body.size() || runs == 0 || m_sampleCount + count > kMaxSamples ||
        count > m_fileLength)
        return false;
    std::vector<bool> sync;
    uint32_t syncs = 0;
    if (Child(stbl, Type("stss"), &stss)) {
        if (!Field(stss.body, 4, &syncs) || 8 + uint64_t(syncs) * 4 > stss.body.size())
            return false;
        sync.assign(count, false);
        for (uint32_t i = 0; i < syncs; ++i) {
            const uint32_t number = LoadU32BE(stss.body.data() + 8 + uint64_t(i) * 4);
            if (number >= 1 && number <= count)
                sync[number - 1] = true;
        }
    }
    uint32_t offsets = 0;
    if (Child(stbl, Type("ctts"), &ctts) &&
        (!Field(ctts.body, 4, &offsets) || 8 + uint64_t(offsets) * 8 > ctts.body.size()))
        return false;
    try {
        track.samples.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint8_t* sizes = stsz.body.data() + 12;
    const uint8_t* deltas = stts.body.data() + 8;
    const uint8_t* compositions = offsets ? ctts.body.data() + 8 : nullptr;
    uint32_t durationEntry = 0, inEntry = 0, run = 0, compositionEntry = 0, inComposition = 0;
    for (uint32_t chunk = 1; chunk <= chunks && track.samples.size() < count; ++chunk) {
        while (run + 1 < runs && LoadU32BE(stsc.body.data() + 8 + uint64_t(run + 1) * 12) <= chunk)
            ++run;
        const uint32_t perChunk = LoadU32BE(stsc.body.data() + 8 + uint64_t(run) * 12 + 4);
        const uint8_t* entry = stco.body.data() + 8 + uint64_t(chunk - 1) * (wide ? 8 : 4);
        uint64_t offset = wide ? LoadU64BE(entry) : LoadU32BE(entry);
        const uint32_t taken = uint32_t(std::min<uint64_t>(perChunk, count - track.samples.size()));
        if (taken == 0)
            continue;
        track.chunks.push_back(taken);
        for (uint32_t i = 0; i < taken; ++i) {
            const size_t n = track.samples.size();
            const uint32_t size = fixedSize ? fixedSize : LoadU32BE(sizes + uint64_t(n) * 4);
            while (durationEntry < durations && inEntry >= LoadU32BE(deltas + uint64_t(durationEntry) * 8)) {
                ++durationEntry;
                inEntry = 0;
            }
            const uint32_t duration =
                durationEntry < durations ? LoadU32BE(deltas + uint64_t(durationEntry) * 8 + 4) : 0;
            ++inEntry;
            while (compositionEntry < offsets &&
                   inComposition >= LoadU32BE(compositions + uint64_t(compositionEntry) * 8)) {
                ++compositionEntry;
                inComposition = 0;
            }
            const int32_t composition =
                compositionEntry < offsets ? int32_t(LoadU32BE(compositions + uint64_t(compositionEntry) * 8 + 4)) : 0;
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

    // Every step moves on by a whole box; the walk ends at the end of the file or at a box that does not fit.
    uint64_t position = 0;
    for (uint64_t boxes = 0; position + 8 <= fileLength && boxes < kMaxTopLevelBoxes; ++boxes) {
        uint8_t header[16];
        if (!file->Seek(int64_t(position), 0))
            break;
        const int32_t got = file->Read(header, uint32_t(std::min<uint64_t>(16, fileLength - position)));
        if (got < 8)
            break;
        uint64_t size = LoadU32BE(header);
        if (size == 1)
            size = got == 16 ? LoadU64BE(header + 8) : 0;
        else if (size == 0)
            size = fileLength - position;
        if (size < 8 || size > fileLength - position)
            break;
        if (LoadU32BE(header + 4) == Type("moof") && size <= kMaxFragmentBox) {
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
    if (m_sampleCount == m_movieSamples)
        return false; // no fragment gave a sample

    Box movie;
    BoxAt(moov, 0, &movie);
    const uint32_t path[] = {Type("mdia"), Type("minf"), Type("stbl")};
    Bytes children;
    uint64_t movieTicks = 0;
    uint32_t movieScale = 0;
    Children(movie.body, [&](const Box& box) {
        if (box.type == Type("mvhd") && box.body.size() >= 20)
            movieScale = LoadU32BE(box.body.data() + (box.body[0] == 1 ? 20 : 12));
    });
    Children(movie.body, [&](const Box& box) {
        if (box.type == Type("mvex"))
            return; // its defaults are in the tables now
        Box found;
        uint32_t id = 0;
        const auto track = box.type == Type("trak") && Child(box.body, Type("tkhd"), &found) && TrackId(found.body, &id)
                               ? m_tracks.find(id)
                               : m_tracks.end();
        if (track == m_tracks.end() || track->second.samples.empty()) {
            children.insert(children.end(), box.whole.begin(), box.whole.end());
            return;
        }
        const Bytes rebuilt = Replace(box, path, [&](const Box& stbl) {
            Box stsd;
            Bytes tables;
            if (Child(stbl.body, Type("stsd"), &stsd))
                tables.assign(stsd.whole.begin(), stsd.whole.end());
            const Bytes samples = SampleTables(track->second);
            tables.insert(tables.end(), samples.begin(), samples.end());
            Bytes out;
            PutU32(out, uint32_t(std::min<uint64_t>(tables.size() + 8, UINT32_MAX)));
            PutU32(out, Type("stbl"));
            out.insert(out.end(), tables.begin(), tables.end());
            return out;
        });
        children.insert(children.end(), rebuilt.begin(), rebuilt.end());
        uint64_t ticks = 0;
        for (const Sample& sample : track->second.samples)
            ticks += sample.duration;
        if (track->second.timeScale)
            movieTicks = std::max(movieTicks, ticks * movieScale / track->second.timeScale);
    });
    if (children.size() + 8 > UINT32_MAX)
        return false;
    // A movie header written before its fragments lasts 0, and may name as next track ID one that its tracks
    // already use: it is given the length of its longest track, and a next track ID that admits them all.
    Bytes rebuilt;
    PutU32(rebuilt, uint32_t(children.size() + 8));
    PutU32(rebuilt, Type("moov"));
    rebuilt.insert(rebuilt.end(), children.begin(), children.end());
    Box mvhd;
    if (Child(ByteView(rebuilt).subspan(8), Type("mvhd"), &mvhd) && !mvhd.body.empty() &&
        mvhd.body.size() >= (mvhd.body[0] == 1 ? 112u : 100u)) {
        uint8_t* at = rebuilt.data() + (mvhd.body.data() - rebuilt.data());
        const bool wide = at[0] == 1;
        if (wide && LoadU64BE(at + 24) == 0)
            StoreU64BE(at + 24, movieTicks);
        else if (!wide && LoadU32BE(at + 16) == 0)
            StoreU32BE(at + 16, uint32_t(std::min<uint64_t>(movieTicks, UINT32_MAX)));
        uint8_t* next = at + (wide ? 108 : 96);
        const uint32_t highest = m_tracks.empty() ? 0 : m_tracks.rbegin()->first;
        if (LoadU32BE(next) != 0 && LoadU32BE(next) <= highest && highest < UINT32_MAX)
            StoreU32BE(next, highest + 1);
    }
    *out = std::move(rebuilt);
    return true;
}

void CMovieFragments::ReadFragment(ByteView moof, uint64_t position)
{
    Box fragment;
    if (!BoxAt(moof, 0, &fragment))
        return;
    // Without a base offset of its own, a track fragment's data follows the previous one's, the first's the
    // fragment's start.
    uint64_t dataEnd = position;
    Children(fragment.body, [&](const Box& box) {
        if (box.type == Type("traf"))
            ReadTrackFragment(box.body, position, &dataEnd);
    });
}

void CMovieFragments::ReadTrackFragment(ByteView traf, uint64_t moofPosition, uint64_t* dataEnd)
{
    Box tfhd;
    uint32_t flags = 0, id = 0;
    if (!Child(traf, Type("tfhd"), &tfhd) || !Field(tfhd.body, 0, &flags) || !Field(tfhd.body, 4, &id))
        return;
    flags &= 0xFFFFFF;
    const auto found = m_tracks.find(id);
    if (found == m_tracks.end())
        return;
    Track& track = found->second;
    Defaults defaults = track.defaults;
    uint64_t at = 8;
    uint64_t base = flags & kBaseIsMoof ? moofPosition : *dataEnd;
    if (flags & kBaseDataOffset) {
        uint32_t high = 0, low = 0;
        if (!Field(tfhd.body, at, &high) || !Field(tfhd.body, at + 4, &low))
            return;
        base = uint64_t(high) << 32 | low;
        at += 8;
    }
    if (flags & kDescriptionIndex)
        at += 4;
    for (const auto& [flag, value] :
         {std::pair{kDefaultDuration, &defaults.duration}, std::pair{kDefaultSize, &defaults.size},
          std::pair{kDefaultFlags, &defaults.flags}})
        if (flags & flag) {
            if (!Field(tfhd.body, at, value))
                return;
            at += 4;
        }

    // A fragment that starts later than the samples before it end leaves a gap, which the last sample before it
    // covers, so that the times after it stay right.
    Box tfdt;
    if (Child(traf, Type("tfdt"), &tfdt) && !tfdt.body.empty()) {
        uint32_t high = 0, low = 0;
        uint64_t time = 0;
        if (tfdt.body[0] == 1 && Field(tfdt.body, 4, &high) && Field(tfdt.body, 8, &low))
            time = uint64_t(high) << 32 | low;
        else if (tfdt.body[0] == 0 && Field(tfdt.body, 4, &low))
            time = low;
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
    Children(traf, [&](const Box& box) {
        if (box.type == Type("trun"))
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
        track.samples.reserve(track.samples.size() + count);
        track.chunks.push_back(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t taken = 0;
    for (uint32_t i = 0; i < count && offset < m_fileLength; ++i, ++taken) {
        const uint8_t* fields = trun.data() + at + uint64_t(i) * record;
        uint32_t duration = defaults.duration, size = defaults.size;
        uint32_t sampleFlags = i == 0 ? firstFlags : defaults.flags;
        if (flags & kRunDuration)
            duration = LoadU32BE(fields), fields += 4;
        if (flags & kRunSize)
            size = LoadU32BE(fields), fields += 4;
        int32_t composition = 0;
        if (flags & kRunFlags)
            sampleFlags = LoadU32BE(fields), fields += 4;
        if (flags & kRunComposition)
            composition = int32_t(LoadU32BE(fields));
        track.samples.push_back({offset, size, duration, (sampleFlags & kNonSync) == 0, composition});
        track.decodeTime += duration;
        offset += size;
    }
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
    for (const Bytes& box : {FullBox(Type("stts"), countedStts), FullBox(Type("stsc"), countedStsc),
                             FullBox(Type("stsz"), stsz), FullBox(wide ? Type("co64") : Type("stco"), stco)})
        out.insert(out.end(), box.begin(), box.end());
    // Without a sync table every sample is a sync sample.
    if (syncs != samples.size()) {
        PutU32(countedStss, syncs);
        countedStss.insert(countedStss.end(), stss.begin(), stss.end());
        const Bytes box = FullBox(Type("stss"), countedStss);
        out.insert(out.end(), box.begin(), box.end());
    }
    if (compositionRuns) {
        Bytes counted;
        PutU32(counted, compositionRuns);
        counted.insert(counted.end(), ctts.begin(), ctts.end());
        const Bytes box = FullBox(Type("ctts"), counted);
        out.insert(out.end(), box.begin(), box.end());
    }
    return out;
}

} // namespace Korvel::Sievra
