// The adapters: each sits between the wrapper and one codec's sub-library. It translates the wrapper's records into
// the sub-library's arguments, corrects the configuration, cuts PCM into codec frames, fills the frame bookkeeping
// of AudioOutBuf, sizes the output buffer and maps the sub-library's results to the wrapper's.
#pragma once

#include "audiocodec/AudioCodec.h"
#include "common/Bytes.h"

#include <memory>
#include <type_traits>

namespace Korvel::AudioCodec {

class Adapter {
public:
    virtual ~Adapter() = default;

    /// Makes the sub-library's handle: 0, or non-zero when it could not be made (the wrapper answers -6).
    virtual int32_t Init() = 0;

    /// The sub-library's six-digit revision.
    virtual const char* Version() const = 0;

    /// Corrects `config` in place and applies it. 0; -14 for an encoder whose PCM description was corrected; -17 for
    /// a decoder that refuses it; 1, 2 or 3 are tolerated; anything else fails Init with -6. A refused value must
    /// fail here, before any size is computed from it.
    ///
    /// With alloc_mode 3 (a size query) it only stores in `outlen` the output room that `inlen` input bytes need: it
    /// corrects nothing, resets nothing and keeps the stored mode.
    virtual int32_t Config(AUDIO_CODEC_Config& config) = 0;
};

class EncoderAdapter : public Adapter {
public:
    /// Encodes `in`, which it may walk but restores before a successful return. 0 or a negative code.
    virtual int32_t Encode(AudioInBuf& in, AudioOutBuf& out) = 0;
    /// The output room that a flush can need; 0 for a codec that holds nothing back between calls.
    virtual uint32_t FlushRoom() const { return 0; }
    /// Encodes what is held back into `out.data` (FlushRoom bytes) and fills the frame list. 0 or a negative code.
    virtual int32_t Flush(AudioOutBuf&) { return 0; }
};

class DecoderAdapter : public Adapter {
public:
    /// Decodes `in` (never empty). 0 or a negative code.
    virtual int32_t Decode(ByteView in, AudioOutBuf& out) = 0;
};

template <AUDIO_TYPE type>
using AdapterFor = std::conditional_t<IsDecoderType(type), DecoderAdapter, EncoderAdapter>;

/// Each codec's adapter file defines this for its type(s), for example
///     template <>
///     std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G726Encoder>()
///     {
///         return std::make_unique<G726EncoderAdapter>();
///     }
/// and registers it with one row in Registry.cpp.
template <AUDIO_TYPE type>
std::unique_ptr<AdapterFor<type>> MakeAdapter();

/// The descriptor of a registered codec: exactly one of the two makers is set, by the type's direction.
struct Audio_Codec_Desc {
    AUDIO_TYPE type;
    std::unique_ptr<EncoderAdapter> (*makeEncoder)() = nullptr;
    std::unique_ptr<DecoderAdapter> (*makeDecoder)() = nullptr;
};

template <AUDIO_TYPE type>
constexpr Audio_Codec_Desc Row()
{
    if constexpr (IsDecoderType(type))
        return {type, nullptr, &MakeAdapter<type>};
    else
        return {type, &MakeAdapter<type>, nullptr};
}

/// The registered codec of `type`, or null when the type has none (yet).
const Audio_Codec_Desc* FindCodec(AUDIO_TYPE type);

} // namespace Korvel::AudioCodec
