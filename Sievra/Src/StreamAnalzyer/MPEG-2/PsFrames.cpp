/*
 * Carries a PES packet's time stamp, codec and priority into the frames made of it. Video runs in
 * three steps: TakeVideoPes before the payload goes to the channel, DateVideoFrame on the frame it
 * hands back, and VideoFrameDone after delivery, which keeps what the next frame inherits. Audio
 * needs one step, as each PES becomes a frame. Both share the stream map and the date carry.
 */
#include "PsFrames.h"

#include <algorithm>

namespace Korvel::Sievra {

bool CPsFrameBuilder::TakeVideoPes(const uint8_t* pes, uint32_t rest, const PESPayloadInfo& payload, int64_t* pts)
{
    m_previousPts = m_currentPts;
    *pts = -1;
    if (uint64_t stamp = 0; CPESParser::GetPTS(pes, rest, &stamp)) {
        m_currentPts = stamp ? stamp : m_previousPts;
        *pts = int64_t(stamp);
    }
    if (!payload.priority)
        m_privateKeyFlag = 2;
    // Without a parser CheckEncodeType returns 0 and the codec is set at once; with one, the
    // change waits until the channel has finished the frame being gathered.
    const uint32_t encodeType = m_map.videoEncodeType;
    if (m_channel.CheckEncodeType(encodeType) == 0)
        m_channel.SetEncodeType(encodeType);
    return encodeType < kFirstPrivateEncodeType || encodeType == kEncodePrivateVideo;
}

void CPsFrameBuilder::CountAudioTrack(uint32_t code)
{
    // Once a code other than 0x1C0 has been seen, the count stays 2 for the frames of 0x1C0 as
    // well.
    if (code != 0x1C0) {
        m_trackCount = 2;
        m_trackIndex = 1;
    } else {
        m_trackCount = m_trackCount ? m_trackCount : 1;
        m_trackIndex = 0;
    }
}

void CPsFrameBuilder::BuildAudioFrame(FrameInfo* frame, const uint8_t* pes, uint32_t rest,
                                      const PESPayloadInfo& payload)
{
    frame->frameType = kFrameAudio;
    frame->streamType = m_map.streamType;
    frame->body = payload.payload;
    frame->bodyLength = payload.length;
    frame->encodeType = m_map.audioEncodeType;
    frame->valid = payload.damaged ? kFrameDamagedPes : 0;
    frame->totalChannels = m_trackCount;
    frame->currentChannel = m_trackIndex;
    m_map.SetAudioParameters(frame, ByteView(payload.payload, payload.length));
    m_audioPts.reset();
    if (uint64_t stamp = 0; CPESParser::GetPTS(pes, rest, &stamp))
        m_audioPts = stamp;
    frame->timestamp = m_soundClock.Stamp(m_audioPts, *frame);
    frame->time = m_map.descriptorTime;
    if (m_map.hikVideo && m_audioSeq > 1)
        m_carry.AdvanceDateTime(frame);
    frame->frameSeq = m_audioSeq++;
    // Stored after AdvanceDateTime, which measures the elapsed time from the stamp before this
    // one.
    m_carry.LastMs(kFrameAudio) = frame->timestamp;
}

void CPsFrameBuilder::DateVideoFrame(FrameInfo* frame, int64_t pts, bool damaged)
{
    const bool key = frame->subType == kSubKey;
    const bool file = m_map.fileRules;
    // A parsed frame ends when the next one begins, and by then a newer map may have changed
    // descriptorTime. So the date saved by VideoFrameDone is used, except for the first frame and
    // for private video.
    if (m_videoSeq == 1 || frame->encodeType == kEncodePrivateVideo)
        m_baseTime = m_map.descriptorTime;
    frame->streamType = m_map.streamType;
    frame->time = m_baseTime;
    if (key && file)
        m_carry.KeyFrame(m_baseTime);
    else if (key)
        m_carry.SetKeyTime(m_baseTime);
    // A pts of 180000 gives 2000 ms; a following frame with pts -1 at 25 frames a second gets
    // 2040.
    uint64_t& lastMs = m_carry.LastMs(kFrameVideo);
    // The stamp of the packet the frame began in; a frame that began after another in the same packet follows the
    // last one by a frame's time.
    frame->timestamp =
        pts >= 0 ? uint32_t(pts / 90) : uint32_t(lastMs + 1000 / (m_lastKey.frameRate ? m_lastKey.frameRate : 25u));
    frame->frameSeq = m_videoSeq++;
    if (!key) {
        const FrameInfo& last = m_lastKey;
        frame->encodeType = file || last.encodeType ? last.encodeType : frame->encodeType;
        frame->deinterlace = last.deinterlace;
        frame->width = last.width;
        frame->height = last.height;
        frame->frameRate = last.frameRate;
        if (!file) {
            frame->rateNumerator = last.rateNumerator;
            frame->rateDenominator = last.rateDenominator;
        }
        if (m_map.hikVideo)
            m_carry.AdvanceDateTime(frame);
    }
    // Replaced after `key` was read, so the steps above went by the sub type the channel gave.
    if (frame->encodeType >= kFirstPrivateEncodeType)
        frame->subType = m_privateKeyFlag;
    // A negative rate is raised to 0 first, since its conversion to unsigned would be undefined.
    const uint32_t estimate = uint32_t(std::max(0.0f, m_rates.CalcFrameRate(frame)));
    if (!m_map.SetVideoParameters(frame, estimate)) {
        // The stream analyzer keeps a plausible rate of the parser's when there is no estimate yet.
        if (file || estimate > 0)
            frame->frameRate = estimate;
        else if (frame->frameRate < 1 || frame->frameRate > 100)
            frame->frameRate = 25;
    }
    if (frame->frameRate < 1)
        frame->frameRate = 25;
    lastMs = frame->timestamp;
    if (damaged)
        frame->valid = kFrameDamagedPes;
}

void CPsFrameBuilder::VideoFrameDone(const FrameInfo& frame)
{
    if (frame.subType == kSubKey) {
        m_lastKey = frame;
        m_carry.ClearSums();
    }
    m_privateKeyFlag = 1;
    m_baseTime = m_map.descriptorTime;
}

} // namespace Korvel::Sievra
