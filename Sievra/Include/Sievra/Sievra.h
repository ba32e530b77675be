// The parsing library's flat interface: stream parsers fed with bytes, and file parsers that read a named file on
// a thread of their own. Handles are 1..4095; 0 is never a handle.
#pragma once

#include "Sievra/SievraTypes.h"

namespace Korvel::Sievra {

using QZHandle = uint64_t;

/// (parser object, frame or null at the end, index entry or null, progress in percent, user).
using QZIndexCallback = int (*)(void* parser, QZ_FRAME_INFO* frame, IndexInfo* index, uint32_t percent, void* user);
using QZFileInfoCallback = int (*)(void* parser, FileInfo* info, void* user);
/// The stream information of the analyzers: (info type, data, length, user).
using QZInfoCallback = int (*)(int32_t type, const uint8_t* data, uint32_t length, void* user);

struct QZ_DUMP_PARAM {
    const char* directory;
    QZHandle handle;
    uint32_t kind; ///< 0 input, 1 output, other both.
    uint32_t limit;
};
static_assert(sizeof(QZ_DUMP_PARAM) == 24);

/// QZ_SetParam and QZ_GetParam type 0.
struct QZ_RTP_PARAM {
    uint32_t size; ///< Not read; 48.
    uint32_t encodeType;
    uint32_t payloadType;
    uint32_t audioSample;
    uint32_t audioChannels;
    uint32_t channelCount;
    uint32_t channelId;
    uint32_t discardFlag;
    uint32_t audioPayloadType;
    uint32_t audioEncodeType;
    uint32_t deinterlace;
    uint32_t frameRate;
};
static_assert(sizeof(QZ_RTP_PARAM) == 48);

/// QZ_SetParam type 9.
struct QZ_RAWAUDIO_PARAM {
    uint32_t size;
    uint32_t encodeType;
    uint32_t sampleRate;
    uint16_t bitsPerSample;
    uint16_t channels;
    uint8_t reserved[8];
};
static_assert(sizeof(QZ_RAWAUDIO_PARAM) == 24);

void initSievraComponentLibrary();
const char* GetSievraComponentLibraryVersion();
int32_t QZ_CreatePrintLog(const char* path, uint32_t size, const void* module, uint32_t level,
                          const QZ_DUMP_PARAM* dump);
int32_t QZ_SetModuleHandle(const void* record);
int32_t QZ_GetParseType(uint32_t streamType, uint32_t* parseType);
int32_t QZ_GetErrorString(int32_t code, const char** text);

QZHandle QZ_CreateSievra(uint32_t bufferSize);
QZHandle QZ_CreateSievraEx(uint32_t streamType, uint32_t bufferSize);
int32_t QZ_ParseData(QZHandle handle, const uint8_t* data, uint32_t length);
int32_t QZ_GetOneFrame(QZHandle handle, QZ_FRAME_INFO* frame);
int32_t QZ_GetStreamType(QZHandle handle, uint32_t* streamType);
int32_t QZ_StreamEncryptKey(QZHandle handle, uint32_t keyType, const uint8_t* key, uint32_t length);
int32_t QZ_SetInfoProcCallback(QZHandle handle, QZInfoCallback callback, void* user);
int32_t QZ_FlushBuffer(QZHandle handle);
int32_t QZ_ClearBuffer(QZHandle handle);
int32_t QZ_GetRemainData(QZHandle handle, const uint8_t** data, uint32_t* length);
int32_t QZ_Destroy(QZHandle handle);

QZHandle QZ_CreateFileHandle(uint32_t streamType, const char* fileName);
int32_t QZ_FileParser(QZHandle handle, QZIndexCallback index, QZFileInfoCallback info, void* user);
QZHandle QZ_CreateFileParser(const char* fileName, QZIndexCallback index, void* user);
QZHandle QZ_CreateFileParserEx(uint32_t streamType, const char* fileName, QZIndexCallback index, void* user);
QZHandle QZ_CreateFileParserEx1(uint32_t streamType, const char* fileName, QZIndexCallback index,
                                QZFileInfoCallback info, void* user);
QZHandle QZ_CreateSliceParser(const char* fileName, QZIndexCallback index, void* user, int64_t offset, int64_t length);
int32_t QZ_GetFileStreamType(QZHandle handle, uint32_t* streamType);
int32_t QZ_GetProcess(QZHandle handle, uint32_t* percent);
int32_t QZ_FileEncryptKey(QZHandle handle, uint32_t keyType, const uint8_t* key, uint32_t length);
int32_t QZ_GetOneIndex(QZHandle handle, uint32_t index, IndexInfo* entry, void* unused);
int32_t QZ_GetIndexCount(QZHandle handle, uint32_t flags, uint32_t* count);
int32_t QZ_GetAllIndex(QZHandle handle, uint32_t flags, IndexInfo* entries, void* unused, int32_t capacity,
                       uint32_t* count);
int32_t QZ_GetFrameByIndex(QZHandle handle, IndexInfo* index, QZ_FRAME_INFO* frame);
int32_t QZ_GetNextFrame(QZHandle handle, uint64_t* position, QZ_FRAME_INFO* frame);
int32_t QZ_FileSeekByTime(QZHandle handle, uint32_t milliseconds);
int32_t QZ_FileSeekByOffset(QZHandle handle, int64_t offset, uint32_t mode);

int32_t QZ_SetParam(QZHandle handle, uint32_t type, const void* data, uint32_t length);
int32_t QZ_GetParam(QZHandle handle, uint32_t type, void* data, uint32_t* length);
int32_t QZ_GetLastError(QZHandle handle);

} // namespace Korvel::Sievra
