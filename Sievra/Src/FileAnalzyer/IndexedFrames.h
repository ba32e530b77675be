// Reading the frames of an indexed file again, for the readers whose frames are the file's own bytes.
#pragma once

#include "FileAnalzyer/IndexList.h"
#include "Sievra/SievraTypes.h"

#include <new>
#include <vector>

namespace Korvel::Sievra {

/// The answer when a frame's bytes cannot all be read again, as when they cannot be held.
constexpr uint32_t kIndexedShortRead = QZ_OUT_OF_MEMORY;

/// Reads the frame that `entry` names from `file` into `copy`, and points the frame record at it.
template <typename File>
uint32_t ReadIndexedFrame(CIndexList& list, File& file, std::vector<uint8_t>& copy, IndexInfo* entry, FrameInfo* frame)
{
    if (!entry || !frame)
        return QZ_BAD_PARAMETER;
    if (const int32_t result = list.GetIndex(int64_t(entry->index), entry, frame, nullptr))
        return uint32_t(result);
    const uint32_t length = frame->frameDataLength;
    try {
        copy.resize(length);
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    if (!file || !file->Seek(int64_t(entry->framePosition), 0) || file->Read(copy.data(), length) != int32_t(length))
        return kIndexedShortRead;
    frame->body = frame->frameData = copy.data();
    return QZ_OK;
}

/// The frame after the read cursor of `list`, and its position in the file.
template <typename File>
uint32_t ReadNextIndexedFrame(CIndexList& list, File& file, std::vector<uint8_t>& copy, uint64_t* position,
                              FrameInfo* frame)
{
    IndexInfo entry{};
    if (const int32_t result = list.GetNextIndex(&entry))
        return uint32_t(result);
    const uint32_t result = ReadIndexedFrame(list, file, copy, &entry, frame);
    if (position)
        *position = entry.framePosition;
    return result;
}

} // namespace Korvel::Sievra
