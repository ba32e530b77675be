/*
 * Merges the samples of up to three tracks of an in-memory movie box into one numbered sequence of
 * frames. Init reads the movie header before the tracks, because a track is given the header's
 * date and time scale ahead of its own parse. Frames are then pulled by time or by file position,
 * and both ways end in HandOut, which gives the frame its number and records the track and sample
 * behind it. GetFrameByIndex follows that record back to the track, so a number can be looked up
 * once its frame has been handed out.
 */
#include "MoovBox.h"

#include "Boxes.h"

#include "Tools/QZTools.h"
#include "common/ByteReader.h"

#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

// The copy goes by byte offset, so it makes no demand on the alignment of the field inside
// FrameInfo.
void SetTime(FrameInfo* frame, const QZ_TIME& time)
{
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + offsetof(FrameInfo, time), &time, sizeof time);
}

} // namespace

CMoovBox::CMoovBox() = default;
CMoovBox::~CMoovBox() = default;

int32_t CMoovBox::Init(const uint8_t* data, uint32_t length)
{
    // Null data counts as success and leaves the object as it was, so QZ_OK alone does not tell
    // that there are tracks.
    if (!data)
        return QZ_OK;
    // A box header takes 8 bytes, four of size and four of tag; the message below reads the tag at
    // data + 4.
    if (length < 8) {
        QZ_LOG(Platform::kLogWarn, "Moov has no enough data! \n");
        return QZ_BAD_PARAMETER;
    }
    const std::optional<Chunk> moov = BoxAt(data, length);
    if (!moov || moov->tag != FourCC("moov")) {
        QZ_LOG(Platform::kLogWarn, "moov box has a error tag! %x\n", LoadU32LE(data + 4));
        return QZ_BAD_PARAMETER;
    }
    // The movie header is read first wherever it stands, as every track takes its time scale and date from it.
    const std::optional<Chunk> mvhd = FindChild(*moov, FourCC("mvhd"));
    if (!mvhd) {
        QZ_LOG(Platform::kLogWarn, "No mvhd Box! \n");
        return QZ_BAD_PARAMETER;
    }
    // A movie header that runs past the movie is its last box: the tracks before it are whole and are kept. A
    // movie header too short to read admits no track.
    if (mvhd->cut)
        QZ_LOG(Platform::kLogWarn, "moov box has a error tag! mvhd out memory.\n");
    // The result is not needed: after a header that is too short, m_trackLimit keeps its initial
    // 0, at which ParseTracks stops on the first trak.
    ParseMvhd(mvhd->Whole().data(), uint32_t(mvhd->Whole().size()));
    const std::optional<Chunk> trak = FindChild(*moov, FourCC("trak"));
    if (!trak) {
        QZ_LOG(Platform::kLogWarn, "No track Box! \n");
        return QZ_BAD_PARAMETER;
    }
    // Only the first track's header lies in the movie: there is no track to read.
    if (trak->cut && trak->body.empty()) {
        QZ_LOG(Platform::kLogWarn, "moov box has a error tag! no track data.\n");
        return QZ_BAD_PARAMETER;
    }
    ParseTracks(moov->body.data(), uint32_t(moov->body.size()));
    return QZ_OK;
}

// Reads the fields in one go and asks the reader once at the end whether they were all there. The
// date and the track limit are set behind that check, so a short header leaves both alone. Returns
// the box's size, 0 for a short header and 16 for null data.
uint32_t CMoovBox::ParseMvhd(const uint8_t* data, uint32_t length)
{
    if (!data)
        return 16;
    const std::optional<Chunk> mvhd = BoxAt(data, length);
    ByteReader in(mvhd ? mvhd->body : ByteView());
    const uint8_t version = in.U8();
    in.Skip(3); // flags
    // Version 1 carries 64-bit times and duration.
    if (version == 1) {
        // The low 32 bits are kept, since m_creationTime is a 32-bit count in either version.
        m_creationTime = uint32_t(in.U64BE());
        in.Skip(8); // modification time
        m_timeScale = in.U32BE();
        m_duration = in.U64BE();
    } else {
        m_creationTime = in.U32BE();
        in.Skip(4); // modification time
        m_timeScale = in.U32BE();
        m_duration = in.U32BE();
    }
    in.Skip(4 + 2 + 10 + 36 + 24); // rate, volume, reserved, matrix, pre_defined
    m_nextTrackId = in.U32BE();
    if (!in.Ok()) {
        QZ_LOG(Platform::kLogWarn, "Mvhd has no enough data! \n");
        return 0;
    }
    Mp4TimeToQzTime(&m_movieTime, m_creationTime);
    // A next track ID of 1 admits no track; one of 0 admits any number.
    m_trackLimit = m_nextTrackId - 1;
    return uint32_t(mvhd->Whole().size());
}

// Parses a trak completely before its type is known, then puts it into a free slot for that type
// or drops it. Returns how far the walk over the boxes came.
uint32_t CMoovBox::ParseTracks(const uint8_t* data, uint32_t length)
{
    if (!data)
        return 16;
    uint32_t kept = 0;
    uint32_t tracks = 0;
    ChunkWalker children(ByteView(data, length), ChunkLayout::Box, 1);
    while (const std::optional<Chunk> trak = children.Next()) {
        if (trak->tag != FourCC("trak"))
            continue;
        // A trak counts against the limit whether it is kept or not: a next track ID of 3 gives a
        // limit of 2, and a third trak ends the loop.
        if (tracks++ >= m_trackLimit)
            break;
        auto track = std::unique_ptr<CTrackBox>(new (std::nothrow) CTrackBox());
        if (!track)
            break;
        track->SetDateTime(m_movieTime);
        track->SetFileLength(m_fileLength);
        track->SetMovieTimeScale(m_timeScale);
        // A box that runs past the movie is the last one there, so the loop ends here and the
        // tracks already stored stay.
        if (trak->cut) {
            QZ_LOG(Platform::kLogWarn, "TrackData maybe wrong!trackType:%d\n", int(track->GetTrackType()));
            break;
        }
        track->Parse(trak->Whole().data(), uint32_t(trak->Whole().size()));
        const int32_t type = track->GetTrackType();
        int slot = -1;
        if (type == kTrackVideo && !m_tracks[kVideoSlot])
            slot = kVideoSlot;
        else if (type == kTrackAudio && !m_tracks[kAudioSlot])
            slot = kAudioSlot;
        else if (type == kTrackAudio && !m_tracks[kAudio2Slot])
            slot = kAudio2Slot;
        // No free slot: a second video track, a third audio track or a track of another type. Its
        // samples must stay out of the total.
        if (slot < 0) {
            QZ_LOG(Platform::kLogWarn, "trackType %d repeated!", int(type));
            continue;
        }
        // Kept tracks alone are counted, which makes the total the number of frames that can be
        // handed out and the size of the record array.
        m_totalSamples += track->GetSampleCount();
        m_tracks[slot] = std::move(track);
        ++kept;
    }
    // From here on the limit means the number of tracks kept; GetNextFrameByTime reads it in that
    // sense.
    m_trackLimit = kept;
    // Each track's own edit list places it on the movie's time line, as players show it: a sound track's media time
    // holds its encoder's priming back, so that its first frame starts that much before the pictures, and an empty
    // edit delays a track. One shift for all then keeps the tracks in step: the earliest sample of any track is
    // shown at 0.
    int64_t earliest = 0;
    // The minimum starts from 0, so the shift never moves a track back: starts of -21 and 0 shift
    // both tracks by 21, starts of 40 and 60 shift neither.
    for (const auto& track : m_tracks)
        if (track)
            earliest = std::min(earliest, track->GetEarliestTime());
    for (const auto& track : m_tracks)
        if (track)
            track->SetMovieShift(-earliest);
    return uint32_t(children.Position());
}

// Allocates the records once, at the first pull. Their number comes from m_totalSamples, so the
// tracks must have been parsed by then.
int32_t CMoovBox::EnsureRecords()
{
    if (m_records)
        return QZ_OK;
    m_records.reset(new (std::nothrow) MovieFrameRecord[size_t(m_totalSamples) + 1]);
    return m_records ? QZ_OK : QZ_OUT_OF_MEMORY;
}

// Numbers the frame, writes its record, dates it and then publishes the new count, in that order.
// A refused frame uses up no number.
int32_t CMoovBox::HandOut(FileIndexInfo* out, int slot, bool addOffset)
{
    FrameInfo& frame = out->frame;
    if (frame.frameType == 0) {
        frame.valid = 6;
        return QZ_BAD_PARAMETER;
    }
    // Relaxed order is enough here, because this method is the counter's one writer; frames are to
    // be pulled by one thread at a time.
    const uint32_t number = m_handedOut.load(std::memory_order_relaxed);
    if (number >= m_totalSamples)
        return QZ_BAD_PARAMETER;
    if (addOffset)
        m_index.AddOffsetIndex(out->index.framePosition, number, frame.frameType);
    const uint32_t audioTrack = slot == kAudio2Slot ? 1 : 0;
    // frameSeq is the sample's number within its own track, which GetFrameByIndex hands back to
    // that track.
    m_records[number] = {frame.frameType, frame.frameSeq, audioTrack};
    if (frame.frameType == kFrameAudio)
        m_secondAudio.store(slot == kAudio2Slot);
    // The division is signed: a time stamp of -500 gives 0 seconds, where an unsigned 32-bit
    // division would give 4294966.
    SetTime(&frame, m_frameDate.At(m_movieTime, uint32_t(int32_t(frame.timestamp) / 1000)));
    // Release order makes the record visible before the count that admits it, so a thread that
    // reads the new count finds the record complete.
    m_handedOut.store(number + 1, std::memory_order_release);
    return QZ_OK;
}

int32_t CMoovBox::GetNextFrameByTime(FileIndexInfo* out, void*)
{
    if (!out)
        return -1;
    if (EnsureRecords() != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    // Ties go to the video track, then the first audio track, then the second.
    static constexpr int kOrder[] = {kVideoSlot, kAudioSlot, kAudio2Slot};
    for (;;) {
        int chosen = -1;
        int64_t earliest = 0;
        for (int slot : kOrder) {
            if (!m_tracks[slot] || m_ended[slot])
                continue;
            const int64_t time = m_tracks[slot]->GetCurMovieTime();
            // The comparison is strict, so at equal times the slot that comes first in kOrder
            // stays chosen.
            if (chosen < 0 || time < earliest)
                chosen = slot, earliest = time;
        }
        if (chosen < 0)
            return QZ_BAD_PARAMETER;
        *out = FileIndexInfo{};
        if (m_tracks[chosen]->GetCurFrame(&out->frame, &out->index) != QZ_OK) {
            // This track has ended: the others go on.
            m_ended[chosen] = true;
            // A pass either returns or ends one more track, so the loop cannot go on for ever.
            continue;
        }
        if (out->frame.frameType == kFrameAudio && m_trackLimit > 1) {
            out->frame.totalChannels = m_tracks[kAudio2Slot] ? 2 : 1;
            out->frame.currentChannel = chosen == kAudio2Slot ? 1 : 0;
        }
        return HandOut(out, chosen, true);
    }
}

// Reads one sample ahead of need. The track's cursor has then passed that sample, so it lives in
// m_held alone until GetNextFrame takes it; a repeated call changes nothing.
bool CMoovBox::Hold(int slot)
{
    if (m_holding[slot])
        return true;
    if (!m_tracks[slot] || m_ended[slot])
        return false;
    m_held[slot] = FileIndexInfo{};
    if (m_tracks[slot]->GetCurFrame(&m_held[slot].frame, &m_held[slot].index) != QZ_OK) {
        m_ended[slot] = true;
        return false;
    }
    m_holding[slot] = true;
    return true;
}

// Holds one sample per track and gives out the one lowest in the file: with video at 5000 and
// audio at 4096 the audio goes first and the video waits. GetNextFrameByTime moves the same track
// cursors but does not look at held samples, so one movie is to be read by one of the two methods.
int32_t CMoovBox::GetNextFrame(FileIndexInfo* out, void*)
{
    if (!out)
        return -1;
    if (EnsureRecords() != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    // Without a video track only the first audio track is read.
    const bool video = m_tracks[kVideoSlot] != nullptr;
    static constexpr int kOrder[] = {kVideoSlot, kAudioSlot, kAudio2Slot};
    int chosen = -1;
    for (int slot : kOrder) {
        if (!video && slot == kAudio2Slot)
            continue;
        if (!Hold(slot))
            continue;
        if (chosen < 0 || m_held[slot].index.framePosition < m_held[chosen].index.framePosition)
            chosen = slot;
    }
    if (chosen < 0)
        return QZ_BAD_PARAMETER;
    *out = m_held[chosen];
    // With the slot free, the next call reads this track's following sample.
    m_holding[chosen] = false;
    return HandOut(out, chosen, false);
}

int32_t CMoovBox::GetFileInfo(FileInfo* out)
{
    if (!out)
        return -1;
    *out = FileInfo{};
    out->createTime = m_creationTime;
    // Whole seconds, rounded down; a zero time scale gives 0 instead of a division by zero. With a
    // time scale of 1000, a duration of 600 comes to 0 and is then raised to 1.
    uint64_t seconds = m_timeScale ? m_duration / m_timeScale : 0;
    if (seconds == 0 && m_duration >= 1 && m_duration <= 999)
        seconds = 1;
    out->duration = uint32_t(seconds);
    uint32_t video = 0, keys = 0, audio = 0, largestVideo = 0, largestAudio = 0;
    if (const CTrackBox* track = m_tracks[kVideoSlot].get()) {
        video = track->GetSampleCount();
        keys = track->GetKeyFrameCount();
        largestVideo = track->GetLargestFrame();
    }
    for (int slot : {kAudioSlot, kAudio2Slot})
        if (const CTrackBox* track = m_tracks[slot].get()) {
            audio += track->GetSampleCount();
            // The largest frames of the two audio tracks are added up, so 600 and 400 count as
            // 1000 against the video's largest.
            largestAudio += track->GetLargestFrame();
        }
    out->videoFrameCount = video;
    out->keyFrameCount = keys;
    out->audioFrameCount = audio;
    out->largestFrameSize = std::max(largestVideo, largestAudio);
    out->frameCount = video + audio;
    if (out->frameCount == 0) {
        QZ_LOG(Platform::kLogInfo, "CMoovBox::GetFileInfo get 0 frame\n");
        return QZ_BAD_PARAMETER;
    }
    return QZ_OK;
}

int32_t CMoovBox::GetCodecInfo(uint32_t kind, const uint8_t** data, uint32_t* length)
{
    if (kind == 0 && m_tracks[kVideoSlot] && data && length) {
        *data = m_tracks[kVideoSlot]->GetCodecData();
        *length = m_tracks[kVideoSlot]->GetCodecLength();
        return QZ_OK;
    }
    if (kind == 1)
        return GetAudioCodecInfo(m_secondAudio.load() ? 1 : 0, data, length);
    QZ_LOG(Platform::kLogWarn, "CMoovBox::GetCodecInfo type invailed %d\n", int(kind));
    return kIndexOutOfRange;
}

// A track number other than 1 means the first audio track.
int32_t CMoovBox::GetAudioCodecInfo(uint32_t track, const uint8_t** data, uint32_t* length)
{
    const CTrackBox* audio = m_tracks[track == 1 ? kAudio2Slot : kAudioSlot].get();
    if (!audio || !data || !length) {
        QZ_LOG(Platform::kLogWarn, "CMoovBox::GetCodecInfo type invailed %d\n", 1);
        return kIndexOutOfRange;
    }
    *data = audio->GetCodecData();
    *length = audio->GetCodecLength();
    return QZ_OK;
}

int32_t CMoovBox::GetFrameByIndex(uint32_t index, FileIndexInfo* out)
{
    // Acquire order pairs with the release in HandOut. A number not handed out yet is refused even
    // if the movie has that many samples, as its record is still unwritten.
    const uint32_t handedOut = m_handedOut.load(std::memory_order_acquire);
    if (!out || index >= handedOut || !m_records) {
        QZ_LOG(Platform::kLogInfo, "Index Invailed %d framecount:%d trackIdList:%p\n", int(index), int(m_totalSamples),
               static_cast<const void*>(m_records.get()));
        return kNoFrameData;
    }
    const MovieFrameRecord record = m_records[index];
    if (record.frameType == kFrameVideo && m_tracks[kVideoSlot])
        return m_tracks[kVideoSlot]->GetFrameByIndex(int32_t(record.sample), out);
    if (record.frameType == kFrameAudio) {
        out->frame.totalChannels = m_tracks[kAudio2Slot] ? 2 : 1;
        out->frame.currentChannel = uint8_t(record.audioTrack);
        const int slot = record.audioTrack == 1 ? kAudio2Slot : kAudioSlot;
        if (m_tracks[slot])
            return m_tracks[slot]->GetFrameByIndex(int32_t(record.sample), out);
    }
    QZ_LOG(Platform::kLogWarn, "FrameType Invailed %d \n", int(record.frameType));
    return kIndexOutOfRange;
}

} // namespace Korvel::Sievra
