/*
 * Turns audio frames from one codec into another: a frame is decoded to 16-bit PCM, fitted to the
 * encoder's rate and channel count, encoded, and in one path handed to a writer frame by frame.
 * The frame record is rewritten in place at each stage, and its body then points into buffers held
 * by the converter or its codecs, so the result must be used before the next call. Setting changes
 * merely mark the encoder as not ready; PrepareEncoder then rebuilds the configuration and Encode
 * opens the codec, so these two run in that order. Flush comes after the last frame and collects
 * what the encoder still holds.
 */
#include "AudioTrans.h"

#include "../Convert/SoundSamples.h"
#include "../ServiceLog.h"

#include "common/MpegAudio.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Korvel::Remuxo {
namespace {

using AudioCodec::AUDIO_TYPE;

/// Encoder input per codec call: a few dozen frames of any codec, so the 100 sizes of the output record suffice.
constexpr uint32_t kEncodeSlice = 16384;

// Pairs a frame's encode type with the decoder that reads it; DecodeInto refuses a type that has
// no row, MPEG audio apart.
struct DecoderRow {
    uint32_t encodeType;
    AUDIO_TYPE decoder;
};

// MPEG audio (31, 33) has no row: its decoder follows the layer of its frames.
constexpr DecoderRow kDecoders[] = {
    {kEncodeG711A, AUDIO_TYPE::G711ADecoder},
    {kEncodeG711U, AUDIO_TYPE::G711UDecoder},
    {35, AUDIO_TYPE::G722Decoder},
    {34, AUDIO_TYPE::G7221Decoder},
    {41, AUDIO_TYPE::G7221Decoder},
    {42, AUDIO_TYPE::G7221Decoder},
    {27, AUDIO_TYPE::G726Decoder},
    {28, AUDIO_TYPE::G726Decoder},
    {29, AUDIO_TYPE::G726Decoder},
    {30, AUDIO_TYPE::G726Decoder},
    {kEncodeG729, AUDIO_TYPE::G729Decoder},
    {kEncodeOpus, AUDIO_TYPE::OpusDecoder},
    {kEncodeAac, AUDIO_TYPE::AacDecoder},
};

/// The rate and bit rate that a frame is decoded at.
struct DecoderRates {
    uint32_t frequency;
    uint32_t bitsPerSec;
};

/// The frame's own, but G.726 at 8000 Hz and, where its bit rate is none of G.726's (a stream map may name the
/// codec by its stream type alone), at the one its encode type names.
DecoderRates DecoderRatesOf(const Sievra::QZ_FRAME_INFO& frame)
{
    // Zero here means the encode type is not a G.726 one, and the frame's own rates are then used
    // unchanged.
    const uint32_t named = G726BitsPerSample(frame.encodeType);
    if (named == 0)
        return {frame.samplesPerSec, frame.bitsPerSec};
    // G.726 uses 2 to 5 bits per sample. 32000 / 8000 gives 4, so the frame's bit rate is kept;
    // 64000 / 8000 gives 8, so it is replaced by the named width times 8000. The remainder test
    // also rejects a rate such as 33000, which would otherwise round down to 4.
    const uint32_t width = frame.bitsPerSec / kG726SampleRate;
    const bool known = frame.bitsPerSec % kG726SampleRate == 0 && width >= 2 && width <= 5;
    return {kG726SampleRate, known ? frame.bitsPerSec : named * kG726SampleRate};
}

struct EncoderRow {
    AUDIO_TYPE encoder;
    uint32_t encodeType;
};

// The encode type stamped on encoded frames by TakeEncoded. An encoder added to kCodecKeys needs a
// row here too, or its frames leave with encode type 0.
constexpr EncoderRow kEncoders[] = {
    {AUDIO_TYPE::G711AEncoder, kEncodeG711A},   {AUDIO_TYPE::G711UEncoder, kEncodeG711U},
    {AUDIO_TYPE::AacEncoder, kEncodeAac},       {AUDIO_TYPE::Mp3Encoder, kEncodeMp3},
    {AUDIO_TYPE::Mp2Encoder, kEncodeMpegAudio},
};

struct EncoderDelay {
    AUDIO_TYPE encoder;
    uint32_t samples;
};

// The AAC encoder sends a frame of priming before the first samples given; layer II sound comes out of the
// analysis and synthesis filter banks 512 - 32 + 1 samples late. G.711 has no delay.
constexpr EncoderDelay kEncoderDelays[] = {
    {AUDIO_TYPE::AacEncoder, 1024},
    {AUDIO_TYPE::Mp2Encoder, 481},
};

struct CodecKey {
    std::string_view key;
    AUDIO_TYPE encoder;
};

constexpr CodecKey kCodecKeys[] = {
    {"audio_encode_aac", AUDIO_TYPE::AacEncoder},     {"audio_encode_mp2", AUDIO_TYPE::Mp2Encoder},
    {"audio_encode_mp3", AUDIO_TYPE::Mp3Encoder},     {"audio_encode_G711A", AUDIO_TYPE::G711AEncoder},
    {"audio_encode_G711U", AUDIO_TYPE::G711UEncoder},
};

uint32_t EncodeTypeOf(AUDIO_TYPE encoder)
{
    for (const EncoderRow& row : kEncoders)
        if (row.encoder == encoder)
            return row.encodeType;
    return 0;
}

bool IsPcm(uint32_t encodeType)
{
    return encodeType == kEncodePcm16 || encodeType == kEncodePcm8;
}

bool IsG711(uint32_t encodeType)
{
    return encodeType == kEncodeG711A || encodeType == kEncodeG711U;
}

// Enlarges a scratch buffer and does not shrink it, so its size says nothing about how much of it
// is in use. Growth may move the storage, which makes earlier pointers into the buffer stale; that
// is why the conversion steps read from one buffer and write to another. Null reports that memory
// ran out.
template <typename T>
T* Grow(std::vector<T>& buffer, size_t size)
{
    if (buffer.size() < size) {
        try {
            buffer.resize(size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return buffer.data();
}

// Clears just the two counts by which callers recognise output; the data pointer and the format
// fields keep their values.
void NoOutput(AudioOut& out)
{
    out.framenum = 0;
    out.datalen = 0;
}

/// Appends one codec call's output to what earlier calls of the same frame gave.
bool Gather(std::vector<uint8_t>& gathered, uint32_t& gatheredLength, AudioOut& total, const AudioOut& call)
{
    // gatheredLength is the fill level, because the vector may still be larger from an earlier
    // frame. Resizing preserves the bytes already gathered in front of it.
    if (!Grow(gathered, size_t(gatheredLength) + uint32_t(call.datalen)))
        return false;
    std::memcpy(gathered.data() + gatheredLength, call.data, size_t(call.datalen));
    gatheredLength += uint32_t(call.datalen);
    // The second condition bounds the index into framelen when several calls together report more
    // frames than one record lists.
    for (int32_t i = 0; i < call.framenum && total.framenum < AudioCodec::kMaxFramesPerCall; ++i)
        total.framelen[total.framenum++] = call.framelen[i];
    total.samplenum += call.samplenum;
    return true;
}

} // namespace

MpegAudioLayerFound MpegAudioLayer(ByteView body)
{
    // A payload may begin inside a frame, whose bytes can look like a header: a header is sure when the frame it
    // announces ends at the payload's end or is followed by another header of the same layer.
    MpegAudioLayerFound found;
    for (size_t at = 0; at + kMpegAudioHeaderSize <= body.size(); ++at) {
        // The search length leaves room for a whole header behind any 0xFF it finds, so the header
        // read below stays inside the payload. Other bytes are skipped in one go.
        const void* sync = std::memchr(body.data() + at, 0xFF, body.size() - kMpegAudioHeaderSize + 1 - at);
        if (!sync)
            break;
        at = size_t(static_cast<const uint8_t*>(sync) - body.data());
        const std::optional<MpegAudioHeader> header = ReadMpegAudioHeader(body.subspan(at));
        if (!header)
            continue;
        // A size of 0 gives no place to look for a following header, so such a header can at best
        // become an unsure candidate, like one whose successor lies beyond the payload.
        const size_t size = header->FrameSize();
        const bool last = size == 0 || at + size + kMpegAudioHeaderSize > body.size();
        const std::optional<MpegAudioHeader> next = last ? std::nullopt : ReadMpegAudioHeader(body.subspan(at + size));
        // With 480-byte frames, a 960-byte payload is sure at offset 0 because a header of the
        // same layer stands at 480, and a 480-byte payload is sure because the frame ends exactly
        // there. Cut to 300 bytes, it gives an unsure result and the scan goes on.
        if (at + size == body.size() || (next && next->layer == header->layer))
            return {header->layer, true};
        // The first unsure candidate is kept, while a sure header found later returns at once and
        // so overrides it. A header whose successor is present but does not match is dropped
        // altogether.
        if (last && found.layer == 0)
            found.layer = header->layer;
    }
    return found;
}

// Remembers the layer across frames. A sure finding replaces the remembered layer, an unsure one
// counts only while none is known, so a chance header pattern cannot switch the decoder in
// mid-stream. The result stays 0 until some header has been seen.
uint32_t CAudioTrans::MpegLayer(const Sievra::QZ_FRAME_INFO& frame)
{
    const MpegAudioLayerFound found = MpegAudioLayer(ByteView(frame.body, frame.bodyLength));
    if (found.sure || (found.layer != 0 && m_mpegLayer == 0))
        m_mpegLayer = found.layer;
    return m_mpegLayer;
}

// The handle is null afterwards even when the codec reports a failure, so releasing twice does
// nothing the second time.
void CAudioTrans::Release(AudioCodec::Audio_Handle*& handle)
{
    if (handle && AudioCodec::Audio_Codec_DeInit(&handle) != AudioCodec::kAudioOk)
        RX_LOG(Platform::kLogWarn, "Audio_Codec_DeInit failed.\n");
    handle = nullptr;
}

CAudioTrans::~CAudioTrans()
{
    // Each resource goes whatever the others answer.
    Release(m_encoderHandle);
    Release(m_decoderHandle);
    if (m_resampler)
        AudioCodec::AudioResampler_Destroy(m_resampler);
}

// Stops the running encoder only if the value differs or had not been chosen before; in the latter
// case the encoder was using a value taken from a frame. Repeating a setting costs nothing, which
// matters because SetG711Target runs again for frame after frame, and a restart each time would
// lose the encoder's state.
void CAudioTrans::ChangeSetting(int32_t& field, int32_t value, Setting flag)
{
    if (!(m_set & flag) || field != value)
        m_encoderReady = false;
    field = value;
    m_set |= flag;
}

void CAudioTrans::ChangeCodec(AUDIO_TYPE type)
{
    if (!(m_set & kCodec) || m_wanted.type != type)
        m_encoderReady = false;
    m_wanted.type = type;
    m_set |= kCodec;
}

// The codec keys select by name alone and ignore `value`, so even 0 selects the codec, and the
// last key given wins. Numbers are narrowed to 32 bits and not checked here; PrepareEncoder
// replaces those that are zero or negative. A null or unknown key changes nothing and gives
// kTransCodecFailed.
int32_t CAudioTrans::SetParam(const char* key, int64_t value)
{
    if (!key)
        return kTransCodecFailed;
    const std::string_view name(key);
    for (const CodecKey& row : kCodecKeys)
        if (name == row.key) {
            ChangeCodec(row.encoder);
            return kTransOk;
        }
    if (name == "audio_frequency")
        ChangeSetting(m_wanted.frequency, int32_t(value), kFrequency);
    else if (name == "audio_channels")
        ChangeSetting(m_wanted.channels, int32_t(value), kChannels);
    else if (name == "audio_depth")
        ChangeSetting(m_wanted.depth, int32_t(value), kDepth);
    else if (name == "audio_bitrate")
        ChangeSetting(m_wanted.bitrate, int32_t(value), kBitrate);
    else
        return kTransCodecFailed;
    return kTransOk;
}

// One channel of 8000 samples at 8 bits makes the 64000 bit/s. These values overwrite those chosen
// through SetParam and stay in force for later frames.
void CAudioTrans::SetG711Target(bool mu)
{
    ChangeCodec(mu ? AUDIO_TYPE::G711UEncoder : AUDIO_TYPE::G711AEncoder);
    ChangeSetting(m_wanted.frequency, 8000, kFrequency);
    ChangeSetting(m_wanted.channels, 1, kChannels);
    ChangeSetting(m_wanted.bitrate, 64000, kBitrate);
}

// Unsigned 8-bit samples have their middle at 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
// 32512. Each byte turns into two, hence the doubled body length.
int32_t CAudioTrans::WidenPcm8(Sievra::QZ_FRAME_INFO& frame)
{
    const uint32_t length = frame.bodyLength;
    int16_t* samples = Grow(m_widened, length);
    if (!samples)
        return kTransNoMemory;
    for (uint32_t i = 0; i < length; ++i)
        samples[i] = int16_t((int32_t(frame.body[i]) - 128) * 256);
    frame.body = reinterpret_cast<const uint8_t*>(samples);
    frame.bodyLength = length * 2;
    frame.bitsPerSample = 16;
    frame.encodeType = kEncodePcm16;
    return kTransOk;
}

// Expects 16-bit interleaved samples. 400 bytes of stereo are 100 sample groups and become 200
// bytes of mono; going from mono to stereo writes each sample twice. A channel count of 0 is taken
// as 1, and equal counts leave the body where it is.
int32_t CAudioTrans::FitChannels(Sievra::QZ_FRAME_INFO& frame, int32_t channels)
{
    const uint32_t from = std::max<uint32_t>(frame.channels, 1);
    const uint32_t to = uint32_t(std::max(channels, 1));
    if (from == to)
        return kTransOk;
    // Integer division drops an incomplete sample group at the end, so the copy below does not
    // read past the body.
    const uint32_t frames = frame.bodyLength / (2 * from);
    // The source may be the mono buffer itself (after resampling): work in the widening buffer's bytes then.
    std::vector<uint8_t>& buffer = frame.body == m_mono.data() ? m_resampled : m_mono;
    uint8_t* target = Grow(buffer, size_t(frames) * 2 * to);
    if (!target)
        return kTransNoMemory;
    // Fewer channels keep the first ones; more repeat the last one.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < to; ++c)
            std::memcpy(target + (size_t(i) * to + c) * 2, frame.body + (size_t(i) * from + std::min(c, from - 1)) * 2,
                        2);
    frame.body = target;
    frame.bodyLength = frames * 2 * to;
    frame.channels = to;
    return kTransOk;
}

int32_t CAudioTrans::Resample(Sievra::QZ_FRAME_INFO& frame, uint32_t targetRate)
{
    // Created on first use and kept until the destructor; the configuration is set anew for each
    // frame, since rates may change between frames.
    if (!m_resampler && AudioCodec::AudioResampler_Create(&m_resampler) != 0)
        return kTransNoMemory;
    // Resampling works on one channel: the first one is kept.
    if (frame.channels > 1)
        if (const int32_t result = FitChannels(frame, 1); result != kTransOk)
            return result;
    const uint32_t inRate = frame.samplesPerSec ? frame.samplesPerSec : 8000;
    const AudioCodec::AudioResamplerConfig config = {int32_t(inRate), int32_t(targetRate), 2};
    if (AudioCodec::AudioResampler_Config(m_resampler, &config) != 0)
        return kTransCodecFailed;
    // The expected output size plus a little slack: 640 bytes from 16000 to 8000 Hz give 320 + 10
    // = 330. The product is formed in 64 bits because length times rate can exceed 32, and the
    // limit below exists because the codec interface counts in int32_t.
    const uint64_t room = uint64_t(frame.bodyLength) * targetRate / inRate + 10;
    if (room > uint64_t(INT32_MAX))
        return kTransNoMemory;
    // FitChannels may just have left the source in m_mono, and a source in m_resampled is possible
    // as well; picking the other buffer keeps Grow from moving the input away.
    std::vector<uint8_t>& buffer = frame.body == m_resampled.data() ? m_mono : m_resampled;
    uint8_t* target = Grow(buffer, size_t(room));
    if (!target)
        return kTransNoMemory;
    const AudioCodec::AudioInBuf in = {frame.body, int32_t(inRate), int32_t(frame.bodyLength), 16, 2, 1};
    AudioOut out{};
    out.data = target;
    if (AudioCodec::AudioResampler_Process(m_resampler, &in, &out) < 0)
        return kTransCodecFailed;
    frame.body = target;
    // A negative length from the resampler would become a huge unsigned one without the clamp.
    frame.bodyLength = uint32_t(std::max(out.datalen, 0));
    frame.samplesPerSec = targetRate;
    frame.channels = 1;
    frame.bitsPerSample = 16;
    return kTransOk;
}

// Brings a PCM frame into the form the encoder takes. While the encoder is ready its configuration
// is kept, including values the codec corrected, and the frame is fitted to it; otherwise a new
// configuration is built first. The codec itself is opened later, by Encode.
int32_t CAudioTrans::PrepareEncoder(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.encodeType == kEncodePcm8)
        if (WidenPcm8(frame) != kTransOk)
            return kTransNoMemory;
    if (!m_encoderReady) {
        // Settings that no key chose come from the frame that (re)starts the encoder.
        m_encoder = {};
        // AAC is the codec when no key or target has chosen one.
        m_encoder.type = (m_set & kCodec) ? m_wanted.type : AUDIO_TYPE::AacEncoder;
        m_encoder.frequency = (m_set & kFrequency) ? m_wanted.frequency : int32_t(frame.samplesPerSec);
        m_encoder.channels = (m_set & kChannels) ? m_wanted.channels : int32_t(frame.channels);
        m_encoder.depth = (m_set & kDepth) ? m_wanted.depth : int32_t(frame.bitsPerSample);
        m_encoder.bitrate = (m_set & kBitrate) ? m_wanted.bitrate : int32_t(frame.bitsPerSec);
        // The defaults cover both a frame that lacks a value and a zero or negative number given
        // through SetParam.
        if (m_encoder.frequency <= 0)
            m_encoder.frequency = 8000;
        if (m_encoder.channels <= 0)
            m_encoder.channels = 1;
        if (m_encoder.depth <= 0)
            m_encoder.depth = 16;
        if (m_encoder.bitrate <= 0)
            m_encoder.bitrate = 24000;
    }
    if (frame.encodeType != kEncodePcm16)
        return kTransRefused;
    if (frame.samplesPerSec == 0)
        frame.samplesPerSec = 8000;
    // Resampling must come before the channel fit because it leaves one channel. Stereo at 44100
    // Hz for a stereo encoder at 8000 Hz is reduced to its first channel, resampled, and then
    // doubled again by FitChannels.
    if (uint32_t(m_encoder.frequency) != frame.samplesPerSec)
        if (Resample(frame, uint32_t(m_encoder.frequency)) != kTransOk)
            return kTransRefused;
    if (FitChannels(frame, m_encoder.channels) != kTransOk)
        return kTransRefused;
    return kTransOk;
}

// Makes up to two attempts, each with a fresh handle. Initialisation may answer kAudioResample
// after changing the rate or channels in m_encoder; the frame is then refitted, which is why it is
// passed by reference. Any other failure, or a second such answer, ends the attempt with no handle
// left open.
int32_t CAudioTrans::OpenEncoder(Sievra::QZ_FRAME_INFO& frame)
{
    Release(m_encoderHandle);
    m_lastEncoder = int32_t(m_encoder.type);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (AudioCodec::Audio_Codec_Create(&m_encoderHandle) != AudioCodec::kAudioOk || !m_encoderHandle)
            return kTransCodecFailed;
        m_encoder.inbuf = frame.body;
        m_encoder.inlen = std::min(frame.bodyLength, kEncodeSlice);
        m_encoder.alloc_mode = AudioCodec::kAllocByWrapper;
        m_encoder.block_switch = 2;
        // Bytes from one sample to the next of the same channel: two per 16-bit sample times the
        // channel count.
        m_encoder.offset = m_encoder.channels * 2;
        const int32_t result = AudioCodec::Audio_Codec_Init(&m_encoderHandle, &m_encoder);
        if (result == AudioCodec::kAudioOk) {
            m_encoderReady = true;
            return kTransOk;
        }
        Release(m_encoderHandle);
        if (result != AudioCodec::kAudioResample || attempt > 0)
            return kTransCodecFailed;
        // The codec corrected rate or channels: fit the PCM to them and try once more. The corrected values stay
        // for every later frame.
        if (uint32_t(m_encoder.frequency) != frame.samplesPerSec &&
            Resample(frame, uint32_t(m_encoder.frequency)) != kTransOk)
            return kTransCodecFailed;
        if (FitChannels(frame, m_encoder.channels) != kTransOk)
            return kTransCodecFailed;
    }
    return kTransCodecFailed;
}

// Opens the encoder if needed and feeds it the whole body in slices. kTransOk does not promise
// output: an encoder that is still collecting samples leaves the counts at 0 and the frame
// describing PCM, so callers have to look at `out` as well.
int32_t CAudioTrans::Encode(Sievra::QZ_FRAME_INFO& frame, AudioOut& out)
{
    if (m_encoderReady && m_lastEncoder != int32_t(m_encoder.type))
        m_encoderReady = false;
    if (!m_encoderReady)
        if (const int32_t result = OpenEncoder(frame); result != kTransOk)
            return result;
    // Kept for Flush, whose output belongs to the track that was encoded last.
    m_encodedTracks = frame.totalChannels;
    m_encodedTrack = frame.currentChannel;
    const int32_t offset = m_encoder.channels * 2;
    // Slices end on whole sample groups, or the channels would swap places in the next one. Two
    // channels take 4 bytes and keep 16384; six take 12 and give 16380.
    const uint32_t slice = kEncodeSlice - kEncodeSlice % uint32_t(offset);
    const bool several = frame.bodyLength > slice;
    uint32_t gathered = 0;
    AudioOut total{};
    for (uint32_t done = 0; done < frame.bodyLength;) {
        const uint32_t length = std::min(slice, frame.bodyLength - done);
        AudioCodec::AudioInBuf in = {frame.body + done, m_encoder.frequency, int32_t(length), 16, offset,
                                     m_encoder.channels};
        out = {};
        out.data = m_encoder.outbuf;
        out.frequency = m_encoder.frequency;
        out.depth = 16;
        out.channels = m_encoder.channels;
        out.offset = offset;
        const int32_t result = AudioCodec::Audio_Codec_Main(&m_encoderHandle, &in, &out);
        // This answer is a success too: the codec now writes into another buffer, whose address
        // must be kept for the following calls.
        if (result == AudioCodec::kAudioNewBuffer)
            m_encoder.outbuf = out.data;
        else if (result != AudioCodec::kAudioOk)
            return NoOutput(out), kTransCodecFailed;
        done += length;
        // Each call writes into the same output buffer, so with several slices the bytes are
        // copied out before the next call overwrites them.
        if (several && out.datalen > 0 && !Gather(m_gathered, gathered, total, out))
            return NoOutput(out), kTransNoMemory;
    }
    if (several) {
        // The pointer is taken after the loop because gathering may have moved the vector.
        total.data = m_gathered.data();
        total.datalen = int32_t(gathered);
        out = total;
    }
    if (out.datalen < 1) {
        // The encoder keeps the samples for its next frame.
        NoOutput(out);
        return kTransOk;
    }
    TakeEncoded(frame, out);
    return kTransOk;
}

// Points the frame at the encoded bytes and describes them with the encoder's configuration. It
// copies no sound, so the frame stays valid until the encoder's output buffer or m_gathered is
// written again.
void CAudioTrans::TakeEncoded(Sievra::QZ_FRAME_INFO& frame, const AudioOut& out) const
{
    frame.body = out.data;
    frame.bodyLength = uint32_t(out.datalen);
    frame.bitsPerSample = uint32_t(m_encoder.depth);
    frame.channels = uint32_t(m_encoder.channels);
    frame.samplesPerSec = uint32_t(m_encoder.frequency);
    frame.bitsPerSec = uint32_t(m_encoder.bitrate);
    frame.encodeType = EncodeTypeOf(m_encoder.type);
}

// Fetches what the encoder has held back. It must run before any setting is changed, since a
// change clears m_encoderReady and the call then returns nothing. An encoder that was never opened
// or holds nothing gives kTransOk with zero counts. The frame's time is left to the caller.
int32_t CAudioTrans::Flush(Sievra::QZ_FRAME_INFO& frame, AudioOut& out)
{
    NoOutput(out);
    if (!m_encoderReady || !m_encoderHandle)
        return kTransOk;
    out.data = m_encoder.outbuf;
    const int32_t result = AudioCodec::Audio_Codec_Flush(&m_encoderHandle, &out);
    if (result == AudioCodec::kAudioNewBuffer)
        m_encoder.outbuf = out.data;
    else if (result != AudioCodec::kAudioOk)
        return NoOutput(out), kTransCodecFailed;
    if (out.datalen < 1) {
        NoOutput(out);
        return kTransOk;
    }
    TakeEncoded(frame, out);
    frame.totalChannels = m_encodedTracks;
    frame.currentChannel = m_encodedTrack;
    return kTransOk;
}

// Folds every failure into kTransRefused. The frame may already have been widened, resampled or
// refitted by then, so after a failure it need not describe its original body.
int32_t CAudioTrans::EncodePcm(Sievra::QZ_FRAME_INFO& frame, AudioOut& out)
{
    NoOutput(out);
    if (PrepareEncoder(frame) != kTransOk)
        return kTransRefused;
    return Encode(frame, out) == kTransOk ? kTransOk : (NoOutput(out), kTransRefused);
}

int32_t CAudioTrans::DecodeInto(Sievra::QZ_FRAME_INFO& frame, AudioOut& out)
{
    AudioCodec::AUDIO_TYPE type{};
    bool known = false;
    for (const DecoderRow& row : kDecoders)
        if (row.encodeType == frame.encodeType) {
            type = row.decoder;
            known = true;
        }
    if (IsMpegAudio(frame.encodeType)) {
        // Layers I and II go to the layer II decoder, layer III to the MP3 one; a payload without a header of its
        // own continues the frames before it.
        const uint32_t layer = MpegLayer(frame);
        // No header has been seen so far, for instance when the stream was joined inside a frame;
        // this counts as no output yet and not as an error.
        if (layer == 0)
            return kTransNotPrepared;
        type = layer == 3 ? AUDIO_TYPE::Mp3Decoder : AUDIO_TYPE::Mp2Decoder;
        known = true;
    }
    if (!known)
        return kTransRefused;
    const int32_t channels = int32_t(frame.channels);
    const int32_t depth = int32_t(frame.bitsPerSample);
    const DecoderRates rates = DecoderRatesOf(frame);
    // The decoder keeps state between frames and is therefore reopened just for a new decoder
    // type, rate or channel count. The ready flag is cleared before the attempt, so a failed
    // opening is tried again with the next frame.
    if (!m_decoderReady || m_lastDecoder != int32_t(type) || m_decoderConfig.frequency != int32_t(rates.frequency) ||
        m_decoderConfig.channels != channels) {
        Release(m_decoderHandle);
        m_decoderReady = false;
        m_lastDecoder = int32_t(type);
        m_decoderConfig = {};
        m_decoderConfig.type = type;
        m_decoderConfig.frequency = int32_t(rates.frequency);
        m_decoderConfig.channels = channels;
        m_decoderConfig.depth = depth;
        m_decoderConfig.offset = channels * depth / 8;
        m_decoderConfig.bitrate = int32_t(rates.bitsPerSec);
        m_decoderConfig.inbuf = frame.body;
        m_decoderConfig.inlen = frame.bodyLength;
        m_decoderConfig.alloc_mode = AudioCodec::kAllocByWrapper;
        if (AudioCodec::Audio_Codec_Create(&m_decoderHandle) != AudioCodec::kAudioOk ||
            AudioCodec::Audio_Codec_Init(&m_decoderHandle, &m_decoderConfig) != AudioCodec::kAudioOk) {
            Release(m_decoderHandle);
            return kTransCodecFailed;
        }
        m_decoderReady = true;
    }
    // A size-checked decoder hands back what did not fit: feed it again until it takes nothing more.
    uint32_t gathered = 0;
    AudioOut total{};
    int32_t calls = 0;
    for (uint32_t done = 0; done < frame.bodyLength;) {
        AudioCodec::AudioInBuf in = {frame.body + done,     m_decoderConfig.frequency, int32_t(frame.bodyLength - done),
                                     m_decoderConfig.depth, m_decoderConfig.offset,    m_decoderConfig.channels};
        m_decoded = {};
        m_decoded.data = m_decoderConfig.outbuf;
        m_decoded.frequency = m_decoderConfig.frequency;
        m_decoded.depth = m_decoderConfig.depth;
        m_decoded.channels = m_decoderConfig.channels;
        m_decoded.offset = m_decoderConfig.offset;
        const int32_t result = AudioCodec::Audio_Codec_Main(&m_decoderHandle, &in, &m_decoded);
        if (result == AudioCodec::kAudioNewBuffer)
            m_decoderConfig.outbuf = m_decoded.data;
        else if (result != AudioCodec::kAudioOk)
            return kTransCodecFailed;
        // The codec's count of unread bytes is clamped to the input length, which keeps `taken`
        // between 0 and what was offered.
        const int32_t left = std::clamp(m_decoded.leftlen, 0, in.datalen);
        const uint32_t taken = uint32_t(in.datalen - left);
        ++calls;
        if (left == 0 && calls == 1)
            break; // the usual case: one call, no copy
        if (m_decoded.datalen > 0 && !Gather(m_pcm, gathered, total, m_decoded))
            return kTransNoMemory;
        // Without this a decoder that accepts nothing would keep the loop running for ever.
        if (taken == 0)
            break;
        done += taken;
    }
    // If the first call on 1000 bytes leaves 400, the second starts at 600; with two calls made,
    // the gathered PCM replaces the last call's. The format is copied from the last call because
    // Gather adds up bytes, frame sizes and samples alone.
    if (calls > 1 || m_decoded.leftlen > 0) {
        const AudioOut last = m_decoded;
        m_decoded = total;
        m_decoded.data = m_pcm.data();
        m_decoded.datalen = int32_t(gathered);
        m_decoded.frequency = last.frequency;
        m_decoded.depth = last.depth;
        m_decoded.channels = last.channels;
        m_decoded.offset = last.offset;
    }
    if (m_decoded.datalen < 1)
        return kTransNotPrepared;
    // From here the frame is PCM lying in the decoder's buffer or in m_pcm. Its rate is the one
    // the decoder was opened with, while channels and depth follow the decoder's answer where it
    // gives one.
    frame.body = m_decoded.data;
    frame.bodyLength = uint32_t(m_decoded.datalen);
    frame.channels = uint32_t(m_decoded.channels > 0 ? m_decoded.channels : channels);
    frame.bitsPerSample = uint32_t(m_decoded.depth > 0 ? m_decoded.depth : 16);
    frame.samplesPerSec = rates.frequency;
    frame.encodeType = kEncodePcm16;
    out = m_decoded;
    return kTransOk;
}

// A decoder that has no sound yet counts as success here; zero counts in `out` tell that case
// apart from a decoded frame.
int32_t CAudioTrans::Decode(Sievra::QZ_FRAME_INFO& frame, AudioOut& out)
{
    NoOutput(out);
    const int32_t result = DecodeInto(frame, out);
    if (result == kTransNotPrepared)
        return kTransOk; // no output yet: the frame stays as it was
    return result == kTransOk ? kTransOk : kTransRefused;
}

int32_t CAudioTrans::Transcode(Sievra::QZ_FRAME_INFO& frame, AudioOut& out)
{
    NoOutput(out);
    const int32_t decoded = DecodeInto(frame, out);
    // Removes the decoder's counts, so that a return before encoding does not pass PCM sizes off
    // as encoded output.
    NoOutput(out);
    if (decoded == kTransNotPrepared)
        return kTransNotPrepared;
    if (decoded != kTransOk)
        return kTransRefused;
    // A frame that cannot be fitted to the encoder answers kTransNotPrepared, whereas a failure in
    // the encoder itself answers kTransRefused.
    if (PrepareEncoder(frame) != kTransOk)
        return kTransNotPrepared;
    if (Encode(frame, out) != kTransOk) {
        NoOutput(out);
        return kTransRefused;
    }
    return kTransOk;
}

// Delivers G.711 at 8000 Hz. Frames already in that form pass untouched in their own law; PCM and
// G.711 at other rates come out as A-law, so mu-law at 16000 Hz changes its law too. Other codecs,
// like any failure, give kTransNotPrepared.
int32_t CAudioTrans::PrepareG711(Sievra::QZ_FRAME_INFO& frame, AudioOut& out)
{
    NoOutput(out);
    int32_t result = kTransOk;
    if (IsPcm(frame.encodeType)) {
        SetG711Target(false);
        result = EncodePcm(frame, out);
    } else if (IsG711(frame.encodeType) && frame.samplesPerSec == 8000) {
        out.framenum = 1;
        out.framelen[0] = frame.bodyLength;
    } else if (IsG711(frame.encodeType)) {
        SetG711Target(false);
        result = Transcode(frame, out);
    } else {
        result = kTransRefused;
    }
    if (result != kTransOk) {
        NoOutput(out);
        return kTransNotPrepared;
    }
    frame.samplesPerSec = 8000;
    return kTransOk;
}

// Zero until an encoder is open, and again after a setting change until the next frame reopens it.
uint32_t CAudioTrans::EncoderDelaySamples() const
{
    if (!m_encoderReady)
        return 0;
    for (const EncoderDelay& row : kEncoderDelays)
        if (row.encoder == m_encoder.type)
            return row.samples;
    return 0;
}

uint32_t CAudioTrans::EncoderDelayMs() const
{
    // 1024 samples are 128 ms at 8000 Hz and 23 ms at 44100 Hz, rounded down. The test guards the
    // division before any configuration exists.
    return m_encoder.frequency > 0 ? uint32_t(uint64_t(EncoderDelaySamples()) * 1000 / uint32_t(m_encoder.frequency))
                                   : 0;
}

int32_t CAudioTrans::UserSetAudio(Wrapton::WTHandle writer, uint32_t target, Sievra::QZ_FRAME_INFO& frame,
                                  uint32_t time)
{
    AudioOut out{};
    // A frame already in the target codec is passed through, except G.711 at a rate other than
    // 8000 Hz, which has to be converted.
    const bool passes = frame.encodeType == target && (frame.samplesPerSec == 8000 || !IsG711(frame.encodeType));
    if (passes) {
        out.framenum = 1;
        out.framelen[0] = frame.bodyLength;
    } else {
        // A target not listed here leaves the encoder as chosen earlier, or AAC if nothing was
        // chosen.
        if (target == kEncodeG711A || target == kEncodeG711U)
            SetG711Target(target == kEncodeG711U);
        else if (target == kEncodeAac)
            ChangeCodec(AUDIO_TYPE::AacEncoder);
        else if (target == kEncodeMpegAudio)
            ChangeCodec(AUDIO_TYPE::Mp2Encoder);
        const int32_t result = IsPcm(frame.encodeType) ? EncodePcm(frame, out) : Transcode(frame, out);
        if (result != kTransOk) {
            RX_LOG(Platform::kLogTrace, "Audio encode or decode failed. ret:%d", result);
            return result;
        }
    }
    // Read after encoding, because the delay is known only once the encoder is open. Passed frames
    // did not go through it and carry 0.
    const uint16_t priming = passes ? 0 : uint16_t(EncoderDelaySamples());
    bool refused = false;
    // One call may yield several encoded frames; each becomes a record of its own, and all of them
    // carry the same `time`.
    ForEachEncodedFrame(frame.body, frame.bodyLength, out, 0, [&](const uint8_t* data, uint32_t size, int32_t) {
        // The callback returns 0 either way, so this flag is what keeps later frames from the
        // writer once it has refused one.
        if (refused)
            return 0;
        Wrapton::WTFrameInfo record{};
        record.size = sizeof record;
        record.data = data;
        record.length = size;
        record.frameType = 2;
        record.encodeType = frame.encodeType;
        record.time = time;
        record.samplesPerSec = frame.samplesPerSec;
        record.bitsPerSample = frame.bitsPerSample;
        record.channels = frame.channels;
        record.audioTracks = frame.totalChannels;
        record.audioTrackIndex = frame.currentChannel;
        record.primingSamples = priming;
        if (const uint32_t answer = Wrapton::WT_InputFrame(writer, &record); answer != Wrapton::WT_OK) {
            RX_LOG(Platform::kLogTrace, "WT_InputFrame Failed. ret:%d\n", int(answer));
            refused = true;
        }
        return 0;
    });
    return refused ? kTransRefused : kTransOk;
}

} // namespace Korvel::Remuxo
