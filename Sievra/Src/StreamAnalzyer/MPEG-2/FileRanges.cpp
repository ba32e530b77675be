#include "FileRanges.h"

#include "Log.h"

namespace Korvel::Sievra {

void ReadRanges(const RangeReader& read, const std::vector<QZ_POSRANGE>& ranges, RangeBuffer& buffer,
                std::vector<uint32_t>* at)
{
    buffer.fill = 0;
    if (at)
        at->assign(ranges.size(), UINT32_MAX);
    if (!buffer)
        return;
    for (size_t first = 0; first < ranges.size();) {
        // A run: ranges whose start is the previous one's last byte + 1.
        size_t last = first;
        while (last + 1 < ranges.size() && ranges[last].end + 1 == ranges[last + 1].start)
            ++last;
        const uint64_t start = ranges[first].start;
        const uint64_t end = ranges[last].end;
        if (end < start) {
            first = last + 1;
            continue;
        }
        const uint64_t length = end - start + 1;
        if (buffer.fill + length > kMaxRangeFrameBytes) {
            QZ_LOG(Platform::kLogWarn, "FrameLen is more than 5M.\n");
            return;
        }
        if (!read(start, buffer.data.get() + buffer.fill, uint32_t(length)))
            return;
        if (at)
            for (size_t k = first; k <= last; ++k)
                (*at)[k] = buffer.fill + uint32_t(ranges[k].start - start);
        buffer.fill += uint32_t(length);
        first = last + 1;
    }
}

void CFileSummary::AddVideo(uint32_t rate, bool key)
{
    ++m_video;
    m_keys += key;
    if (rate == 0)
        return;
    const uint32_t whole = 1000 / rate;
    m_durationMs += whole;
    m_fraction += float(1000.0 / rate - whole);
    if (m_fraction >= 1.0f) {
        const uint32_t carried = uint32_t(m_fraction);
        m_durationMs += carried;
        m_fraction -= float(carried);
    }
}

void CFileSummary::Fill(FileInfo* info, uint64_t fileLength) const
{
    info->fileLengthLow = uint32_t(fileLength);
    info->fileLength = fileLength;
    info->duration = uint32_t(m_durationMs / 1000);
    info->videoFrameCount = uint32_t(m_video);
    info->audioFrameCount = uint32_t(m_audio);
    info->frameCount = uint32_t(m_video + m_audio);
    info->keyFrameCount = uint32_t(m_keys);
    info->largestFrameSize = m_largest;
}

} // namespace Korvel::Sievra
