/*
 * Wraps the Encoder class in a C-style interface made of a handle, integer result codes and a
 * function table. A handle is created, configured, fed through encode calls and then flushed;
 * encode and flush refuse one that is not configured. Arguments are checked here, before the
 * encoder sees them.
 */
#include "EncoderLibrary.h"

#include "Encoder.h"

#include <new>

namespace Korvel::AudioCodec::Mp3 {

struct mp3EncHandle {
    Encoder encoder;
};

const char* MP3_ENC_GetVersion()
{
    return "317880";
}

int32_t MP3_ENC_Create(mp3EncHandle** handle)
{
    if (!handle)
        return kMp3EncNoHandle;
    mp3EncHandle* created = new (std::nothrow) mp3EncHandle;
    if (!created)
        return kMp3EncNoMemory;
    *handle = created;
    return kMp3EncOk;
}

int32_t MP3_ENC_Destroy(mp3EncHandle* handle)
{
    if (!handle)
        return kMp3EncNoHandle;
    delete handle;
    return kMp3EncOk;
}

int32_t MP3_ENC_Config(mp3EncHandle* handle, MP3_ENC_Param* param)
{
    if (!handle || !param)
        return kMp3EncNoHandle;
    // The caller's record is changed: 128000 becomes 128, so it needs a fresh bit rate before it
    // is passed again.
    param->bitrate /= 1000;
    const EncoderSettings settings{param->frequency, param->bitrate, param->channels & 15,
                                   (param->controlMode & 15) != 1};
    switch (handle->encoder.Configure(settings)) {
    case EncoderSetup::Ok: return kMp3EncOk;
    case EncoderSetup::BadRate: return kMp3EncBadRate;
    case EncoderSetup::BadBitRate: return kMp3EncBadBitRate;
    case EncoderSetup::BadChannels: return kMp3EncBadChannels;
    }
    return kMp3EncBadRate;
}

int32_t MP3_ENC_Encode(mp3EncHandle* handle, const AudioInBuf* in, uint8_t* out, uint32_t* length)
{
    // Cleared before the checks, so that a refused call reports zero bytes written.
    if (length)
        *length = 0;
    if (!handle || !in || !out || !length || !handle->encoder.Configured())
        return kMp3EncNoHandle;
    if (in->datalen < 1)
        return kMp3EncBadLength;
    if (in->channels < 1)
        return kMp3EncBadChannels;
    // The offset must equal the bytes of one 16-bit sample per channel, such as 4 for stereo.
    if (in->offset != in->channels * 2)
        return kMp3EncBadOffset;
    if (in->depth != 16)
        return kMp3EncBadDepth;
    if (!in->data)
        return kMp3EncNoHandle;
    // Samples are read in place; the caller's buffer holds 16-bit samples of the configured layout.
    const size_t count = size_t(in->datalen) / 2;
    *length = uint32_t(handle->encoder.Encode(in->data, count, out));
    return kMp3EncOk;
}

int32_t MP3_ENC_Flush(mp3EncHandle* handle, uint8_t* out, uint32_t* length)
{
    if (length)
        *length = 0;
    if (!handle || !out || !length || !handle->encoder.Configured())
        return kMp3EncNoHandle;
    *length = uint32_t(handle->encoder.Flush(out));
    return kMp3EncOk;
}

// Flush is not entered in the table, so it is reached by its own name.
const EncoderTable kEncoderTable = [] {
    EncoderTable table;
    table.version = MP3_ENC_GetVersion;
    table.create = MP3_ENC_Create;
    table.config = MP3_ENC_Config;
    table.process = MP3_ENC_Encode;
    table.destroy = MP3_ENC_Destroy;
    return table;
}();

} // namespace Korvel::AudioCodec::Mp3
