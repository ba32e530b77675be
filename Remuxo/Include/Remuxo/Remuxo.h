/*
 * Remuxo: converts recorded and live surveillance audio and video from one container to another.
 *
 * The flat interface. A conversion is a handle, opened for one target type and fed with the bytes of its source
 * (RX_Open, RX_OpenProc, RX_OpenFile) or given a source file (RX_OpenFileEx). Output reaches the caller through
 * callbacks or a target file. Every function returns 0 on success and one of the RX_ERROR codes otherwise, unless
 * it says else. Calls on one handle are serialised; different handles run in parallel. Callbacks run on the thread
 * of the call that produced their data, and may not wait for another thread that works on the same handle.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef REMUXO_REMUXO_H
#define REMUXO_REMUXO_H

#include <stdbool.h>
#include <stdint.h>

#if defined(REMUXO_BUILDING)
#define RX_API __attribute__((visibility("default")))
#else
#define RX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes. */
typedef enum RX_ERROR {
    RX_OK = 0,
    RX_NO_HANDLE = 1,       /**< No such handle, table full, or the handle lacks what the call needs. */
    RX_NOT_SUPPORTED = 2,   /**< Target type or state not supported, converter not created, source unknown. */
    RX_PARSER_FAILED = 4,   /**< Parser not created or refused the input; parameter not read or written. */
    RX_FILE_NOT_OPENED = 5, /**< The target file could not be opened, or names the source file itself. */
    RX_STOPPED = 7,         /**< The converter asked to stop, or output could not be written. */
    RX_OUT_OF_MEMORY = 9,
    RX_SOURCE_NOT_OPENED = 11, /**< The source file could not be opened. */
    RX_KEY_OUT_OF_MEMORY = 10,
    RX_WRONG_MODE = 13,   /**< The handle is in the wrong mode, or a callback closed its own handle. */
    RX_KEY_FAILED = 14,   /**< A frame failed its key check or could not be decrypted. */
    RX_NULL_ARGUMENT = 15 /**< A null pointer, a zero handle or an inconsistent argument. */
} RX_ERROR;

/**
 * Target types: what a conversion writes.
 *
 * Not every open has an output path for every target; one that has none refuses the target with RX_NOT_SUPPORTED
 * and a log line. RX_Open refuses 3, 6, 7, 10, 13, 15 to 20, 25 (it has no frame callback), 27, 29 and 30;
 * RX_OpenFile 2, 8, 9, 14 to 16, 22, 27, 29 and 30; RX_OpenProc 2, 8, 14 to 16, 22 and 27 to 30; RX_OpenFileEx 2,
 * 8, 9, 14 to 16, 22, 25, 27 and 28. RX_Open with the native file forms 11, 31 and 33, and RX_OpenFileEx with the
 * native stream forms 12, 32 and 34, deliver native frames alone, passed through as they came: a source of any
 * other format delivers nothing there, and RX_EndInput answers RX_NOT_SUPPORTED.
 */
typedef enum RX_TYPE {
    RX_TYPE_TS = 0,           /**< MPEG-2 transport stream */
    RX_TYPE_PS = 1,           /**< MPEG-2 program stream */
    RX_TYPE_RTP = 2,          /**< RTP packets */
    RX_TYPE_MP4 = 3,          /**< MP4 file */
    RX_TYPE_QXPS = 4,         /**< program stream, QX variant */
    RX_TYPE_VINDOPS = 5,      /**< program stream, Vindo variant */
    RX_TYPE_FLV = 6,          /**< FLV file */
    RX_TYPE_ASF = 7,          /**< ASF file */
    RX_TYPE_ASF_STREAM = 8,   /**< ASF stream */
    RX_TYPE_FLV_STREAM = 9,   /**< FLV stream */
    RX_TYPE_MP4_NOSEEK = 10,  /**< MP4 written without seeking back */
    RX_TYPE_KAV = 11,         /**< KAV file */
    RX_TYPE_KAV_STREAM = 12,  /**< KAV stream */
    RX_TYPE_AVI = 13,         /**< AVI file */
    RX_TYPE_AVI_STREAM = 14,  /**< AVI stream */
    RX_TYPE_TS_NEW = 15,      /**< transport stream through the packaging component */
    RX_TYPE_PS_NEW = 16,      /**< program stream through the packaging component */
    RX_TYPE_MOV = 17,         /**< QuickTime file */
    RX_TYPE_MP4_64 = 18,      /**< MP4 file with 64-bit sizes */
    RX_TYPE_MOV_64 = 19,      /**< QuickTime file with 64-bit sizes */
    RX_TYPE_WAV = 20,         /**< WAV file */
    RX_TYPE_KVPS = 21,        /**< program stream, KV variant, file */
    RX_TYPE_KVPS_STREAM = 22, /**< program stream, KV variant, stream */
    RX_TYPE_TAMORPS = 23,     /**< program stream, Tamor variant */
    RX_TYPE_TAMORTS = 24,     /**< transport stream, Tamor variant */
    RX_TYPE_RAW = 25,         /**< the parsed frames, each described by an RX_FRAME_INFO */
    RX_TYPE_OSTRATS = 26,     /**< transport stream, Ostra variant */
    RX_TYPE_KAV_PACKET = 27,  /**< KAV through the packaging component */
    RX_TYPE_KVTS = 28,        /**< transport stream, KV variant */
    RX_TYPE_AAC = 29,         /**< AAC audio with ADTS headers */
    RX_TYPE_MP3 = 30,         /**< MP3 audio */
    RX_TYPE_QBAV = 31,        /**< QBAV file */
    RX_TYPE_QBAV_STREAM = 32, /**< QBAV stream */
    RX_TYPE_ZRAV = 33,        /**< ZRAV file */
    RX_TYPE_ZRAV_STREAM = 34  /**< ZRAV stream */
} RX_TYPE;

#pragma pack(push, 1)
/** One frame handed to a frame callback, 256 bytes. */
typedef struct RX_FRAME_INFO {
    uint32_t frameType; /**< 1 video, 2 audio, 3 extension data */
    uint32_t subType;   /**< video: 0 key frame, 1 predicted, 2 bidirectional; 8, 18, 19, 20 further kinds */
    uint32_t year;      /**< date and time of the frame */
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
    uint64_t pts;        /**< timestamp in milliseconds */
    uint64_t dts;        /**< 0 */
    uint32_t encodeType; /**< codec of the frame */
    uint32_t widthOrChannels;
    uint32_t heightOrSampleRate;
    uint32_t frameRateOrBits;
    uint8_t reserved68[24];
    uint32_t valid; /**< 1 for a usable frame */
    uint8_t reserved96[160];
} RX_FRAME_INFO;
#pragma pack(pop)

/** A piece of output that must be written again at a given place, filled by RX_GetBackup; 40 bytes. */
typedef struct RX_BACKUP_INFO {
    uint32_t size;
    const uint8_t* data; /**< the converter's bytes, valid until the next call on the handle */
    uint32_t length;
    uint32_t origin; /**< 0 from the start of the output, 1 from the current position */
    uint32_t position;
    uint64_t reserved;
} RX_BACKUP_INFO;

/** Debug dumps of a conversion's input and output; 24 bytes. */
typedef struct RX_DUMP_PARAM {
    const char* directory;
    int64_t handle;
    uint32_t kind;  /**< 0 the input, 1 the output, any other value both */
    uint32_t limit; /**< size limit of a dump file in bytes */
} RX_DUMP_PARAM;

/** Output bytes, in order. */
typedef void (*RX_DataCallback)(const uint8_t* data, uint32_t length, void* user);
/** Output bytes with their place: origin 0 from the start, origin 1 with offset 0 at the current position. */
typedef void (*RX_PosCallback)(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user);
/** A frame's payload with its description. */
typedef void (*RX_FrameCallback)(const RX_FRAME_INFO* frame, const uint8_t* data, uint32_t length, void* user);

/** Makes sure the service is set up; optional. Returns true. */
RX_API bool RX_Init(void);
/** Returns true; open handles stay open. */
RX_API bool RX_Cleanup(void);
/** The version text of the service and its libraries. */
RX_API const char* RX_GetVersion(void);
/**
 * Points the log of the service and its libraries at directory + "/Remuxo.log" (a non-null module means the
 * library's own directory; an empty directory selects standard output), at `level` (1 fatal to 6 debug, 7 hidden).
 * With `dump`, also dumps the streams of the handle it names. Returns 0.
 */
RX_API int32_t RX_CreatePrintLog(const char* directory, uint32_t size, void* module, uint32_t level,
                                 const RX_DUMP_PARAM* dump);

/** A stream conversion whose source type is detected and whose output goes to `callback`. */
RX_API int32_t RX_Open(int32_t targetType, RX_DataCallback callback, void* user, int64_t* handle);
/** A stream conversion whose output goes to a file; `nameLength` must be strlen(fileName). */
RX_API int32_t RX_OpenFile(int32_t targetType, const char* fileName, uint32_t nameLength, int64_t* handle);
/** A conversion of a source file, fed with RX_StartTransform or by the caller with RX_InputData. */
RX_API int32_t RX_OpenFileEx(int32_t targetType, const char* sourceFile, RX_PosCallback callback, void* user,
                             int64_t* handle);
/** A stream conversion of a given (0: detected) source type, with a positioned and a frame callback. */
RX_API int32_t RX_OpenProc(int32_t sourceType, int32_t targetType, RX_PosCallback posCallback,
                           RX_FrameCallback frameCallback, void* user, int64_t* handle);

/** Feeds source bytes; frames complete as their ends arrive. */
RX_API int32_t RX_InputData(int64_t handle, const uint8_t* data, int32_t length);
/**
 * Ends the input: flushes the parser and writes the container's tail. RX_STOPPED when output could not be written
 * (a full disk), RX_PARSER_FAILED when the source gave no frame at all (cut before its first frame, or unreadable)
 * or the target took none of its frames (sound alone to MP4, FLV, ASF or AVI, which begin with a picture; a codec
 * the target does not carry); a frame that failed its key check gives RX_KEY_FAILED, after the tail. A conversion
 * that converted nothing leaves no target: the target file it made is removed, and the positioned callback of an
 * MP4, MOV, FLV, ASF, AVI or WAV target has received no byte.
 */
RX_API int32_t RX_EndInput(int64_t handle);
/** Starts the conversion of a source file opened with RX_OpenFileEx that is parsed as a whole file. */
RX_API int32_t RX_StartTransform(int64_t handle);
/** The progress of RX_StartTransform in percent. */
RX_API int32_t RX_GetProcess(int64_t handle, uint32_t* percent);
/** The piece of output that must be written again, such as a header that changes as frames arrive. */
RX_API int32_t RX_GetBackup(int64_t handle, RX_BACKUP_INFO* backup);
/** Integer settings, such as "package_rtp_ssrc" or "mutiMode". */
RX_API int32_t RX_SetParam(int64_t handle, const char* key, int32_t value);
/** Byte settings and decryption keys, such as "Decryptkey_aes" or "package_kav_json_custom_data". */
RX_API int32_t RX_SetExtInfo(int64_t handle, const char* key, const void* data, int32_t length);
/** Closes the handle. A callback may not close its own handle (RX_WRONG_MODE). */
RX_API int32_t RX_Close(int64_t handle);

#ifdef __cplusplus
}
#endif

#endif /* REMUXO_REMUXO_H */
