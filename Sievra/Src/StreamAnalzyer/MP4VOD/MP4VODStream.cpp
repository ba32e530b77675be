/*
 * Turns "MP4D" units, each given as one whole input, into video and audio frames. Units of kind 1
 * are gathered into the moov box, from which MoovUnit builds the sample table; the other units
 * carry file bytes at a stated offset, and FrameParser cuts these into samples by that table.
 * m_current is the sample being worked on, and m_assembly holds its bytes across units. A finished
 * sample is either sent at once or gathered with its neighbours in m_sorting, to be sent in time
 * order. Data units are refused until the moov box is complete.
 */
#include "MP4VODStream.h"

#include "FileAnalzyer/MP4/Boxes.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/MP4/SampleTables.h"
#include "Log.h"
#include "common/ByteReader.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

/// Replaces 4-byte unit lengths by start codes in place; stops at a length that does not fit.
void ToStartCodes(uint8_t* data, uint32_t size)
{
    // Length and start code are both four bytes, so nothing moves: 00 00 00 05 becomes 00 00 00 01
    // and the five bytes after it stay. Units before one that does not fit are already changed
    // when the loop stops.
    ByteReader units(ByteView(data, size));
    while (units.Remaining() >= 4) {
        const size_t at = units.Position();
        const uint32_t unit = units.U32BE();
        if ((unit & 0x80000000u) || unit > units.Remaining())
            return;
        data[at] = data[at + 1] = data[at + 2] = 0;
        data[at + 3] = 1;
        units.Skip(unit);
    }
}

/// Does the start-coded access unit carry the parameter sets that a decoder needs to start at it?
bool HasParameterSets(const uint8_t* data, uint32_t size, bool h265)
{
    // H.264 has no VPS, so that condition counts as met from the start.
    bool vps = !h265, sps = false, pps = false;
    for (uint32_t at = 0; at + 4 < size; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1)
            continue;
        const uint8_t header = data[at + 3];
        // In H.264, 0x67 gives type 7 (SPS) and 0x68 type 8 (PPS). In H.265, 0x40 gives 32 (VPS),
        // 0x42 gives 33 and 0x44 gives 34.
        const uint32_t type = h265 ? (header >> 1) & 0x3F : header & 0x1F;
        vps |= h265 && type == 32;
        sps |= type == (h265 ? 33u : 7u);
        pps |= type == (h265 ? 34u : 8u);
    }
    return vps && sps && pps;
}

} // namespace

uint32_t CMP4VODStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer)
        return QZ_BAD_PARAMETER;
    // Frames sent directly point into m_out, so their data lasts only until the next call.
    m_out.clear();
    m_sink = sink;
    const uint32_t size = buffer->GetSize();
    const uint8_t* data = size >= kHeaderSize ? buffer->GetData(0, size) : nullptr;
    // Stays so for a unit that is too short, has another mark, or brings data before the moov box
    // is complete.
    uint32_t result = 6;
    ByteReader unit(data ? ByteView(data, size) : ByteView());
    const uint32_t mark = unit.FourCC();
    unit.Skip(4); // the unit's length: the unit is the whole input, whatever this says
    const uint8_t kind = unit.U8();
    const uint64_t low = unit.U32LE();
    // A 56-bit offset: low part 0x10 and high part 1 give 0x100000010.
    const uint64_t offset = low | uint64_t(unit.U24LE()) << 32; // data units: where the payload lies in the file
    unit.Skip(4);
    if (unit.Ok() && mark == FourCC("MP4D")) {
        const ByteView payload = unit.Rest();
        const uint32_t length = uint32_t(payload.size());
        if (kind == 1) {
            // Once the box is parsed, repeated moov units are accepted and ignored.
            result = m_moovParsed ? 0 : MoovUnit(payload.data(), length);
        } else if (!m_moovParsed) {
            QZ_LOG(Platform::kLogWarn, "moov box failed\n");
        } else {
            result = FrameParser(offset, payload.data(), length);
        }
    }
    // The input is used up whatever the result, so a refused unit is not seen again.
    buffer->ClearFront(size);
    return result;
}

uint32_t CMP4VODStream::MoovUnit(const uint8_t* payload, uint32_t length)
{
    if (m_moov.empty()) {
        // The first unit holds the box's header; the units after it carry on its body until its size is reached.
        const std::optional<Chunk> moov = BoxAt(payload, length);
        if (!moov || moov->tag != FourCC("moov") || moov->size > kMaxMoovSize)
            return QZ_BAD_PARAMETER;
        m_moovSize = uint32_t(moov->size);
    }
    // Bytes beyond the box are dropped: with 4096 of 5000 gathered, a unit of 2000 gives 904.
    const uint32_t take = std::min<uint32_t>(length, m_moovSize - uint32_t(m_moov.size()));
    m_moov.insert(m_moov.end(), payload, payload + take);
    if (m_moov.size() < m_moovSize)
        return QZ_OK;
    if (m_box.Init(m_moov.data(), uint32_t(m_moov.size())) != 0) {
        // Emptied so that the next moov unit is read as a first one again.
        m_moov.clear();
        return QZ_BAD_PARAMETER;
    }
    FileInfo info{};
    m_box.GetFileInfo(&info);
    const uint8_t* config = nullptr;
    uint32_t configLength = 0;
    if (m_box.GetCodecInfo(0, &config, &configLength) == 0 && config)
        m_videoConfig.assign(config, config + configLength);
    if (m_box.GetCodecInfo(1, &config, &configLength) == 0 && config)
        m_audioConfig.assign(config, config + configLength);
    // Set before the key frame test, so a box without key frames counts as parsed and is not
    // gathered again.
    m_moovParsed = true;
    if (info.keyFrameCount == 0)
        return QZ_OK; // no table: every data unit is refused
    m_samples.reserve(info.frameCount);
    for (uint32_t i = 0; i < info.frameCount; ++i) {
        FileIndexInfo record{};
        VodFrameEntry sample{};
        // A sample that cannot be read still gets an entry, with offset 0. That offset marks an
        // entry as unusable, and FrameParser steps over it; samples above the size limit are
        // marked the same way.
        if (m_box.GetNextFrame(&record) == 0) {
            sample.offset = record.index.framePosition;
            sample.size = record.frame.frameDataLength;
            sample.frame = record.frame;
            sample.key = record.frame.frameType == kFrameVideo && record.frame.subType == kSubKey;
            if (sample.size > CMP4File::kMaxFrameSize)
                sample.offset = 0;
        }
        // Holds indexes into m_samples, not file offsets.
        if (sample.key && sample.offset)
            m_keyFrames.push_back(uint32_t(m_samples.size()));
        m_samples.push_back(sample);
    }
    MarkChunks();
    return QZ_OK;
}

// Groups samples that lie end to end in the file and share type and channel. Three sounds of 100
// bytes at 1000, 1100 and 1200 followed by video at 1300 make a run of 3, with positions 0, 1 and
// 2. DeliverSample uses these numbers to decide what to gather.
void CMP4VODStream::MarkChunks()
{
    for (size_t first = 0; first < m_samples.size();) {
        size_t end = first + 1;
        while (end < m_samples.size() && m_samples[end].offset != 0 &&
               m_samples[end].frame.frameType == m_samples[first].frame.frameType &&
               m_samples[end].frame.currentChannel == m_samples[first].frame.currentChannel &&
               m_samples[end].offset == m_samples[end - 1].offset + m_samples[end - 1].size)
            ++end;
        for (size_t i = first; i < end; ++i) {
            m_samples[i].chunkSamples = uint32_t(end - first);
            m_samples[i].chunkPosition = uint32_t(i - first);
        }
        first = end;
    }
}

int64_t CMP4VODStream::FindKeyFrame(uint64_t offset) const
{
    // The binary search relies on key frames lying in rising file order. With keys at 100, 5000
    // and 9000, offset 5000 finds the second and 5001 the third; past the last the result is -1.
    const auto found = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), offset,
                                        [this](uint32_t index, uint64_t at) { return m_samples[index].offset < at; });
    return found == m_keyFrames.end() ? -1 : int64_t(*found);
}

uint32_t CMP4VODStream::FrameParser(uint64_t offset, const uint8_t* payload, uint32_t length)
{
    if (m_samples.empty() || m_keyFrames.empty())
        return QZ_BAD_PARAMETER;
    // Units must follow each other without a gap, or the bytes in m_assembly would be joined to
    // the wrong ones. An offset of 0 also starts afresh.
    if (!m_started || offset != m_expected || offset == 0) {
        // A new start, or a seek: begin again at the next key frame.
        m_assembly.clear();
        // Frames gathered before the cut are dropped, not sent, as their second chunk will not be
        // completed.
        if (m_sorting.active)
            SortAndSendData(false);
        const int64_t key = FindKeyFrame(offset);
        m_started = true;
        if (key < 0)
            return QZ_BAD_PARAMETER;
        // Audio between the cut and the key frame is kept; video waits for the key frame.
        m_current =
            int64_t(std::lower_bound(m_samples.begin(), m_samples.begin() + key, offset,
                                     [](const VodFrameEntry& sample, uint64_t at) { return sample.offset < at; }) -
                    m_samples.begin());
        m_key = key;
        const uint64_t at = m_samples[size_t(key)].offset;
        // Only logged: the key frame may come in a later unit, and m_current and m_key stay in
        // place for it.
        if (at >= offset + length)
            QZ_LOG(Platform::kLogWarn, "first frame must be I frame\\n");
    }
    m_expected = offset + length;
    uint32_t p = 0;
    // Each pass moves on in the payload or in the table, or leaves the loop, so it ends.
    while (p < length && m_current >= 0 && size_t(m_current) < m_samples.size()) {
        const VodFrameEntry& sample = m_samples[size_t(m_current)];
        const uint64_t here = offset + p;
        if (sample.offset == 0 || (m_current < m_key && sample.frame.frameType != kFrameAudio)) {
            NextSample(); // unusable, or video before the key frame
            continue;
        }
        // Position matters only at the start of a sample; in the middle of one, the payload
        // carries on exactly where the last unit stopped.
        if (m_assembly.empty()) {
            if (here < sample.offset) {
                if (sample.offset >= offset + length)
                    break;
                // Skips bytes that belong to no wanted sample: in a unit at 1000, a sample at 1200
                // puts p at 200.
                p = uint32_t(sample.offset - offset);
                continue;
            }
            if (here > sample.offset) {
                // Its head went by before this start: it cannot be completed.
                NextSample();
                continue;
            }
        }
        // A sample may span units: with 1200 of 3000 bytes held and 1000 left in the unit, 1000
        // are taken and the rest is awaited.
        const uint32_t take = std::min<uint32_t>(sample.size - uint32_t(m_assembly.size()), length - p);
        m_assembly.insert(m_assembly.end(), payload + p, payload + p + take);
        p += take;
        if (m_assembly.size() == sample.size) {
            // Must come before the clearing and NextSample, since it reads both m_assembly and
            // m_current.
            DeliverSample(sample);
            m_assembly.clear();
            NextSample();
        }
    }
    return QZ_OK;
}

void CMP4VODStream::AddFrame(const VodFrameEntry& sample, std::vector<uint8_t>& out)
{
    out.clear();
    const uint32_t encode = sample.frame.encodeType;
    if (sample.frame.frameType == kFrameVideo && (IsH264(encode) || encode == kEncodeH265)) {
        // Done before the test below, which looks for start codes.
        ToStartCodes(m_assembly.data(), uint32_t(m_assembly.size()));
        // The stored configuration goes in front only when the key frame lacks a parameter set of
        // its own.
        if (sample.key && !HasParameterSets(m_assembly.data(), uint32_t(m_assembly.size()), encode == kEncodeH265))
            out = m_videoConfig;
    } else if (sample.frame.frameType == kFrameAudio && encode == kEncodeAac) {
        // Raw AAC gets the 7-byte ADTS header in front; if that cannot be built, the sample goes
        // out without it.
        uint8_t adts[7];
        if (BuildAdtsHeader(m_audioConfig.data(), int32_t(m_audioConfig.size()), uint32_t(m_assembly.size()), adts) ==
            0)
            out.assign(adts, adts + 7);
    }
    out.insert(out.end(), m_assembly.begin(), m_assembly.end());
}

void CMP4VODStream::DeliverSample(const VodFrameEntry& sample)
{
    std::vector<uint8_t> out;
    AddFrame(sample, out);
    const size_t index = size_t(m_current);
    if (!m_sorting.active && sample.frame.frameType == kFrameAudio && sample.chunkSamples > 2) {
        // The rest of this sound chunk, and the chunk that follows it.
        const size_t rest = sample.chunkSamples - sample.chunkPosition;
        // At index 10, the first of 5 sounds, the split is 15; if the next chunk has 12 samples,
        // the end is 27. With no chunk after it, the sound is sent directly.
        if (index + rest < m_samples.size()) {
            m_sorting.active = true;
            m_sorting.splitIndex = index + rest;
            m_sorting.end = index + rest + m_samples[index + rest].chunkSamples;
        }
    }
    FrameInfo frame{};
    m_pending = ByteView(out);
    // Works from m_current and m_pending, so both must be set before; the arguments left empty are
    // not read.
    BuildFrame(nullptr, 0, &frame, nullptr);
    if (m_sorting.active) {
        // Counts the sounds really gathered, which may be fewer than planned when unusable entries
        // were stepped over.
        if (index < m_sorting.splitIndex)
            ++m_sorting.split;
        m_sorting.records.push_back(frame);
        // An offset is kept instead of a pointer, because the bytes may move as they grow and
        // `out` ends with this call. SortAndSendData sets the pointers.
        m_sorting.offsets.push_back(uint32_t(m_sorting.bytes.size()));
        m_sorting.bytes.insert(m_sorting.bytes.end(), out.begin(), out.end());
        return;
    }
    m_out.push_back(std::move(out));
    // Set after the move, so the frame points to the stored bytes.
    frame.body = frame.frameData = m_out.back().data();
    if (m_sink)
        m_sink->OnFrame(&frame, nullptr, 0);
}

bool CMP4VODStream::BuildFrame(CLogicData*, uint32_t, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (!frame || m_current < 0 || size_t(m_current) >= m_samples.size())
        return false;
    const VodFrameEntry& sample = m_samples[size_t(m_current)];
    *frame = sample.frame;
    frame->streamType = QZ_STREAM_MP4_FRAGMENT;
    // The table tells only key from other frames here, so every other video frame is reported as
    // predicted.
    if (frame->frameType == kFrameVideo)
        frame->subType = sample.key ? kSubKey : kSubPredicted;
    frame->body = frame->frameData = m_pending.data();
    frame->bodyLength = frame->frameDataLength = uint32_t(m_pending.size());
    return true;
}

void CMP4VODStream::NextSample()
{
    ++m_current;
    // The end may equal the table size, so a gathering that reaches the last sample is sent as
    // well.
    if (m_sorting.active && size_t(m_current) >= m_sorting.end)
        SortAndSendData(true);
}

void CMP4VODStream::SortAndSendData(bool complete)
{
    Sorting& sorting = m_sorting;
    if (!complete || m_samples.empty()) {
        QZ_LOG(Platform::kLogWarn, "Error!\n");
    } else {
        std::vector<FrameInfo>& records = sorting.records;
        for (size_t i = 0; i < records.size(); ++i)
            records[i].body = records[i].frameData = sorting.bytes.data() + sorting.offsets[i];
        // Two runs, each in time order: the sound chunk and the chunk after it; ties go to the sound.
        size_t a = 0, b = sorting.split;
        while (a < sorting.split || b < records.size()) {
            // With sounds at 100, 120 and 140 and video at 110 and 130, the order sent is 100,
            // 110, 120, 130, 140. When one run is used up, the rest of the other follows.
            const bool first =
                b >= records.size() || (a < sorting.split && records[a].timestamp <= records[b].timestamp);
            FrameInfo& frame = records[first ? a++ : b++];
            if (m_sink)
                m_sink->OnFrame(&frame, nullptr, 0);
        }
    }
    std::vector<FrameInfo> records = std::move(sorting.records);
    std::vector<uint32_t> offsets = std::move(sorting.offsets);
    std::vector<uint8_t> bytes = std::move(sorting.bytes);
    records.clear();
    offsets.clear();
    bytes.clear();
    // Resets the active flag, the split and the end, so the next long sound chunk can start a
    // gathering. Frames already sent pointed into the bytes emptied here, so their data holds only
    // during the callback.
    sorting = Sorting{};
    // The storage is kept for the next gathering.
    sorting.records = std::move(records);
    sorting.offsets = std::move(offsets);
    sorting.bytes = std::move(bytes);
}

} // namespace Korvel::Sievra
