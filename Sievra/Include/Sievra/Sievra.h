// The parsing library's flat interface, through which the conversion service reaches it.
//
// Two kinds of parser sit behind the integer handles 1..4095 (0 means no handle): a stream parser, fed bytes by
// the caller and giving frames back on request, and a file parser, which reads a named file on a thread of its
// own and reports every frame through an index callback. Every function may be called from any thread; the calls
// on one stream parser must not overlap. A handle stays valid for a call that is running when another thread
// destroys it; the parser is deleted when the last call has returned.
//
// Unless said otherwise a function returns a QZ_ERROR: 0 for success, 1 for an invalid handle, an empty slot or a
// handle of the other kind.
#pragma once

#include "Sievra/SievraTypes.h"

#include <cstdint>

namespace Korvel::Sievra {

using QZHandle = uint64_t;

/// How a stream type can be parsed.
enum QZ_PARSE_TYPE : uint32_t {
    QZ_PARSE_NONE = 0,
    QZ_PARSE_STREAM = 1, ///< Only as bytes pushed into a stream parser.
    QZ_PARSE_FILE = 2,   ///< Only as a whole file, by a file parser.
    QZ_PARSE_BOTH = 3,
};

/// The parameter types of QZ_SetParam and QZ_GetParam.
enum QZ_PARAM_TYPE : uint32_t {
    QZ_PARAM_RTP = 0,            ///< QZ_RTP_PARAM, at least 48 bytes.
    QZ_PARAM_KEY_AES = 2,        ///< QZ_KEY_INFO as key type 1.
    QZ_PARAM_KEY_ITEM = 3,       ///< QZ_KEY_INFO as key type 8: identifier and key.
    QZ_PARAM_KEY_RECORD_9 = 4,   ///< Types 4..8 carry QZ_KEY_INFO records of key types 9..13.
    QZ_PARAM_KEY_RECORD_13 = 8,  ///< The last of them, key type 13.
    QZ_PARAM_RAW_AUDIO = 9,      ///< QZ_RAWAUDIO_PARAM, at least 24 bytes.
    QZ_PARAM_FILE_10 = 10,       ///< File parser: a flag handed to the file analyzer.
    QZ_PARAM_BASE_ANALYSIS = 11, ///< File parser: analyse only head and tail.
    QZ_PARAM_FILE_ACCESS = 12,   ///< File parser: the first data byte is the file-access option.
    /// Stream parser: a u32, 0 when no one reads a frame's whole-frame bytes (`frameData`) beyond its payload. The
    /// analyzers that keep input only to hand out those bytes then keep none, and give the payload in their place.
    QZ_PARAM_WHOLE_FRAMES = 13,
    /// Stream parser: a u32, not 0 when the caller lends its blocks for longer than one call. Each block then stays
    /// valid and unchanged until QZ_ParseData of a later block that does not follow on in memory from the one
    /// before it has returned (QZ_FlushBuffer counts as such a block), or until QZ_ClearBuffer or QZ_Destroy, and
    /// the parser may rewrite bytes that it has consumed. What it keeps of a block then stays where it lies, and a
    /// frame that spans blocks is not copied.
    QZ_PARAM_LENT_INPUT = 14,
};

/// A decryption key, 64 bytes. Key types 9..13 take the whole record; types 1 and 8 only some fields.
struct QZ_KEY_INFO {
    const uint8_t* key;
    uint32_t keyLength;
    const uint8_t* id;
    uint32_t idLength;
    uint8_t extraPresent; ///< Non-zero when `extra` points to a 64-byte block.
    const uint8_t* extra;
    uint8_t reserved[24];
};
static_assert(sizeof(QZ_KEY_INFO) == 64);
static_assert(offsetof(QZ_KEY_INFO, keyLength) == 8 && offsetof(QZ_KEY_INFO, id) == 16);
static_assert(offsetof(QZ_KEY_INFO, idLength) == 24 && offsetof(QZ_KEY_INFO, extraPresent) == 28);
static_assert(offsetof(QZ_KEY_INFO, extra) == 32);

constexpr uint32_t kExtraKeyBlockSize = 64;

/// RTP stream parameters, 48 bytes. Each field is one named parameter of the RTP analyzer.
struct QZ_RTP_PARAM {
    uint32_t size; ///< Not read; callers keep the record's size here.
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

/// Raw audio parameters; at least the 24 bytes of this record are required.
struct QZ_RAWAUDIO_PARAM {
    uint32_t size; ///< Not read.
    uint32_t encodeType;
    uint32_t sampleRate;
    uint16_t bitsPerSample;
    uint16_t channels;
    uint8_t reserved[8];
};
static_assert(sizeof(QZ_RAWAUDIO_PARAM) == 24);

/// Debug dumps of one stream parser, for QZ_CreatePrintLog.
struct QZ_DUMP_PARAM {
    const char* directory;
    QZHandle handle;
    uint32_t kind;  ///< 0 input only, 1 output only, anything else both.
    uint32_t limit; ///< Bytes of one dump file, after which it starts again.
};
static_assert(sizeof(QZ_DUMP_PARAM) == 24);

/// The record of QZ_SetModuleHandle: its second word is the module whose directory holds the libraries that the
/// parsing library loads at run time.
struct QZ_MODULE_INFO {
    uint64_t reserved;
    const void* module;
};

/// Stream information from the analyzers: (info type, data, length, user).
using QZInfoCallback = int (*)(int32_t type, const uint8_t* data, uint32_t length, void* user);
/// One frame of a parsed file, with its index entry and the progress in percent; after the last frame, once more
/// with a null frame, a null index and 100. `parser` identifies the parser object, not its handle.
using QZIndexCallback = int (*)(void* parser, QZ_FRAME_INFO* frame, IndexInfo* index, uint32_t progress, void* user);
/// The summary of a parsed file, once.
using QZFileInfoCallback = int (*)(void* parser, FileInfo* info, void* user);

// Library.

/// Prints the version record and registers the error texts of the components.
void initSievraComponentLibrary();
/// "1.3.44.54920".
const char* GetSievraComponentLibraryVersion();
/// Sets up the library's log; with a dump record whose handle is a stream parser, also that parser's dumps.
int32_t QZ_CreatePrintLog(const char* path, uint32_t size, const void* module, uint32_t level,
                          const QZ_DUMP_PARAM* dump);
/// `record` is a QZ_MODULE_INFO; null does nothing. 0.
int32_t QZ_SetModuleHandle(const void* record);
/// 6 for a null out-pointer; otherwise the stream type's QZ_PARSE_TYPE.
int32_t QZ_GetParseType(uint32_t streamType, uint32_t* parseType);
/// The text of a code; "Unknown error!" for one without. 6 for a null out-pointer.
int32_t QZ_GetErrorString(int32_t code, const char** text);

// Stream parsers. Frames handed out point into the parser's buffers and stay valid until its next QZ_ParseData.

/// A parser that detects its stream type from the data; 0 when none can be made or the table is full.
QZHandle QZ_CreateSievra(uint32_t bufferSize);
/// A parser of one stream type, without detection.
QZHandle QZ_CreateSievraEx(uint32_t streamType, uint32_t bufferSize);
/// Drops the frames not yet fetched, then parses the block. 6 for null data or length 0; 15 while the stream type
/// is unknown (the bytes are kept); 3 when no analyzer exists for the type.
int32_t QZ_ParseData(QZHandle handle, const uint8_t* data, uint32_t length);
/// The oldest frame; 14 when none is ready, and then the record's converted fields are 0.
int32_t QZ_GetOneFrame(QZHandle handle, QZ_FRAME_INFO* frame);
/// 0 until the type is known. An invalid handle writes 0 and gives 1.
int32_t QZ_GetStreamType(QZHandle handle, uint32_t* streamType);
/// A raw key: key type 1 (AES key) or 8 (49-byte identifier and key items).
int32_t QZ_StreamEncryptKey(QZHandle handle, uint32_t keyType, const uint8_t* key, uint32_t length);
int32_t QZ_SetInfoProcCallback(QZHandle handle, QZInfoCallback callback, void* user);
/// End of input: the analyzer hands out what it still holds. 15 when no analyzer exists yet.
int32_t QZ_FlushBuffer(QZHandle handle);
/// Drops the queued frames and the buffered bytes; the analyzer, keys and detection stay.
int32_t QZ_ClearBuffer(QZHandle handle);
/// The bytes held and not consumed yet; -1 before the first input.
int32_t QZ_GetRemainData(QZHandle handle, const uint8_t** data, uint32_t* length);
/// Gives up the reference of the creation, for either kind of parser: 0 once, 1 after that.
int32_t QZ_Destroy(QZHandle handle);

// File parsers.

/// Records type (0: detect) and name; nothing is opened yet.
QZHandle QZ_CreateFileHandle(uint32_t streamType, const char* fileName);
/// Opens the file, types it, creates the file analyzer and starts the parse thread. 11 when the file cannot be
/// opened, 2 when its type is unknown or not supported, 4 when the thread cannot start.
int32_t QZ_FileParser(QZHandle handle, QZIndexCallback indexCallback, QZFileInfoCallback infoCallback, void* user);
/// Create and start in one step; 0 when any step fails.
QZHandle QZ_CreateFileParser(const char* fileName, QZIndexCallback indexCallback, void* user);
QZHandle QZ_CreateFileParserEx(uint32_t streamType, const char* fileName, QZIndexCallback indexCallback, void* user);
QZHandle QZ_CreateFileParserEx1(uint32_t streamType, const char* fileName, QZIndexCallback indexCallback,
                                QZFileInfoCallback infoCallback, void* user);
/// Parses only `length` bytes from `offset`; a negative value parses the whole file.
QZHandle QZ_CreateSliceParser(const char* fileName, QZIndexCallback indexCallback, void* user, int64_t offset,
                              int64_t length);
/// Determines the type first when it is not known. An invalid handle writes 0 and gives 1.
int32_t QZ_GetFileStreamType(QZHandle handle, uint32_t* streamType);
/// The indexing progress; a parser whose file type is not supported reports 100.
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

// Both kinds.

/// Types 10, 11 and 12 address a file parser, the others a stream parser (see QZ_PARAM_TYPE). 6 for a record
/// of the wrong size. Named parameters make a stream parser detect its type first; when that fails the values are
/// dropped and the result is still 0.
int32_t QZ_SetParam(QZHandle handle, uint32_t type, const void* data, uint32_t length);
/// Type 0 fills fields 1..11 of a QZ_RTP_PARAM and sets `*length` to 48; other types set it to 0.
int32_t QZ_GetParam(QZHandle handle, uint32_t type, void* data, uint32_t* length);
/// The last status the parser recorded.
int32_t QZ_GetLastError(QZHandle handle);

} // namespace Korvel::Sievra
