/*
 * Turns the `trak` box of an MP4 movie into a run of frames. Parse walks the boxes down to the
 * sample tables, keeps the track's clock, edit list, rotation and codec, and ends in
 * PrepareSamples, which settles the sample count and allocates the records. GetCurFrame then hands
 * out frames in decoding order, moving the cursors of the size, time and chunk tables in step and
 * storing a record for each frame. At the end of the track the tables are freed. GetFrameByIndex
 * answers from the records, so a frame must have been delivered before it can be looked up.
 */
#include "TrackBox.h"

#include "Boxes.h"

#include "Tools/QZTools.h"
#include "common/ByteReader.h"
#include "common/Bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

/// Samples that a track read from a stream may claim beyond 16 for each byte of its box: an hour at 25 a second.
constexpr int64_t kStreamSamples = 25 * 3600;

// Seconds between 1904 and 1970: a creation time of 0 or this stands for "not set".
constexpr uint32_t kEpoch1970In1904 = 2082844800;

} // namespace

// Signed 16.16 fixed point: 0x00010000 is 1.0 and 0xFFFF0000 is -1.0. Without the cast to int32_t
// a matrix term of -1 would read as 65535.
double FixedToDouble(uint32_t value)
{
    return double(int32_t(value)) / 65536.0;
}

// The comparison is exact: an angle that is off a quarter turn by a fraction gives 0, the same
// code as no rotation.
uint8_t RotationCode(double degrees)
{
    if (degrees == 90.0)
        return 1;
    if (degrees == 180.0)
        return 2;
    if (degrees == 270.0)
        return 3;
    return 0;
}

// Remembers the last result, since neighbouring samples often fall in the same second. The date is
// worked out again only when the base or the seconds differ from the previous call.
QZ_TIME DateAfterSeconds::At(const QZ_TIME& base, uint32_t seconds)
{
    if (!m_known || seconds != m_seconds || std::memcmp(&base, &m_base, sizeof base) != 0) {
        m_known = true;
        m_base = base;
        m_seconds = seconds;
        QZ_TIME from = base;
        AddSecondsToTime(&m_date, seconds, &from);
    }
    return m_date;
}

// Returns the size of the box, or 0 when it is refused or has no `mdia`. What ParseMdia returns is
// not passed on: a track with unusable media still reports its size, and GetCurFrame refuses it
// later for its missing tables.
uint32_t CTrackBox::Parse(const uint8_t* data, uint32_t length)
{
    if (!data || length < 8) {
        QZ_LOG(Platform::kLogWarn, "trak box has no emough data! nSize:%d,header:%d\n", int(length), 8);
        return 0;
    }
    const std::optional<Chunk> trak = BoxAt(data, length);
    if (!trak || trak->cut || trak->tag != FourCC("trak")) {
        QZ_LOG(Platform::kLogWarn, "trak box has a error tag! %x\n", LoadU32LE(data + 4));
        return 0;
    }
    const ByteView whole = trak->Whole();
    // Kept for PrepareSamples, which measures a streamed track's claimed sample count against it.
    m_trakSize = uint32_t(whole.size());
    // The first of each kind counts, wherever it stands among the others.
    std::optional<Chunk> tkhd, edts, mdia;
    ChunkWalker children = ChildrenOf(*trak);
    while (const std::optional<Chunk> child = children.Next()) {
        std::optional<Chunk>* slot = child->tag == FourCC("tkhd")   ? &tkhd
                                     : child->tag == FourCC("edts") ? &edts
                                     : child->tag == FourCC("mdia") ? &mdia
                                                                    : nullptr;
        if (slot && !*slot)
            *slot = child;
    }
    if (tkhd)
        ParseTkhd(tkhd->Whole().data(), uint32_t(tkhd->Whole().size()));
    else
        QZ_LOG(Platform::kLogWarn, "No tkhd Box! \n");
    if (!mdia) {
        QZ_LOG(Platform::kLogWarn, "No mdia Box! \n");
        return 0;
    }
    if (edts)
        ParseEdts(edts->Whole().data(), uint32_t(edts->Whole().size()));
    ParseMdia(mdia->Whole().data(), uint32_t(mdia->Whole().size()));
    PrepareSamples();
    return m_trakSize;
}

uint32_t CTrackBox::ParseTkhd(const uint8_t* data, uint32_t length)
{
    // 92 bytes are the 8 of the header and the 84 of a version 0 body.
    if (!data || length < 92) {
        QZ_LOG(Platform::kLogWarn, "Tkhd has no enough data! \n");
        return 0;
    }
    const std::optional<Chunk> tkhd = BoxAt(data, length);
    if (!tkhd || tkhd->cut)
        return length;
    ByteReader in(tkhd->body);
    // Version 1 has 64-bit times and duration: the matrix lies 12 bytes further on.
    in.Skip(in.U8() == 1 ? 52 - 1 : 40 - 1);
    auto fixed = [&] { return FixedToDouble(in.U32BE()); };
    // The matrix is stored by rows, so a and b are followed by a term that is skipped, then c and
    // d.
    const double a = fixed(), b = fixed();
    in.Skip(4);
    const double c = fixed(), d = fixed();
    if (!in.Ok())
        return uint32_t(tkhd->Whole().size());
    // Dividing by the column lengths takes the scale out before the angle is measured. For a = 0,
    // b = 1, c = -1, d = 0 both lengths are 1 and atan2(1, 0) gives 90 degrees; with b = -1 and c
    // = 1 it gives -90, which becomes 270. A matrix with an empty column leaves m_rotation as it
    // was.
    const double sx = std::sqrt(a * a + c * c), sy = std::sqrt(b * b + d * d);
    if (sx > 0 && sy > 0) {
        double rotation = std::atan2(b / sy, a / sx) * 180 / 3.141592653589793;
        if (rotation < 0)
            rotation += 360;
        m_rotation = rotation;
    }
    return uint32_t(tkhd->Whole().size());
}

// Reduces the edit list to two numbers for MovieTime: m_editDelay in milliseconds and m_editStart
// in the media's own ticks. Edits after the first non-empty one are not read.
uint32_t CTrackBox::ParseEdts(const uint8_t* data, uint32_t length)
{
    const std::optional<Chunk> edts = BoxAt(data, length);
    if (!edts || edts->cut)
        return 0;
    const uint32_t size = uint32_t(edts->Whole().size());
    const std::optional<Chunk> elst = FindChild(*edts, FourCC("elst"));
    if (!elst)
        return size;
    ByteReader in(elst->body);
    const uint8_t version = in.U8();
    in.Skip(3); // flags
    const uint32_t count = in.U32BE();
    if (!in.Ok())
        return size;
    int64_t delay = 0; // movie time scale
    // The count comes from the box and may be too large, so the loop also ends when the reader
    // runs out of bytes.
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t duration = version == 1 ? in.U64BE() : in.U32BE();
        // The 32-bit form is sign-extended so that 0xFFFFFFFF becomes -1, the mark of an empty
        // edit in both versions.
        const int64_t mediaTime = version == 1 ? int64_t(in.U64BE()) : int64_t(int32_t(in.U32BE()));
        in.Skip(4); // media rate
        if (!in.Ok())
            break;
        // An empty edit (media time -1) holds the track back; the first other edit says where its media starts.
        if (mediaTime == -1) {
            // The limit keeps an all-ones 64-bit duration from turning negative in the cast and
            // pulling the track forward.
            delay += int64_t(std::min<uint64_t>(duration, INT32_MAX));
            continue;
        }
        m_editStart = mediaTime < 0 ? 0 : mediaTime;
        break;
    }
    // m_movieTimeScale has to be set before Parse is called. With a scale of 600, an empty edit of
    // 300 units gives a delay of 500 ms; with a scale of 0 the delay is dropped.
    m_editDelay = m_movieTimeScale ? delay * 1000 / m_movieTimeScale : 0;
    return size;
}

uint32_t CTrackBox::ParseMdia(const uint8_t* data, uint32_t length)
{
    if (!data || length < 8) {
        QZ_LOG(Platform::kLogWarn, "Mdia box has no emough data! nSize:%d,header:%d\n", int(length), 8);
        return 0;
    }
    const std::optional<Chunk> mdia = BoxAt(data, length);
    if (!mdia || mdia->cut || mdia->tag != FourCC("mdia")) {
        QZ_LOG(Platform::kLogWarn, "trak box has a error tag! %x\n", LoadU32LE(data + 4));
        return 0;
    }
    std::optional<Chunk> mdhd, hdlr, minf;
    bool afterHandler = false; // whether any box follows the handler
    ChunkWalker children = ChildrenOf(*mdia);
    while (const std::optional<Chunk> child = children.Next()) {
        // Tested before this child can fill the handler's slot, so the handler does not count as
        // following itself.
        afterHandler = afterHandler || hdlr.has_value();
        std::optional<Chunk>* slot = child->tag == FourCC("mdhd")   ? &mdhd
                                     : child->tag == FourCC("hdlr") ? &hdlr
                                     : child->tag == FourCC("minf") ? &minf
                                                                    : nullptr;
        if (slot && !*slot)
            *slot = child;
    }
    if (!mdhd) {
        QZ_LOG(Platform::kLogWarn, "No mdhd Box! \n");
        return 0;
    }
    ParseMdhd(mdhd->Whole().data(), uint32_t(mdhd->Whole().size()));
    if (!hdlr) {
        QZ_LOG(Platform::kLogWarn, "No hdlr Box! \n");
        return 0;
    }
    // The handler comes first, wherever it stands: the sample description is read by the track's kind.
    ParseHdlr(hdlr->Whole().data(), uint32_t(hdlr->Whole().size()));
    if (!minf) {
        // Nothing follows the handler, or what follows it holds no media information.
        if (afterHandler)
            QZ_LOG(Platform::kLogWarn, "No hdlr Box! \n");
        else
            QZ_LOG(Platform::kLogWarn, "No minf Box! \n");
        return 0;
    }
    // Only its header lies in the media box.
    if (minf->cut && minf->body.empty()) {
        QZ_LOG(Platform::kLogWarn, "No minf Box data! \n");
        return 0;
    }
    // ParseHdlr must have run by now, because m_trackType is handed to the sample description
    // further down.
    ParseMinf(minf->Whole().data(), uint32_t(minf->Whole().size()));
    return uint32_t(mdia->Whole().size());
}

uint32_t CTrackBox::ParseMdhd(const uint8_t* data, uint32_t length)
{
    // Its fields must all lie in the box itself; what follows the box is another's.
    const std::optional<Chunk> mdhd = BoxAt(data, length);
    if (!mdhd) {
        QZ_LOG(Platform::kLogWarn, "Mdhd has no enough data! \n");
        return 0;
    }
    ByteReader in(mdhd->body);
    const uint8_t version = in.U8();
    in.Skip(3); // flags
    if (version == 1) {
        // 64-bit creation and modification times and duration.
        m_creationTime = uint32_t(in.U64BE());
        in.Skip(8);
        m_timeScale = in.U32BE();
        // A 64-bit duration beyond 32 bits is held at UINT32_MAX instead of losing its upper half.
        m_duration = uint32_t(std::min<uint64_t>(in.U64BE(), UINT32_MAX));
    } else {
        m_creationTime = in.U32BE();
        in.Skip(4);
        m_timeScale = in.U32BE();
        m_duration = in.U32BE();
    }
    if (!in.Ok()) {
        QZ_LOG(Platform::kLogWarn, "Mdhd has no enough data! \n");
        return 0;
    }
    Mp4TimeToQzTime(&m_mediaTime, m_creationTime);
    // A box that is cut short after its last field has still set the clock and the media time;
    // only the returned 0 tells the difference.
    if (!mdhd->cut)
        return uint32_t(mdhd->Whole().size());
    QZ_LOG(Platform::kLogWarn, "mdhd box has too much size! %x\n", LoadU32BE(data));
    return 0;
}

uint32_t CTrackBox::ParseHdlr(const uint8_t* data, uint32_t length)
{
    const std::optional<Chunk> hdlr = BoxAt(data, length);
    // A missing box becomes an empty view, so the one check of the reader below covers both cases,
    // and `hdlr` is known to be set at the final return.
    ByteReader in(hdlr ? hdlr->body : ByteView());
    in.Skip(8); // version, flags, pre_defined
    const uint32_t handler = in.FourCC();
    in.Skip(12); // reserved
    if (!in.Ok()) {
        QZ_LOG(Platform::kLogWarn, "Hdlr has no enough data! \n");
        return 0;
    }
    // Another handler leaves m_trackType unchanged. GetCurFrame and GetFrameByIndex serve video
    // and audio alone, so a hint track is parsed but gives no frames.
    switch (handler) {
    case FourCC("vide"): m_trackType = kTrackVideo; break;
    case FourCC("soun"): m_trackType = kTrackAudio; break;
    case FourCC("hint"): m_trackType = kTrackHint; break;
    default: break;
    }
    return uint32_t(hdlr->Whole().size());
}

uint32_t CTrackBox::ParseMinf(const uint8_t* data, uint32_t length)
{
    if (!data || length < 8) {
        QZ_LOG(Platform::kLogWarn, "Minf box has no emough data! nSize:%d,header:%d\n", int(length), 8);
        return 0;
    }
    const std::optional<Chunk> minf = BoxAt(data, length);
    if (!minf || minf->tag != FourCC("minf")) {
        QZ_LOG(Platform::kLogWarn, "trak box has a error tag! %x\n", LoadU32LE(data + 4));
        return 0;
    }
    // ParseMdia lets a cut box through when part of its body is there; it is turned away here,
    // before any table is read.
    if (minf->cut) {
        QZ_LOG(Platform::kLogWarn, "trak box has too much data! %x\n", LoadU32BE(data));
        return 0;
    }
    const std::optional<Chunk> stbl = FindChild(*minf, FourCC("stbl"));
    if (!stbl) {
        QZ_LOG(Platform::kLogWarn, "No mdhd Box! \n");
        return 0;
    }
    ParseStbl(stbl->Whole().data(), uint32_t(stbl->Whole().size()));
    return uint32_t(minf->Whole().size());
}

uint32_t CTrackBox::ParseStbl(const uint8_t* data, uint32_t length)
{
    if (!data || length < 8) {
        QZ_LOG(Platform::kLogWarn, "Stbl box has no emough data! nSize:%d,headerlen:%d\n", int(length), 8);
        return 0;
    }
    const std::optional<Chunk> stbl = BoxAt(data, length);
    if (!stbl || stbl->tag != FourCC("stbl")) {
        QZ_LOG(Platform::kLogWarn, "trak box has a error tag! %x\n", LoadU32LE(data + 4));
        return 0;
    }
    if (stbl->cut) {
        QZ_LOG(Platform::kLogWarn, "trak box has too much size! %x\n", LoadU32BE(data));
        return 0;
    }
    return stbl->headerSize + ParseStblChildren(stbl->body.data(), uint32_t(stbl->body.size()));
}

// Builds one reader per known table and returns how far the walk came. A failed allocation ends
// the walk and leaves the readers made so far in place.
uint32_t CTrackBox::ParseStblChildren(const uint8_t* data, uint32_t length)
{
    ChunkWalker children(ByteView(data, data ? length : 0), ChunkLayout::Box);
    while (const std::optional<Chunk> child = children.Next()) {
        // A table is read over the bytes of its own box; one that claims more than its parent holds is cut there.
        const ByteView box = child->Whole();
        auto read = [&](auto& reader) -> bool {
            using Reader = typename std::remove_reference_t<decltype(reader)>::element_type;
            auto made = std::unique_ptr<Reader>(new (std::nothrow) Reader());
            if (!made)
                return false;
            // The reader is installed before it parses, so a refused table still leaves a reader
            // behind, and a second box of the same kind replaces the first. The two chunk offset
            // boxes share m_stco in the same way.
            reader = std::move(made);
            if constexpr (std::is_same_v<Reader, CStsdBox>)
                reader->Parse(box.data(), uint32_t(box.size()), m_trackType);
            else
                reader->Parse(box.data(), uint32_t(box.size()));
            return true;
        };
        bool made = true;
        switch (child->tag) {
        case FourCC("stsd"): made = read(m_stsd); break;
        case FourCC("stts"): made = read(m_stts); break;
        case FourCC("stss"): made = read(m_stss); break;
        case FourCC("stsc"): made = read(m_stsc); break;
        case FourCC("stsz"): made = read(m_stsz); break;
        case FourCC("ctts"): made = read(m_ctts); break;
        case FourCC("stco"):
        case FourCC("co64"): made = read(m_stco); break;
        default: break;
        }
        if (!made)
            break;
    }
    return uint32_t(children.Position());
}

// The order matters: the codec is needed to choose what is counted, and the size table must be
// held to the file before its count is used.
int32_t CTrackBox::PrepareSamples()
{
    if (m_stsd)
        m_encodeType = m_stsd->GetEncodeType();
    int64_t timeCount = 0;
    if (m_stts) {
        // Whole seconds from here on, replacing the tick count read from `mdhd`: 900000 ticks at
        // 90000 a second become 10.
        m_duration = m_timeScale ? m_stts->GetTotalDuration() / m_timeScale : 0;
        timeCount = m_stts->GetSampleCount();
    }
    if (m_stsz)
        m_stsz->HoldCountTo(m_fileLength);
    int64_t sizeCount = m_stsz ? m_stsz->GetSampleCount() : 0;
    // This codec is delivered a chunk at a time, so its frames are counted in chunks.
    if (m_trackType == kTrackAudio && m_encodeType == kEncodeImaAdpcm && m_stco)
        sizeCount = m_stco->GetEntryCount();
    // A sample needs both a time and a size, so the shorter table decides: 300 times and 298 sizes
    // give 298 samples. The upper limit leaves room for the extra record below.
    m_sampleCount = int32_t(std::clamp<int64_t>(std::min(timeCount, sizeCount), 0, INT32_MAX - 1));
    // Without a file to hold the samples to, a few bytes of table could still claim thousands of millions of them.
    // A real track spends bytes on its samples' sizes, times or chunks; one whose tables are all constant gets an
    // hour of pictures.
    if (m_fileLength == UINT64_MAX) {
        // A box of 1000 bytes may claim 90000 + 16000 = 106000 samples.
        const int64_t most = kStreamSamples + 16 * int64_t(m_trakSize);
        if (m_sampleCount > most) {
            QZ_LOG(Platform::kLogWarn, "trak claims %d samples in %u bytes; %lld are kept\n", int(m_sampleCount),
                   unsigned(m_trakSize), static_cast<long long>(most));
            m_sampleCount = int32_t(most);
        }
    }
    // Samples are numbered from 1 and used directly as the index, hence one record more than there
    // are samples.
    m_records.reset(new (std::nothrow) TrackSampleRecord[size_t(m_sampleCount) + 1]);
    if (!m_records)
        return QZ_OUT_OF_MEMORY;
    // Loads the first sync sample ahead of time; SetVideoRate compares against it and then fetches
    // the one after.
    if (m_stss)
        m_nextSync = m_stss->GetCurItem();
    m_nextSample = 1;
    return QZ_OK;
}

// Leaves room beyond the largest sample for the codec configuration of a video track, or for the 7
// bytes of an ADTS header otherwise.
uint32_t CTrackBox::GetLargestFrame() const
{
    const uint32_t largest = m_stsz ? m_stsz->GetMaxSampleSize() : 0;
    if (m_trackType == kTrackVideo)
        return largest + GetCodecLength();
    return largest + 7;
}

// Needs m_stsd, and treats whatever is not video as audio; both callers check for these before
// calling.
void CTrackBox::DescribeTrack(FrameInfo* frame) const
{
    frame->streamType = QZ_STREAM_MP4;
    frame->encodeType = m_encodeType;
    if (m_trackType == kTrackVideo) {
        frame->frameType = kFrameVideo;
        frame->width = m_stsd->GetWidth();
        frame->height = m_stsd->GetHeight();
        frame->deinterlace = 2;
        frame->rotationAngle = RotationCode(m_rotation);
    } else {
        frame->frameType = kFrameAudio;
        frame->samplesPerSec = m_stsd->GetSampleRate();
        frame->bitsPerSample = m_stsd->GetBitsPerSample();
        frame->channels = m_stsd->GetChannels();
    }
}

// Converts media ticks to milliseconds on the movie's time line. At 90000 ticks a second, with an
// edit start of 3000 and a delay of 500 ms, tick 93000 gives 1000 + 500 = 1500 ms plus
// m_movieShift. One tick before the edit's start rounds to -1, not 0.
int64_t CTrackBox::MovieTime(int64_t ticks) const
{
    if (m_timeScale == 0)
        return m_editDelay + m_movieShift;
    const int64_t scaled = (ticks - m_editStart) * 1000;
    // Rounded down, also below 0, so that times before the edit's start keep their steps.
    const int64_t ms = scaled >= 0 ? scaled / m_timeScale : -((-scaled + m_timeScale - 1) / m_timeScale);
    return ms + m_editDelay + m_movieShift;
}

// m_movieShift is taken out again, so the result does not depend on it. Call this before the track
// has been read to its end: once EndSamples has freed the time table, only the edit delay comes
// back.
int64_t CTrackBox::GetEarliestTime() const
{
    // Pictures are shown out of decoding order only within a short reach: the earliest is among the first few.
    constexpr uint32_t kReach = 64;
    const uint32_t samples = std::min<uint32_t>(uint32_t(m_sampleCount), kReach);
    if (samples == 0 || !m_stts)
        return MovieTime(m_editStart) - m_movieShift;
    int64_t earliest = INT64_MAX;
    for (uint32_t number = 1; number <= samples; ++number) {
        // The deltas of samples 1 to number - 1 add up to the decoding time. The first sample
        // would ask for an empty range, which answers -1, so it is given 0 directly.
        const int64_t decode = number == 1 ? 0 : std::max<int64_t>(m_stts->GetDurationByIndex(1, number), 0);
        earliest = std::min(earliest, decode + (m_ctts ? m_ctts->GetOffset(number) : 0));
    }
    return MovieTime(earliest) - m_movieShift;
}

// m_stsd and m_records stay, since GetFrameByIndex still needs them.
void CTrackBox::EndSamples()
{
    m_stco.reset();
    m_stts.reset();
    m_stss.reset();
    m_stsz.reset();
    m_stsc.reset();
    m_ctts.reset();
    m_ended = true;
}

// Sets the rate for a group of `count` samples lasting `duration` ticks. At 90000 ticks a second,
// 30 samples of 3003 ticks last 90090, which gives 29.97 and rounds to 30. Without a positive
// duration the previous group's rate stands.
void CTrackBox::TakeGroupRate(uint32_t count, int64_t duration)
{
    if (duration <= 0)
        return;
    m_frameRate = uint32_t(float(m_timeScale) * float(count) / float(duration) + 0.5f);
    uint32_t numerator = m_timeScale * count;
    uint32_t denominator = uint32_t(duration);
    m_timing.DealRate(&numerator, &denominator);
    m_rateNumerator = numerator;
    m_rateDenominator = denominator;
}

// Sets the picture type and rate of sample m_nextSample, and so must run before that number is
// moved on. With a sync table the rate is worked out at each sync sample and carried by the
// pictures up to the next.
void CTrackBox::SetVideoRate(FrameInfo* frame)
{
    const uint32_t sample = m_nextSample;
    // The rate from one sample's own delta, in whole pictures: 90000 / 3600 is 25. A delta of 0,
    // or one longer than a second, falls back to 25.
    auto ownRate = [&] {
        const int64_t duration = m_stts->GetDurationByIndex(sample, sample + 1);
        const uint32_t rate = duration > 0 ? uint32_t(m_timeScale / uint64_t(duration)) : 0;
        return rate ? rate : 25;
    };
    if (m_encodeType == kEncodeMjpeg) {
        frame->subType = kSubJpeg;
        frame->frameRate = ownRate();
        return;
    }
    // Without a sync table every sample can be decoded on its own.
    if (!m_stss) {
        frame->subType = kSubKey;
        frame->frameRate = ownRate();
        return;
    }
    if (m_nextSync >= 0 && uint64_t(m_nextSync) == sample) {
        frame->subType = kSubKey;
        m_nextSync = m_stss->GetCurItem();
        const uint32_t total = m_stts->GetSampleCount();
        if (uint64_t(m_nextSync) > sample) {
            // With sync samples 1 and 31 the group has 30 samples, and the range from 1 up to but
            // not including 31 covers exactly those.
            const uint32_t n = uint32_t(m_nextSync) - sample;
            TakeGroupRate(n, m_stts->GetDurationByIndex(sample, uint32_t(m_nextSync)));
        } else {
            // The last group, as the table answers 0 when no sync sample is left. With 100 samples
            // and a sync at 91, both the count and the duration cover the nine samples 91 to 99.
            uint32_t n = total > sample ? total - sample : 0;
            int64_t duration = n ? m_stts->GetDurationByIndex(sample, total) : 0;
            // The sync sample is the last of the track, so its own delta has to serve.
            if (n == 0) {
                n = 1;
                duration = m_stts->GetDurationByIndex(sample, sample + 1);
            }
            TakeGroupRate(n, duration);
        }
        if (m_frameRate == 0)
            m_frameRate = 25;
    } else {
        frame->subType = kSubPredicted;
    }
    frame->frameRate = m_frameRate;
    frame->rateNumerator = uint16_t(m_rateNumerator);
    frame->rateDenominator = uint16_t(m_rateDenominator);
}

// Fills in the next frame and its file position. Running out of samples returns kIndexOutOfRange
// once and frees the tables; later calls return QZ_BAD_PARAMETER. The sync and composition tables
// are optional, the others are required.
int32_t CTrackBox::GetCurFrame(FrameInfo* frame, IndexInfo* index)
{
    if (!frame || !index || m_ended || !m_stsd || !m_stco || !m_stts || !m_stsz || !m_stsc)
        return QZ_BAD_PARAMETER;
    if (m_trackType != kTrackVideo && m_trackType != kTrackAudio) {
        frame->frameType = kFrameData;
        QZ_LOG(Platform::kLogDebug, "Frmaetype is Data\n");
        return QZ_BAD_PARAMETER;
    }
    DescribeTrack(frame);
    uint32_t size = m_stsz->GetCurItem();
    // The count is checked as well as the table's end, because PrepareSamples may have settled on
    // fewer samples than the size table holds.
    if (size == 0xFFFFFFFF || m_nextSample > uint32_t(m_sampleCount)) {
        EndSamples();
        QZ_LOG(Platform::kLogDebug, "samplesize is -1\n");
        return kIndexOutOfRange;
    }
    // Shown at its decoding time moved by its composition offset, on the movie's time line.
    const int64_t shown = int64_t(m_decodeTime) + (m_ctts ? m_ctts->GetOffset(m_nextSample) : 0);
    // Times before the movie's start are shown at 0, as the timestamp is unsigned.
    const uint32_t ms = uint32_t(std::max<int64_t>(MovieTime(shown), 0));
    uint64_t offset;
    if (m_trackType == kTrackAudio && m_encodeType == kEncodeImaAdpcm) {
        // Delivered a chunk at a time: the frame is the whole chunk.
        const uint32_t samples = m_stsc->GetCurItem();
        uint64_t total = size;
        m_decodeTime += int64_t(m_stts->GetCurItem());
        // The first sample's size and delta are already taken, so the loop starts at 1. Three
        // samples of 256 bytes make a frame of 768. Without a chunk table the count is all ones
        // and the frame is a single sample.
        for (uint32_t i = 1; i < samples && samples != 0xFFFFFFFF; ++i) {
            const uint32_t next = m_stsz->GetCurItem();
            if (next == 0xFFFFFFFF)
                break;
            total += next;
            m_decodeTime += int64_t(m_stts->GetCurItem());
        }
        size = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
        m_chunkSamples = samples;
        offset = m_chunkOffset = m_stco->GetCurItem();
    } else {
        // Moved on only after `shown` was taken, so that this sample's time does not include its
        // own delta.
        m_decodeTime += int64_t(m_stts->GetCurItem());
        // The media's creation time is used unless it is unset; then the movie's time is the base.
        const QZ_TIME& base = (m_creationTime == 0 || m_creationTime == kEpoch1970In1904) ? m_movieTime : m_mediaTime;
        const QZ_TIME time = m_sampleDate.At(base, uint32_t(int32_t(ms) / 1000));
        std::memcpy(reinterpret_cast<uint8_t*>(frame) + offsetof(FrameInfo, time), &time, sizeof time);
        // The current chunk is used up: the sample count and the offset are fetched together,
        // which keeps the two tables on the same chunk.
        if (m_sampleInChunk >= m_chunkSamples) {
            m_chunkSamples = m_stsc->GetCurItem();
            m_chunkOffset = m_stco->GetCurItem();
            m_sampleInChunk = 0;
        }
        offset = m_chunkOffset;
        // Samples lie back to back in a chunk: at offset 4096 with sizes 100 and 200, the third
        // starts at 4396. The all-ones mark of a missing chunk is kept as it is, since adding to
        // it would wrap to a small, believable offset.
        if (m_chunkOffset != UINT64_MAX)
            m_chunkOffset += size;
        ++m_sampleInChunk;
    }
    frame->mp4ChunkSampleIndex = m_stsc->GetSampleIndexInChunk();
    frame->mp4ChunkSamples = m_chunkSamples;
    frame->bodyLength = frame->frameDataLength = size;
    frame->timestamp = ms;
    index->payloadPosition = index->framePosition = offset;
    frame->frameSeq = m_nextSample;
    if (m_trackType == kTrackVideo) {
        SetVideoRate(frame);
        // A picture shown before one decoded ahead of it is a B picture.
        if (frame->subType == kSubPredicted && shown < m_latestShown)
            frame->subType = kSubBidirectional;
        // With pictures shown at 0, 3000 and 1000 in decoding order, the third is below the
        // latest, 3000, and becomes a B picture. Taking the maximum keeps 3000 as the mark for the
        // next one.
        m_latestShown = std::max(m_latestShown, shown);
    }
    if (m_records && m_nextSample <= uint32_t(m_sampleCount)) {
        QZ_TIME time;
        std::memcpy(&time, reinterpret_cast<const uint8_t*>(frame) + offsetof(FrameInfo, time), sizeof time);
        m_records[m_nextSample] = {frame->subType,       frame->frameRate,      offset, size, ms, time,
                                   frame->rateNumerator, frame->rateDenominator};
    }
    // Comes last, because the composition offset, the rate and the record are all looked up by the
    // current number.
    ++m_nextSample;
    return QZ_OK;
}

// Repeats a frame that GetCurFrame has delivered, under the number it carried in frameSeq. It
// moves no cursor and works after the tables are freed. The position within the chunk is not
// recorded, so those fields are left alone.
int32_t CTrackBox::GetFrameByIndex(int32_t number, FileIndexInfo* out)
{
    if (number < 0 || number > m_sampleCount) {
        QZ_LOG(Platform::kLogWarn, "index is invailed [%d] \n", int(number));
        return kIndexOutOfRange;
    }
    if (!out || !m_records) {
        QZ_LOG(Platform::kLogWarn, "pFrameInfo is NULL \n");
        return kNoFrameData;
    }
    FrameInfo& frame = out->frame;
    frame.frameSeq = uint32_t(number);
    if (!m_stsd || (m_trackType != kTrackVideo && m_trackType != kTrackAudio)) {
        frame.frameType = kFrameData;
        QZ_LOG(Platform::kLogDebug, "FrameType is data\n");
        return QZ_BAD_PARAMETER;
    }
    DescribeTrack(&frame);
    const TrackSampleRecord& record = m_records[size_t(number)];
    out->index.payloadPosition = out->index.framePosition = record.offset;
    frame.bodyLength = frame.frameDataLength = record.size;
    frame.timestamp = record.timestamp;
    std::memcpy(reinterpret_cast<uint8_t*>(&frame) + offsetof(FrameInfo, time), &record.time, sizeof record.time);
    // Picture type and rate are filled in for video alone; for audio these fields keep what the
    // caller had in them.
    if (m_trackType == kTrackVideo) {
        frame.subType = record.subType;
        frame.frameRate = record.frameRate;
        frame.rateNumerator = record.rateNumerator;
        frame.rateDenominator = record.rateDenominator;
    }
    return QZ_OK;
}

} // namespace Korvel::Sievra
