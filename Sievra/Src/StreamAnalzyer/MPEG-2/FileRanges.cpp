/*
 * Loads frame bytes from the file ranges kept for them, counts what a parse finds, and holds the
 * opening and closing steps of a parse. BeginParse creates m_reader and records the file length
 * that FinishParse later puts in the summary, so the two belong around the same parse. For a
 * fetch, FindFrame looks up the index record and its entry in m_rangeMap, and ReadOwnRanges then
 * fills a buffer through the file's own handle.
 */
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
        // Ranges 100-199, 200-299 and 500-549 make two reads, of 200 and 50 bytes, and `at`
        // becomes 0, 100 and 200.
        while (last + 1 < ranges.size() && ranges[last].end + 1 == ranges[last + 1].start)
            ++last;
        const uint64_t start = ranges[first].start;
        const uint64_t end = ranges[last].end;
        if (end < start) {
            first = last + 1;
            continue;
        }
        const uint64_t length = end - start + 1;
        // Checked before the read, so nothing is written past the buffer. A run that fills it
        // exactly still goes in, and the runs read earlier stay.
        if (buffer.fill + length > kMaxRangeFrameBytes) {
            QZ_LOG(Platform::kLogWarn, "FrameLen is more than 5M.\n");
            return;
        }
        if (!read(start, buffer.data.get() + buffer.fill, uint32_t(length)))
            return;
        // The places are set after the read has succeeded, so the ranges of a failed run keep
        // UINT32_MAX.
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
    // At 30 frames a second each frame adds 33 whole milliseconds and carries about 0.333, which
    // becomes an extra millisecond roughly every third frame.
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

uint32_t CRangedFile::BeginParse(IFileManipulate* file, IIndexCallBack* sink, uint64_t start, bool slice)
{
    if (!m_whole || !m_payload)
        return QZ_OUT_OF_MEMORY;
    if (!file)
        return QZ_BAD_PARAMETER;
    ForgetParse();
    SetProgress(0);
    SetSink(sink);
    if (!slice)
        MarkParsed();
    if (!OpenOwnHandle(file))
        return QZ_FILE_OPEN_ERROR;
    m_fileLength = OwnLength();
    Summary().fileLengthLow = uint32_t(m_fileLength);
    Summary().fileLength = m_fileLength;
    m_reader.reset(new (std::nothrow) CFileReader(file, start));
    if (!m_reader)
        return QZ_OUT_OF_MEMORY;
    m_reader->Seek(start);
    return QZ_OK;
}

void CRangedFile::FinishParse(bool slice)
{
    SetProgress(100);
    if (!slice) {
        SetStopped();
        if (Sink()) {
            m_summary.Fill(&Summary(), m_fileLength);
            Sink()->OnFileInfo(&Summary());
        }
    }
    m_reader.reset();
}

uint32_t CRangedFile::Percent(uint64_t done, uint64_t total)
{
    if (total == 0 || done == 0)
        return UINT32_MAX;
    // 50 of 200 gives 25, and 200 of 200 gives 99, because FinishParse reports the 100.
    const uint64_t percent = done * 100 / total;
    return percent >= 100 ? 99 : uint32_t(percent);
}

uint32_t CRangedFile::FindFrame(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext, const FrameRanges** ranges)
{
    *ranges = nullptr;
    if (!m_whole || !m_payload)
        return QZ_OUT_OF_MEMORY;
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    if (const int32_t result = Index().GetIndex(int64_t(index->index), index, frame, ext); result != QZ_OK)
        return uint32_t(result);
    // A frame without an entry is no failure: the result is QZ_OK and `*ranges` stays null.
    if (const auto found = m_rangeMap.find(int32_t(index->index)); found != m_rangeMap.end())
        *ranges = &found->second;
    return QZ_OK;
}

void CRangedFile::ReadOwnRanges(const std::vector<QZ_POSRANGE>& ranges, RangeBuffer& buffer, std::vector<uint32_t>* at)
{
    ReadRanges([this](uint64_t offset, uint8_t* into, uint32_t n) { return ReadOwn(offset, into, n); }, ranges, buffer,
               at);
}

} // namespace Korvel::Sievra
