/*
 * Opens a bare audio file a second time for reading frames back, while a derived class walks the
 * caller's file and fills m_index. Frames are then served from the second handle, by number or
 * through the index's read cursor. Open must come before the walk and Finish after it, since
 * Finish is what lets a reader at the last frame see the end.
 */
#include "IndexedAudioFile.h"

#include "FileAnalzyer/IndexedFrames.h"

namespace Korvel::Sievra {

CIndexedAudioFile::~CIndexedAudioFile()
{
    if (m_file)
        m_file->Close();
    SafeDeleteFileReader(m_reader);
}

uint32_t CIndexedAudioFile::SetParam(uint32_t type, const void* data, uint32_t length)
{
    // The option takes effect in Open, so it has to be set before parsing starts; other types are
    // ignored and still answer 0.
    if (type == 12 && data && length >= 1)
        m_openFlag = *static_cast<const uint8_t*>(data);
    return 0;
}

uint32_t CIndexedAudioFile::GetProcess(uint32_t* percent)
{
    if (percent)
        *percent = m_progress;
    return 0;
}

uint32_t CIndexedAudioFile::ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t, uint32_t)
{
    // The index enters offsets only while this is on, so it must be switched on before the walk
    // adds its first frame.
    m_index.EnableOffsetIndex(true);
    return ParseFile(file, sink);
}

uint32_t CIndexedAudioFile::Open(IFileManipulate* file, IIndexCallBack* sink)
{
    if (!file)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    // The length is kept at 1 or more, even for an empty file.
    m_fileLength = std::max<uint64_t>(file->GetLength(), 1);
    m_file = CreateFileManipulate(file->GetFileName().c_str(), 0, m_openFlag);
    if (!m_file || !m_file->IsOpen())
        return QZ_FILE_OPEN_ERROR;
    if (!m_reader) {
        m_reader = new (std::nothrow) CFileReader(file, 0);
        if (!m_reader)
            return QZ_OUT_OF_MEMORY;
    }
    return QZ_OK;
}

void CIndexedAudioFile::Finish()
{
    m_progress = 100;
    // From here on GetNextIndex answers kIndexEnd instead of kNotYet at the last record.
    m_index.SetParseFinished(true);
}

void CIndexedAudioFile::ReportFileInfo(uint32_t duration)
{
    if (!m_sink)
        return;
    FileInfo info{};
    info.fileLengthLow = uint32_t(m_fileLength);
    info.fileLength = m_fileLength;
    info.duration = duration;
    // Sequence numbers start at 1, so a next number of 4 means three frames and an untouched 1
    // means none.
    info.frameCount = info.audioFrameCount = m_nextSeq - 1;
    info.isMp3 = 1;
    m_sink->OnFileInfo(&info);
}

uint32_t CIndexedAudioFile::GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    // The entry comes with its frame read, as from every other file analyzer.
    if (!entry || !frame)
        return QZ_BAD_PARAMETER;
    entry->index = index;
    return GetFrameByIndex(entry, frame, ext);
}

uint32_t CIndexedAudioFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    return ReadIndexedFrame(m_index, m_file, m_frameCopy, index, frame);
}

uint32_t CIndexedAudioFile::GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    // Shares m_frameCopy with GetFrameByIndex, so either call ends the life of the data that the
    // previous one returned. The cursor has moved on even when the read fails.
    return ReadNextIndexedFrame(m_index, m_file, m_frameCopy, position, frame);
}

uint32_t CIndexedAudioFile::SeekByTime(uint32_t milliseconds)
{
    if (milliseconds != 0)
        return uint32_t(-1);
    m_index.SetCurIndex(0);
    return 0;
}

uint32_t CIndexedAudioFile::SeekByOffset(int64_t offset, uint32_t mode)
{
    return uint32_t(m_index.SeekByOffset(uint64_t(offset), int32_t(mode)));
}

} // namespace Korvel::Sievra
