#include "Movie.h"

#include "BoxScope.h"
#include "SampleEntry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Korvel::Wrapton::Mp4 {
namespace {

constexpr uint32_t kVideoTrackId = 1;
constexpr uint32_t kFirstAudioTrackId = 2;
constexpr uint32_t kTrackEnabledInMovieAndPreview = 0x00000F;
constexpr uint16_t kLanguageUndetermined = 0x55C4; // "und", packed
constexpr uint32_t kFixedOne = 0x00010000;
constexpr uint32_t kMatrixW = 0x40000000;
constexpr int64_t kLongestLeadMs = 10000;

void WriteMatrix(ByteWriter& out, uint32_t degrees)
{
    // Rotating by r shows the picture turned clockwise: the matrix of an angle of −r.
    const double angle = -double(degrees) * std::numbers::pi / 180;
    const auto fixed = [](double value) { return uint32_t(int32_t(std::trunc(value * 65536))); };
    const uint32_t a = fixed(std::cos(angle)), b = fixed(-std::sin(angle)), c = fixed(std::sin(angle));
    for (uint32_t value : {a, b, 0u, c, a, 0u, 0u, 0u, kMatrixW})
        out.U32BE(value);
}

/// Version 1 of the movie, track and media headers holds 64-bit times: a sound track of 48 kHz outgrows 32 bits
/// after 24.8 hours. Shorter files keep version 0.
uint8_t TimesVersion(uint64_t duration)
{
    return duration > UINT32_MAX ? 1 : 0;
}

void WriteTime(ByteWriter& out, uint8_t version, uint64_t value)
{
    if (version == 1)
        out.U64BE(value);
    else
        out.U32BE(uint32_t(value));
}

/// Creation and modification time, time scale and duration, as the movie and media headers have them.
void WriteTimes(ByteWriter& out, uint32_t creationTime, uint32_t timeScale, uint64_t duration)
{
    const uint8_t version = TimesVersion(duration);
    WriteTime(out, version, creationTime);
    WriteTime(out, version, creationTime);
    out.U32BE(timeScale);
    WriteTime(out, version, duration);
}

uint32_t DisplayWidth(const Mp4VideoHeader& format)
{
    uint64_t width = uint64_t(format.width) << 16;
    if (format.aspectWidth != 0 && format.aspectHeight != 0)
        width = (uint64_t(format.aspectWidth) * width + format.aspectHeight / 2) / format.aspectHeight;
    return width > UINT32_MAX ? 0 : uint32_t(width);
}

void WriteDataInformation(ByteWriter& out)
{
    CBox_dinf dinf(out);
    CBox_dref dref(out);
    out.U32BE(1);
    CBox_url url(out);
}

} // namespace

Track& Movie::StartVideo(const Mp4VideoHeader& format, uint32_t frameRate)
{
    m_video = std::make_unique<Track>();
    m_video->video = true;
    m_video->id = kVideoTrackId;
    m_video->timeScale = kMovieTimeScale;
    m_video->videoFormat = format;
    const uint32_t frameDelta = kMovieTimeScale / frameRate;
    m_video->samples.Init(true, kMovieTimeScale, frameDelta, frameDelta);
    return *m_video;
}

bool Movie::SetAudioTrackCount(uint32_t count)
{
    if (count > kMaxAudioTracks)
        return false;
    m_audio.resize(std::max(count, 1u));
    return true;
}

Track& Movie::StartAudio(uint32_t index, const Mp4AudioHeader& format)
{
    auto track = std::make_unique<Track>();
    track->id = kFirstAudioTrackId + index;
    track->timeScale = format.sampleRate;
    track->audioFormat = format;
    uint32_t delta = 0;
    if (format.encodeType == kEncodeAac)
        delta = 1024;
    else if (format.encodeType == kEncodeMpegAudio)
        delta = 1152;
    track->samples.Init(false, format.sampleRate, delta, 0);
    m_audio[index] = std::move(track);
    return *m_audio[index];
}

Movie::Edit Movie::EditOf(const Track& track) const
{
    Edit edit;
    const SampleTable& samples = track.samples;
    // The samples are shown from the first one shown on, for as long as they last. Sound shows from its first
    // sample after the encoder's priming, which begins where the first sample's time says.
    const uint64_t priming = std::min<uint64_t>(track.audioFormat.primingSamples, samples.Duration());
    edit.mediaStart = samples.MediaStart() + priming;
    edit.segment = ToMilliseconds(samples.Duration() - priming, track.timeScale);
    if (!samples.Timestamped())
        return edit;
    // The track starts as far after the earliest track as its first sample shown comes after that track's.
    int64_t earliest = samples.SourceStart();
    const auto consider = [&](const Track* other) {
        if (!other || !other->samples.Timestamped())
            return;
        const int64_t start = other->samples.SourceStart();
        // Sound and pictures of one recording begin within seconds of each other; tracks farther apart do not
        // share a clock, and start together.
        if (start < earliest && samples.SourceStart() - start <= kLongestLeadMs)
            earliest = start;
    };
    consider(m_video.get());
    for (const auto& other : m_audio)
        consider(other.get());
    edit.empty = uint64_t(samples.SourceStart() - earliest);
    return edit;
}

void Movie::WriteEdits(ByteWriter& out, const Edit& edit) const
{
    CBox edts(out, "edts");
    const uint8_t version = edit.Duration() > UINT32_MAX || edit.mediaStart > INT32_MAX ? 1 : 0;
    CFullBox elst(out, "elst", version);
    out.U32BE(edit.empty != 0 ? 2 : 1);
    const auto entry = [&](uint64_t segmentDuration, int64_t mediaTime) {
        WriteTime(out, version, segmentDuration);
        WriteTime(out, version, uint64_t(mediaTime));
        out.U16BE(1); // media rate 1.0
        out.U16BE(0);
    };
    if (edit.empty != 0)
        entry(edit.empty, -1); // an empty edit: nothing is shown
    entry(edit.segment, int64_t(edit.mediaStart));
}

void Movie::Write(ByteWriter& out) const
{
    CBox_moov moov(out);
    WriteHeader(out);
    if (m_video)
        WriteTrack(out, *m_video);
    for (const auto& track : m_audio)
        if (track)
            WriteTrack(out, *track);
}

size_t Movie::WriteSizeBound() const
{
    // Far more than the headers, edits and sample description of a track take, besides its configuration.
    constexpr size_t kTrackFrame = 2048, kMovieFrame = 256;
    size_t bound = kMovieFrame;
    const auto add = [&](const Track& track) {
        bound += kTrackFrame + track.videoFormat.configuration.size() + track.samples.WriteSizeBound(m_mode);
    };
    if (m_video)
        add(*m_video);
    for (const auto& track : m_audio)
        if (track)
            add(*track);
    return bound;
}

void Movie::WriteHeader(ByteWriter& out) const
{
    uint64_t duration = 0;
    uint32_t nextTrackId = kVideoTrackId + 1;
    const auto include = [&](const Track& track) {
        duration = std::max(duration, EditOf(track).Duration());
        nextTrackId = std::max(nextTrackId, track.id + 1);
    };
    if (m_video)
        include(*m_video);
    for (const auto& track : m_audio)
        if (track)
            include(*track);

    CBox_mvhd mvhd(out, TimesVersion(duration));
    WriteTimes(out, m_creationTime, kMovieTimeScale, duration);
    out.U32BE(kFixedOne); // rate
    out.U16BE(0x0100);    // volume
    out.Zeros(10);
    WriteMatrix(out, 0);
    out.Zeros(24);
    out.U32BE(nextTrackId);
}

void Movie::WriteTrack(ByteWriter& out, const Track& track) const
{
    CBox_trak trak(out);
    WriteTrackHeader(out, track);
    if (const Edit edit = EditOf(track); edit.Needed())
        WriteEdits(out, edit);
    WriteMedia(out, track);
}

void Movie::WriteTrackHeader(ByteWriter& out, const Track& track) const
{
    const uint64_t duration = EditOf(track).Duration();
    const uint8_t version = TimesVersion(duration);
    CBox_tkhd tkhd(out, version, kTrackEnabledInMovieAndPreview);
    WriteTime(out, version, m_creationTime);
    WriteTime(out, version, m_creationTime);
    out.U32BE(track.id);
    out.U32BE(0);
    WriteTime(out, version, duration);
    out.Zeros(8);
    out.U16BE(0); // layer
    out.U16BE(0); // alternate group
    out.U16BE(track.video ? 0 : 0x0100);
    out.U16BE(0);
    WriteMatrix(out, track.video ? m_rotation : 0);
    const uint32_t height = track.videoFormat.height;
    out.U32BE(track.video ? DisplayWidth(track.videoFormat) : 0);
    out.U32BE(track.video && height < 65536 ? height << 16 : 0);
}

void Movie::WriteMedia(ByteWriter& out, const Track& track) const
{
    CBox_mdia mdia(out);
    {
        const uint64_t duration = track.samples.Duration();
        CBox_mdhd mdhd(out, TimesVersion(duration));
        WriteTimes(out, m_creationTime, track.timeScale, duration);
        out.U16BE(kLanguageUndetermined);
        out.U16BE(0);
    }
    {
        CBox_hdlr hdlr(out);
        out.U32BE(0);
        out.FourCC(track.video ? "vide" : "soun");
        out.Zeros(12);
        out.Text(track.video ? "VideoHandler" : "SoundHandler");
        out.U8(0);
    }
    CBox_minf minf(out);
    if (track.video) {
        CBox_vmhd vmhd(out);
        out.Zeros(8); // copy mode, no colour
    } else {
        CBox_smhd smhd(out);
        out.U32BE(0); // balance centred
    }
    WriteDataInformation(out);
    CBox_stbl stbl(out);
    WriteSampleDescription(out, track, m_mode);
    track.samples.Write(out, m_mode);
}

} // namespace Korvel::Wrapton::Mp4
