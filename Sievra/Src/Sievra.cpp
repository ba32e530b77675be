// The flat interface: argument checks, handle look-ups, logging, and the parameter blocks.
#include "Sievra/Sievra.h"
#include "Sievra/SievraComponent.h"

#include "HandleMgr.h"
#include "Log.h"
#include "Tools/FileManipulate.h"
#include "platform/LastError.h"

#include <array>
#include <atomic>
#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

// The startup log line in initSievraComponentLibrary() spells out the same numbers as literal
// text, "1.3.44 build 54920", so the two change together.
constexpr const char* kVersion = "1.3.44.54920";
constexpr const char* kErrorDomain = "Sievra";

// The position of a text is its error code, so the order is fixed and a new text goes at the end.
// The 18 texts cover codes 0 to 17, and QZ_GetErrorString() answers any other code with a text of
// its own.
constexpr const char* kErrorTexts[] = {
    "Success!",
    "Invalid handle!",
    "File type no supported!",
    "Stream type no supported!",
    "Create thread failed!",
    "Close thread failed!",
    "Null parameters",
    "Index out of range",
    "File size is 0",
    "File bad formatted!",
    "File read error!",
    "File open error!",
    "Buffer inside dll is overflow!",
    "System is out of memory!",
    "list is empty",
    "IVS version is wrong!",
    "IVS object count out of range!",
    "IVS parse type is not supported!",
};

// The component-level texts, in the GBK code page that callers of the components expect.
constexpr const char* kComponentErrorTexts[] = {
    "\xb3\xc9\xb9\xa6",
    "\xce\xde\xd0\xa7\xbe\xe4\xb1\xfa",
    "\xc2\xeb\xc1\xf7\xc0\xe0\xd0\xcd\xb2\xbb\xd6\xa7\xb3\xd6\xbd\xe2\xce\xf6",
    "\xc4\xda\xb2\xbf\xcf\xdf\xb3\xcc\xb3\xf6\xb4\xed",
    "\xb2\xce\xca\xfd\xd3\xd0\xce\xf3",
    ("\xce\xc4\xbc\xfe\xb4\xf2\xbf\xaa\xb3\xf6\xb4\xed\xa3\xac\xbf\xc9\xc4\xdc\xd2\xd1\xb1\xbb\xbb\xa5\xb3\xe2\xb4\xf2"
     "\xbf\xaa"),
    "\xce\xc4\xbc\xfe\xb6\xc1\xc8\xa1\xb3\xf6\xb4\xed",
    "\xc2\xeb\xc1\xf7\xb8\xf1\xca\xbd\xd3\xd0\xce\xf3\xa3\xac\xce\xde\xb7\xa8\xbc\xcc\xd0\xf8\xbd\xe2\xce\xf6",
    "\xc4\xda\xb2\xbf\xbb\xba\xb3\xe5\xd2\xe7\xb3\xf6",
    "\xcf\xb5\xcd\xb3\xc4\xda\xb4\xe6\xb2\xbb\xd7\xe3",
};

// One row of the look-up in QZ_GetParseType(): a stream type and the parse type reported for it.
struct ParseTypeRow {
    uint32_t streamType;
    uint32_t parseType;
};

// Every type with an analyzer can be parsed: Kaer recordings (148) through their file analyzer or as streams, raw
// audio (32) and MP4 fragments (160) as streams. Types without one may still be listed as parsable: the table is
// what callers were told.
constexpr ParseTypeRow kParseTypes[] = {
    {0, 0},   {5, 1},   {20, 1},  {28, 1},  {30, 1},  {135, 1}, {147, 1}, {149, 1}, {151, 1}, {152, 1},
    {153, 1}, {154, 1}, {157, 1}, {158, 1}, {159, 1}, {161, 1}, {194, 1}, {32, 1},  {160, 1}, {9, 2},
    {10, 2},  {15, 2},  {19, 2},  {27, 2},  {155, 2}, {1, 3},   {3, 3},   {4, 3},   {6, 3},   {7, 3},
    {8, 3},   {11, 3},  {12, 3},  {13, 3},  {14, 3},  {16, 3},  {17, 3},  {18, 3},  {21, 3},  {22, 3},
    {23, 3},  {24, 3},  {25, 3},  {26, 3},  {29, 3},  {31, 3},  {129, 3}, {130, 3}, {131, 3}, {132, 3},
    {133, 3}, {134, 3}, {137, 3}, {138, 3}, {139, 3}, {140, 3}, {141, 3}, {142, 3}, {143, 3}, {144, 3},
    {145, 3}, {146, 3}, {148, 3}, {150, 3}, {156, 3}, {195, 3}, {196, 3}, {136, 0},
};
// Ties the number of rows to the table, so that a row lost or added in an edit stops the build. A
// deliberate change of the table changes this number too.
static_assert(std::size(kParseTypes) == 68);

// The named parameters behind the fields of QZ_RTP_PARAM, by field.
constexpr const char* kRtpParameters[12] = {
    nullptr,
    "rtp_encode_type",
    "rtp_payload_type",
    "rtp_audio_sample",
    "rtp_audio_channels",
    "rtp_channel_count",
    "rtp_channel_id",
    "rtp_discard_flag",
    "rtp_audio_payload_type",
    "rtp_audio_encode_type",
    "rtp_deinter_lace",
    "rtp_frame_rate",
};

// Written by QZ_SetModuleHandle(), where the last non-null record wins. It is atomic, so a caller
// may set it from any thread without a lock.
std::atomic<const void*> g_module{nullptr};

using RtpFields = std::array<uint32_t, sizeof(QZ_RTP_PARAM) / sizeof(uint32_t)>;
// A parameter name is found by the index of its 32-bit word in QZ_RTP_PARAM, so there must be one
// entry per word: 12 words, 48 bytes. If the record grows, the build stops here until the names
// follow; otherwise the loops over the fields would read past the names.
static_assert(std::size(kRtpParameters) == std::tuple_size_v<RtpFields>);

} // namespace

// Library.

void initSievraComponentLibrary()
{
    // Registers the component classes and then their error texts. The texts go in under the domain
    // "Sievra" with their table position as the code, 0 to 9, a numbering separate from that of
    // kErrorTexts.
    QZ_LOG(Platform::kLogInfo, "Sievra 1.3.44 build 54920, Feb 15 2022\n");
    RegisterParsingComponents();
    for (uint32_t code = 0; code < std::size(kComponentErrorTexts); ++code)
        Platform::SetErrorMessage(kErrorDomain, code, kComponentErrorTexts[code]);
}

// The string is static: the caller must not free it, and it stays valid for the life of the
// library.
const char* GetSievraComponentLibraryVersion()
{
    return kVersion;
}

// Does two separate jobs: it may switch on the debug dump of one stream parser, and it starts the
// log. The returned status is that of the log alone, so a dump request whose handle names no
// stream parser is passed over without a sign.
int32_t QZ_CreatePrintLog(const char* path, uint32_t size, const void* module, uint32_t level,
                          const QZ_DUMP_PARAM* dump)
{
    if (dump) {
        if (StreamRef parser(dump->handle); parser)
            parser->SetDebugDump(dump->handle, dump->directory, dump->kind, dump->limit);
    }
    return TessalyLogInit(path, size, module, level);
}

int32_t QZ_SetModuleHandle(const void* record)
{
    // A null record keeps the module stored before and still counts as success.
    if (record)
        g_module.store(static_cast<const QZ_MODULE_INFO*>(record)->module);
    return QZ_OK;
}

// A type missing from the table is not an error: the answer is QZ_PARSE_NONE with QZ_OK. For
// example, type 9 gives 2 and type 148 gives 3, while type 2 has no row and leaves the default.
// QZ_BAD_PARAMETER means that there was nowhere to put the answer.
int32_t QZ_GetParseType(uint32_t streamType, uint32_t* parseType)
{
    if (!parseType)
        return QZ_BAD_PARAMETER;
    *parseType = QZ_PARSE_NONE;
    for (const ParseTypeRow& row : kParseTypes) {
        if (row.streamType == streamType) {
            *parseType = row.parseType;
            break;
        }
    }
    return QZ_OK;
}

// Hands out static strings, which the caller must not free. The sign is tested before the cast to
// size_t, so -1 and 18 both end at "Unknown error!", and the call returns QZ_OK for them as well.
int32_t QZ_GetErrorString(int32_t code, const char** text)
{
    if (!text)
        return QZ_BAD_PARAMETER;
    *text = code >= 0 && size_t(code) < std::size(kErrorTexts) ? kErrorTexts[code] : "Unknown error!";
    return QZ_OK;
}

// Stream parsers.

namespace {

// Creates a stream parser and publishes it under a handle, or returns 0. Initialization comes
// before the handle is allocated, so no handle ever leads to a parser that failed to initialize.
// Until AllocHandle() succeeds the object belongs to this function, which deletes it on each
// failure; afterwards it is released through QZ_Destroy().
QZHandle RegisterStreamParser(uint32_t streamType, uint32_t bufferSize)
{
    auto* parser = new (std::nothrow) CStreamAnalyzer(bufferSize);
    if (!parser || parser->InitWithType(streamType) != QZ_OK) {
        // Also reached when the allocation itself failed; deleting a null pointer does nothing.
        delete parser;
        return 0;
    }
    const QZHandle handle = CHandleMgr::Instance().AllocHandle(parser, CHandleMgr::kStreamParser);
    if (!handle)
        delete parser;
    return handle;
}

} // namespace

QZHandle QZ_CreateSievra(uint32_t bufferSize)
{
    QZ_LOG(Platform::kLogTrace, "QZ_CreateSievra buffer size %u\n", bufferSize);
    // Type 0 leaves the stream type open, so the parser works it out from the data it is fed.
    return RegisterStreamParser(0, bufferSize);
}

QZHandle QZ_CreateSievraEx(uint32_t streamType, uint32_t bufferSize)
{
    QZ_LOG(Platform::kLogTrace, "QZ_CreateSievraEx stream type %u, buffer size %u\n", streamType, bufferSize);
    return RegisterStreamParser(streamType, bufferSize);
}

// Feeds one block. The caller then fetches with QZ_GetOneFrame() until it no longer returns QZ_OK,
// because frames still queued are dropped by the next block. The arguments are tested before the
// handle, so an empty block reports QZ_BAD_PARAMETER even on an unknown handle. The end of the
// input is signalled by QZ_FlushBuffer(), not by a block of length 0.
int32_t QZ_ParseData(QZHandle handle, const uint8_t* data, uint32_t length)
{
    if (!data || length == 0) {
        QZ_LOG(Platform::kLogWarn, "QZ_ParseData Error Input Param, stream %p, length %d.\n",
               static_cast<const void*>(data), int(length));
        return QZ_BAD_PARAMETER;
    }
    // This runs for each block, so it logs at the hidden level, as fetching a frame does; calls
    // that set up a handle log at trace level.
    QZ_LOG(Platform::kLogHidden, "QZ_ParseData handle %llu, length %u\n", (unsigned long long)handle, length);
    StreamRef parser(handle);
    return parser ? int32_t(parser->ParseData(data, length)) : QZ_INVALID_HANDLE;
}

int32_t QZ_GetOneFrame(QZHandle handle, QZ_FRAME_INFO* frame)
{
    if (!frame)
        return QZ_BAD_PARAMETER;
    StreamRef parser(handle);
    if (!parser)
        return QZ_INVALID_HANDLE;
    // Both records start zeroed because the conversion below reads them whatever the fetch
    // returned.
    FrameInfo info{};
    ExtKVAVIFrameInfo ext{};
    const int32_t status = int32_t(parser->GetOneFrame(&info, &ext));
    // Runs on failure too, so the caller's record is filled from what the parser left in the
    // zeroed records and the log line below has fields to read. With a null frame or an unknown
    // handle the function has already returned and the caller's record is untouched.
    ConvertStreamFrame(&info, &ext, frame);
    QZ_LOG(Platform::kLogHidden, "QZ_GetOneFrame type %u, sub type %u, body %p length %u, frame %p length %u\n",
           frame->frameType, frame->subType, static_cast<const void*>(frame->body), frame->bodyLength,
           static_cast<const void*>(frame->frameData), frame->frameDataLength);
    return status;
}

// A result of 0 has two meanings, told apart by the status: with QZ_OK the type is not known yet,
// with QZ_INVALID_HANDLE there is no such parser. The output is written in both cases.
int32_t QZ_GetStreamType(QZHandle handle, uint32_t* streamType)
{
    if (!streamType)
        return QZ_BAD_PARAMETER;
    StreamRef parser(handle);
    *streamType = parser ? parser->GetStreamType() : 0;
    QZ_LOG(Platform::kLogTrace, "QZ_GetStreamType handle %llu: %u\n", (unsigned long long)handle, *streamType);
    return parser ? QZ_OK : QZ_INVALID_HANDLE;
}

int32_t QZ_StreamEncryptKey(QZHandle handle, uint32_t keyType, const uint8_t* key, uint32_t length)
{
    QZ_LOG(Platform::kLogTrace, "QZ_StreamEncryptKey handle %llu, key type %u, length %u\n", (unsigned long long)handle,
           keyType, length);
    StreamRef parser(handle);
    return parser ? int32_t(parser->SetEncryptKey(keyType, key, int32_t(length))) : QZ_INVALID_HANDLE;
}

int32_t QZ_SetInfoProcCallback(QZHandle handle, QZInfoCallback callback, void* user)
{
    QZ_LOG(Platform::kLogTrace, "QZ_SetInfoProcCallback handle %llu\n", (unsigned long long)handle);
    StreamRef parser(handle);
    return parser ? int32_t(parser->SetInfoCallback(callback, user)) : QZ_INVALID_HANDLE;
}

// Marks the end of the input: data held back for want of more may now give its last frames, which
// are fetched with QZ_GetOneFrame() as usual.
int32_t QZ_FlushBuffer(QZHandle handle)
{
    QZ_LOG(Platform::kLogTrace, "QZ_FlushBuffer handle %llu\n", (unsigned long long)handle);
    StreamRef parser(handle);
    return parser ? int32_t(parser->Flush()) : QZ_INVALID_HANDLE;
}

int32_t QZ_ClearBuffer(QZHandle handle)
{
    QZ_LOG(Platform::kLogTrace, "QZ_ClearBuffer handle %llu\n", (unsigned long long)handle);
    StreamRef parser(handle);
    return parser ? int32_t(parser->Clear()) : QZ_INVALID_HANDLE;
}

int32_t QZ_GetRemainData(QZHandle handle, const uint8_t** data, uint32_t* length)
{
    StreamRef parser(handle);
    return parser ? parser->GetRemainData(data, length) : QZ_INVALID_HANDLE;
}

// Takes handles of both kinds, so it goes to the handle manager directly and not through StreamRef
// or FileRef.
int32_t QZ_Destroy(QZHandle handle)
{
    QZ_LOG(Platform::kLogTrace, "QZ_Destroy handle %llu\n", (unsigned long long)handle);
    return CHandleMgr::Instance().Destroy(handle);
}

// File parsers.

namespace {

// Creates a file parser, registers it and opens the file in one call; the QZ_CreateFileParser
// variants and QZ_CreateSliceParser all end here. An offset and length of -1 stand for a caller
// that named no slice. A return of 0 covers every failure: no memory, no handle, or a file that
// did not open.
QZHandle StartFileParser(uint32_t streamType, const char* fileName, QZIndexCallback indexCallback,
                         QZFileInfoCallback infoCallback, void* user, int64_t offset = -1, int64_t length = -1)
{
    QZ_LOG(Platform::kLogTrace, "open file parser: type %u, name %s, slice %lld+%lld\n", streamType,
           LoggedName(fileName).c_str(), (long long)offset, (long long)length);
    auto* parser = new (std::nothrow) CFileAnalyzer();
    if (!parser)
        return 0;
    const QZHandle handle = CHandleMgr::Instance().AllocHandle(parser, CHandleMgr::kFileParser);
    if (!handle) {
        delete parser;
        return 0;
    }
    // The slice is set before the file is opened, so that OpenFile() already finds it in place.
    parser->SetSlice(offset, length);
    if (parser->OpenFile(streamType, fileName, indexCallback, infoCallback, user) != QZ_OK) {
        // From AllocHandle() on, the handle manager knows the parser, so it must go through
        // Destroy(). A plain delete, right a few lines above where no handle exists, would leave
        // the handle pointing at freed memory.
        CHandleMgr::Instance().Destroy(handle);
        return 0;
    }
    return handle;
}

} // namespace

// First half of the two-step way to parse a file: it stores the type and name and returns a
// handle, and QZ_FileParser() starts the work. In between, the caller can use the handle to set
// keys or parameters, which the one-call QZ_CreateFileParser() leaves no room for before the file
// is opened.
QZHandle QZ_CreateFileHandle(uint32_t streamType, const char* fileName)
{
    QZ_LOG(Platform::kLogTrace, "QZ_CreateFileHandle type %u, name %s\n", streamType, LoggedName(fileName).c_str());
    auto* parser = new (std::nothrow) CFileAnalyzer();
    if (!parser)
        return 0;
    parser->SetTypeAndName(streamType, fileName);
    const QZHandle handle = CHandleMgr::Instance().AllocHandle(parser, CHandleMgr::kFileParser);
    if (!handle)
        delete parser;
    return handle;
}

// Second half of the two-step way: the file is the one named in QZ_CreateFileHandle(), so only the
// callbacks are given here.
int32_t QZ_FileParser(QZHandle handle, QZIndexCallback indexCallback, QZFileInfoCallback infoCallback, void* user)
{
    QZ_LOG(Platform::kLogTrace, "QZ_FileParser handle %llu\n", (unsigned long long)handle);
    FileRef parser(handle);
    return parser ? int32_t(parser->StartParse(indexCallback, infoCallback, user)) : QZ_INVALID_HANDLE;
}

QZHandle QZ_CreateFileParser(const char* fileName, QZIndexCallback indexCallback, void* user)
{
    return StartFileParser(0, fileName, indexCallback, nullptr, user);
}

QZHandle QZ_CreateFileParserEx(uint32_t streamType, const char* fileName, QZIndexCallback indexCallback, void* user)
{
    return StartFileParser(streamType, fileName, indexCallback, nullptr, user);
}

QZHandle QZ_CreateFileParserEx1(uint32_t streamType, const char* fileName, QZIndexCallback indexCallback,
                                QZFileInfoCallback infoCallback, void* user)
{
    return StartFileParser(streamType, fileName, indexCallback, infoCallback, user);
}

// The one creator that passes a slice on; the stream type is left at 0 and there is no file
// information callback.
QZHandle QZ_CreateSliceParser(const char* fileName, QZIndexCallback indexCallback, void* user, int64_t offset,
                              int64_t length)
{
    return StartFileParser(0, fileName, indexCallback, nullptr, user, offset, length);
}

int32_t QZ_GetFileStreamType(QZHandle handle, uint32_t* streamType)
{
    if (!streamType)
        return QZ_BAD_PARAMETER;
    FileRef parser(handle);
    *streamType = parser ? parser->GetStreamType() : 0;
    QZ_LOG(Platform::kLogTrace, "QZ_GetFileStreamType handle %llu: %u\n", (unsigned long long)handle, *streamType);
    return parser ? QZ_OK : QZ_INVALID_HANDLE;
}

int32_t QZ_GetProcess(QZHandle handle, uint32_t* percent)
{
    if (!percent)
        return QZ_BAD_PARAMETER;
    FileRef parser(handle);
    if (!parser)
        return QZ_INVALID_HANDLE;
    const int32_t status = int32_t(parser->GetProcess(percent));
    // The value is logged on success alone: after a failure the caller's variable may never have
    // been set, so it is not read.
    if (status == QZ_OK)
        QZ_LOG(Platform::kLogTrace, "QZ_GetProcess handle %llu: %u\n", (unsigned long long)handle, *percent);
    return status;
}

int32_t QZ_FileEncryptKey(QZHandle handle, uint32_t keyType, const uint8_t* key, uint32_t length)
{
    QZ_LOG(Platform::kLogTrace, "QZ_FileEncryptKey handle %llu, key type %u, length %u\n", (unsigned long long)handle,
           keyType, length);
    FileRef parser(handle);
    return parser ? int32_t(parser->SetKey(keyType, key, length)) : QZ_INVALID_HANDLE;
}

// The last parameter is ignored. The parser also wants somewhere to put frame details, so it gets
// two local records that are thrown away, and the caller receives the index entry alone.
int32_t QZ_GetOneIndex(QZHandle handle, uint32_t index, IndexInfo* entry, void*)
{
    QZ_LOG(Platform::kLogHidden, "QZ_GetOneIndex handle %llu, index %u\n", (unsigned long long)handle, index);
    FileRef parser(handle);
    if (!parser)
        return QZ_INVALID_HANDLE;
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    return int32_t(parser->GetOneIndex(index, entry, &frame, &ext));
}

int32_t QZ_GetIndexCount(QZHandle handle, uint32_t flags, uint32_t* count)
{
    QZ_LOG(Platform::kLogHidden, "QZ_GetIndexCount handle %llu, flags %u\n", (unsigned long long)handle, flags);
    FileRef parser(handle);
    return parser ? int32_t(parser->GetIndexCount(flags, count)) : QZ_INVALID_HANDLE;
}

// The unnamed pointer is ignored and the parser gets null in its place, so the caller receives
// index entries without frame details.
int32_t QZ_GetAllIndex(QZHandle handle, uint32_t flags, IndexInfo* entries, void*, int32_t capacity, uint32_t* count)
{
    FileRef parser(handle);
    return parser ? int32_t(parser->GetAllIndex(flags, entries, nullptr, capacity, count)) : QZ_INVALID_HANDLE;
}

// Works like QZ_GetOneFrame() for a file: the records start zeroed and are converted whatever the
// status, so the status has to be checked before the frame is used.
int32_t QZ_GetFrameByIndex(QZHandle handle, IndexInfo* index, QZ_FRAME_INFO* frame)
{
    QZ_LOG(Platform::kLogHidden, "QZ_GetFrameByIndex handle %llu\n", (unsigned long long)handle);
    if (!frame)
        return QZ_BAD_PARAMETER;
    FileRef parser(handle);
    if (!parser)
        return QZ_INVALID_HANDLE;
    FrameInfo info{};
    ExtKVAVIFrameInfo ext{};
    const int32_t status = int32_t(parser->GetFrameByIndex(index, &info, &ext));
    ConvertStreamFrame(&info, &ext, frame);
    return status;
}

// The position is passed by address, so the parser can read and advance it; the caller keeps the
// variable and hands it back for the next frame.
int32_t QZ_GetNextFrame(QZHandle handle, uint64_t* position, QZ_FRAME_INFO* frame)
{
    if (!position || !frame)
        return QZ_BAD_PARAMETER;
    FileRef parser(handle);
    if (!parser)
        return QZ_INVALID_HANDLE;
    FrameInfo info{};
    ExtKVAVIFrameInfo ext{};
    const int32_t status = int32_t(parser->GetNextFrame(position, &info, &ext));
    ConvertStreamFrame(&info, &ext, frame);
    return status;
}

int32_t QZ_FileSeekByTime(QZHandle handle, uint32_t milliseconds)
{
    QZ_LOG(Platform::kLogTrace, "QZ_FileSeekByTime handle %llu, time %u\n", (unsigned long long)handle, milliseconds);
    FileRef parser(handle);
    return parser ? int32_t(parser->SeekByTime(milliseconds)) : QZ_INVALID_HANDLE;
}

int32_t QZ_FileSeekByOffset(QZHandle handle, int64_t offset, uint32_t mode)
{
    QZ_LOG(Platform::kLogTrace, "QZ_FileSeekByOffset handle %llu, offset %lld, mode %u\n", (unsigned long long)handle,
           (long long)offset, mode);
    FileRef parser(handle);
    return parser ? int32_t(parser->SeekByOffset(offset, mode)) : QZ_INVALID_HANDLE;
}

// Both kinds.

namespace {

// Data is required for QZ_PARAM_FILE_ACCESS alone: QZ_PARAM_BASE_ANALYSIS is a plain switch that
// carries none, and QZ_PARAM_FILE_10 is passed on as it came. QZ_OK means that the handle was
// found and the request handed over.
int32_t SetFileParam(QZHandle handle, uint32_t type, const void* data, uint32_t length)
{
    if (type == QZ_PARAM_FILE_ACCESS && !data)
        return QZ_BAD_PARAMETER;
    FileRef parser(handle);
    if (!parser)
        return QZ_INVALID_HANDLE;
    if (type == QZ_PARAM_BASE_ANALYSIS)
        parser->SetBaseAnalysis();
    else
        parser->SetParam(type, data, length);
    return QZ_OK;
}

// Checks the block against its type before looking up the handle, so a wrong size is reported even
// for an unknown handle. The parser's own settings and the keys have methods of their own; RTP and
// raw audio blocks are split into named parameters. A type that matches none of these changes
// nothing and returns QZ_OK.
int32_t SetStreamParam(QZHandle handle, uint32_t type, const void* data, uint32_t length)
{
    if (!data)
        return QZ_BAD_PARAMETER;
    if (type == QZ_PARAM_RTP && length < sizeof(QZ_RTP_PARAM))
        return QZ_BAD_PARAMETER;
    // Key records must match the size exactly, while the other blocks may be longer than needed,
    // in which case the rest is ignored.
    if (type >= QZ_PARAM_KEY_AES && type <= QZ_PARAM_KEY_RECORD_13 && length != sizeof(QZ_KEY_INFO))
        return QZ_BAD_PARAMETER;
    if (type == QZ_PARAM_RAW_AUDIO && length < sizeof(QZ_RAWAUDIO_PARAM))
        return QZ_BAD_PARAMETER;
    if ((type == QZ_PARAM_WHOLE_FRAMES || type == QZ_PARAM_LENT_INPUT) && length < sizeof(uint32_t))
        return QZ_BAD_PARAMETER;
    StreamRef parser(handle);
    if (!parser)
        return QZ_INVALID_HANDLE;
    if (type == QZ_PARAM_WHOLE_FRAMES) {
        uint32_t keep = 0;
        // Copied instead of read through a cast pointer, since the caller's block need not be
        // aligned for a 32-bit read. Any nonzero value switches the setting on; the lent input
        // flag and the parameter blocks below are read in the same way.
        std::memcpy(&keep, data, sizeof keep);
        parser->KeepWholeFrames(keep != 0);
        return QZ_OK;
    }
    if (type == QZ_PARAM_LENT_INPUT) {
        uint32_t lent = 0;
        std::memcpy(&lent, data, sizeof lent);
        parser->LendInput(lent != 0);
        return QZ_OK;
    }
    if (type == QZ_PARAM_RTP) {
        RtpFields fields;
        // Views the record as 12 plain words, so that each word can be paired with its name by
        // index. Word 0 has no name and is left out of the loop below: word 2 goes out first as
        // "rtp_payload_type", then word 1 as "rtp_encode_type", then words 3 to 11 in order.
        std::memcpy(fields.data(), data, sizeof fields);
        // The payload type goes first: the analyzer reads the encode type in its light.
        for (uint32_t field : {2u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u})
            parser->SetParam(kRtpParameters[field], int32_t(fields[field]));
        // The answers of the single SetParam() calls, which are false without an analyzer or when
        // it refuses a value, do not show in this status.
        return QZ_OK;
    }
    // Unlike the named parameters, a key reports the parser's own status to the caller.
    if (type >= QZ_PARAM_KEY_AES && type <= QZ_PARAM_KEY_RECORD_13)
        return int32_t(parser->SetKeyParam(type, static_cast<const QZ_KEY_INFO*>(data), int32_t(length)));
    if (type == QZ_PARAM_RAW_AUDIO) {
        QZ_RAWAUDIO_PARAM param;
        std::memcpy(&param, data, sizeof param);
        parser->SetParam("rawaudio_encodetype", int32_t(param.encodeType));
        parser->SetParam("rawaudio_sample_rate", int32_t(param.sampleRate));
        parser->SetParam("rawaudio_bitspersample", param.bitsPerSample);
        parser->SetParam("rawaudio_channel", param.channels);
    }
    return QZ_OK;
}

} // namespace

// The parameter type, not the handle, decides the way: three types go to file parsers and all
// others to stream parsers. The type therefore has to suit the kind of handle, or the look-up
// fails with QZ_INVALID_HANDLE.
int32_t QZ_SetParam(QZHandle handle, uint32_t type, const void* data, uint32_t length)
{
    QZ_LOG(Platform::kLogTrace, "QZ_SetParam handle %llu, type %u, length %u\n", (unsigned long long)handle, type,
           length);
    if (type == QZ_PARAM_FILE_10 || type == QZ_PARAM_BASE_ANALYSIS || type == QZ_PARAM_FILE_ACCESS)
        return SetFileParam(handle, type, data, length);
    return SetStreamParam(handle, type, data, length);
}

// The length works both ways: on entry the size of the caller's block, on success the number of
// bytes written. QZ_PARAM_RTP is the one type with an answer; any other gives length 0 and QZ_OK.
// A block too small for the RTP record is refused with its length left as it was.
int32_t QZ_GetParam(QZHandle handle, uint32_t type, void* data, uint32_t* length)
{
    QZ_LOG(Platform::kLogTrace, "QZ_GetParam handle %llu, type %u\n", (unsigned long long)handle, type);
    if (!data || !length)
        return QZ_BAD_PARAMETER;
    StreamRef parser(handle);
    if (!parser)
        return QZ_INVALID_HANDLE;
    if (type != QZ_PARAM_RTP) {
        *length = 0;
        return QZ_OK;
    }
    if (*length < sizeof(QZ_RTP_PARAM))
        return QZ_BAD_PARAMETER;
    RtpFields fields;
    // The caller's block is read first because word 0 has no named parameter: the loop starts at
    // 1, and word 0 goes back to the caller unchanged.
    std::memcpy(fields.data(), data, sizeof fields);
    int32_t value = 0;
    for (uint32_t field = 1; field < fields.size(); ++field) {
        parser->GetParam(kRtpParameters[field], &value);
        fields[field] = uint32_t(value);
    }
    std::memcpy(data, fields.data(), sizeof fields);
    *length = sizeof(QZ_RTP_PARAM);
    return QZ_OK;
}

int32_t QZ_GetLastError(QZHandle handle)
{
    // Goes straight to the handle manager, as QZ_Destroy() does, so one call serves both stream
    // and file handles.
    return CHandleMgr::Instance().GetLastError(handle);
}

} // namespace Korvel::Sievra
