// The string-keyed settings of a handle, its keys and its callbacks.
#include "ServiceLog.h"
#include "Sievra/Sievra.h"
#include "Transmux.h"
#include "TransmuxManager.h"
#include "Wrapton/WraptonTypes.h"

#include <array>
#include <cstring>
#include <string_view>

namespace Korvel::Remuxo {
namespace {

using Sievra::QZ_RTP_PARAM;
using Wrapton::WTRtpParam;

// Turns string keys into settings on whichever side of a conversion understands them: the parser
// that reads the source, or the converter that writes the target. Each call finds the handle's
// context through WithContext and then branches on the converter's type number. RTP settings live
// in whole records, so a single key is applied by reading the record, changing one field and
// writing it back, through tables that map keys to fields. Binary blobs, dump requests, decrypt
// keys and callbacks take roads of their own. A key that nobody knows mostly ends in RX_OK, so a
// success code does not prove that a setting took effect.
constexpr uint32_t kRtpType = 2;

/// A key and the field of a parameter record that it names.
template <typename Record>
struct FieldKey {
    // The pointer to member lets one lookup serve both RTP records. It fits uint32_t fields only,
    // so a field of another width or a pointer cannot be listed.
    std::string_view key;
    uint32_t Record::*field;
};

// Scalar settings of the RTP writer. Its byte blobs and their lengths go through SetExtInfo and
// GetExtInfo, since they do not fit a table of uint32_t fields.
constexpr std::array<FieldKey<WTRtpParam>, 11> kPackageRtpKeys = {{
    {"package_rtp_payload_type", &WTRtpParam::payloadType},
    {"package_rtp_sequence_number", &WTRtpParam::sequence},
    {"package_rtp_ssrc", &WTRtpParam::ssrc},
    {"package_rtp_timestamp", &WTRtpParam::timestamp},
    {"package_rtp_max_packet_length", &WTRtpParam::maxPacketLength},
    {"package_rtp_audio_sample", &WTRtpParam::audioSampleRate},
    {"package_rtp_all_output_flag", &WTRtpParam::outputAll},
    {"package_rtp_audio_payload_type", &WTRtpParam::audioPayloadType},
    {"package_rtp_audio_sequence_number", &WTRtpParam::audioSequence},
    {"package_rtp_audio_timestamp", &WTRtpParam::audioTimestamp},
    {"package_rtp_audio_ssrc", &WTRtpParam::audioSsrc},
}};

// Membership here also decides routing: SetParam stops at the parser for these keys and does not
// pass them on to the converter. A key added here is therefore hidden from converters whenever the
// source is RTP.
constexpr std::array<FieldKey<QZ_RTP_PARAM>, 11> kParserRtpKeys = {{
    {"parser_rtp_payload_type", &QZ_RTP_PARAM::payloadType},
    {"parser_rtp_encode_type", &QZ_RTP_PARAM::encodeType},
    {"parser_rtp_audio_channels", &QZ_RTP_PARAM::audioChannels},
    {"parser_rtp_audio_sample_rate", &QZ_RTP_PARAM::audioSample},
    {"parser_rtp_channel_count", &QZ_RTP_PARAM::channelCount},
    {"parser_rtp_channel_id", &QZ_RTP_PARAM::channelId},
    {"parser_rtp_discard_flag", &QZ_RTP_PARAM::discardFlag},
    {"parser_rtp_audio_payload_type", &QZ_RTP_PARAM::audioPayloadType},
    {"parser_rtp_audio_encode_type", &QZ_RTP_PARAM::audioEncodeType},
    {"parser_rtp_deinter_lace", &QZ_RTP_PARAM::deinterlace},
    {"parser_rtp_frame_rate", &QZ_RTP_PARAM::frameRate},
}};

/// The keys of the KAV converter as callers name them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kKavKeys = {{
    {"package_kav_use_system_time", "use_system_time"},
    {"package_kav_sync_time_scale", "sync_time_scale"},
    {"package_kav_bosch_osd_len", "kav_bosch_osd_len"},
    {"package_kav_exheaderdata_checkType", "kav_exheaderdata_checkType"},
    {"package_kav_unable_ext_header_data_check", "kav_unable_exheaderdata_checkType"},
    {"package_kav_use_extern_time", "use_extern_time"},
    {"package_kav_extern_time_base_time", "extern_time_base_time"},
    {"package_kav_fisheye_install_style", "fisheye_install_style"},
    {"package_kav_fisheye_correct_mode", "fisheye_correct_mode"},
    {"package_kav_fisheye_correct_mode_circleX", "fisheye_correct_mode_circleX"},
    {"package_kav_fisheye_correct_mode_circleY", "fisheye_correct_mode_circleY"},
    {"package_kav_fisheye_radius", "fisheye_radius"},
    {"back_play", "back_play"},
    {"set_extern_header_tailer_flag", "extern_header_tailer_flag"},
}};

// Gives a null member pointer for an unknown key, which callers test like a plain pointer before
// using it on a record.
template <typename Record, size_t N>
uint32_t Record::*FindField(const std::array<FieldKey<Record>, N>& keys, std::string_view key)
{
    for (const auto& entry : keys)
        if (entry.key == key)
            return entry.field;
    return nullptr;
}

bool In(uint32_t type, std::initializer_list<uint32_t> types)
{
    return std::ranges::find(types, type) != types.end();
}

// A failed query counts as not RTP, so parser keys are held back until the parser itself reports
// an RTP stream.
bool IsRtpSource(uint64_t parser)
{
    uint32_t streamType = 0;
    return Sievra::QZ_GetStreamType(parser, &streamType) == 0 && streamType == Sievra::QZ_STREAM_RTP;
}

bool ReadParserRtp(uint64_t parser, QZ_RTP_PARAM& param)
{
    // The size goes in twice, inside the record and as the length argument; the remaining fields
    // start at zero. Selector 0 is the same one that SetParserRtp writes back to.
    param = {.size = sizeof param};
    uint32_t length = sizeof param;
    return Sievra::QZ_GetParam(parser, 0, &param, &length) == 0;
}

/// A key that the RTP parser sets.
bool IsParserRtpKey(std::string_view key)
{
    return FindField(kParserRtpKeys, key) != nullptr;
}

/// Writes the field a key names into the parser's RTP record (the record unchanged for another key); false when
/// the record cannot be read or written.
bool SetParserRtp(uint64_t parser, std::string_view key, int64_t value)
{
    QZ_RTP_PARAM param;
    if (!ReadParserRtp(parser, param))
        return false;
    // The value is cut to its low 32 bits: -1 is stored as 4294967295, and 4294967297 as 1. Fields
    // that the key does not name keep what was just read.
    if (const auto field = FindField(kParserRtpKeys, key))
        param.*field = uint32_t(value);
    return Sievra::QZ_SetParam(parser, 0, &param, sizeof param) == 0;
}

/// Reads the field a key names from the parser's RTP record; the frame rate is read as "parser_rtp_framerate".
bool GetParserRtp(uint64_t parser, std::string_view key, int64_t* value)
{
    QZ_RTP_PARAM param;
    if (!ReadParserRtp(parser, param))
        return false;
    // An unknown key leaves *value alone and still gives true. GetParam relies on this: it may
    // already have filled *value from the RTP writer's record before it comes here.
    if (key == "parser_rtp_framerate")
        *value = param.frameRate;
    else if (auto field = FindField(kParserRtpKeys, key); field && key != "parser_rtp_frame_rate")
        *value = param.*field;
    return true;
}

} // namespace

// Offers the key to the RTP writer's record first, then to an RTP parser, then to the converter's
// own SetParam. With RTP on both sides, "package_rtp_ssrc" changes the writer's record, passes
// through the parser's record without changing it, and ends in RX_OK.
int32_t CTransmuxManager::SetParam(int64_t handle, const char* key, int64_t value)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!key)
            return RX_NULL_ARGUMENT;
        const std::string_view name = key;
        ITransmux* converter = context.converter.get();
        // A raw-frame conversion has no converter, yet its RTP parser still needs its streams described.
        if (!converter)
            return IsParserRtpKey(name) && IsRtpSource(context.parser.Get()) &&
                           SetParserRtp(context.parser.Get(), name, value)
                       ? RX_OK
                       : RX_PARSER_FAILED;
        const uint32_t type = converter->GetType();
        // The record is read and written back even when the key is not in the table, so a
        // converter that refuses its record fails the call for any key.
        if (type == kRtpType) {
            WTRtpParam param{};
            if (!converter->GetRtpParam(param))
                return RX_PARSER_FAILED;
            if (auto field = FindField(kPackageRtpKeys, name))
                param.*field = uint32_t(value);
            param.size = sizeof param;
            if (!converter->SetRtpParam(param))
                return RX_PARSER_FAILED;
        }
        // This comes before the converter's turn because only the parser knows these keys. When
        // the source is not RTP, a parser key falls through to the converter like any other.
        if (IsRtpSource(context.parser.Get())) {
            if (!SetParserRtp(context.parser.Get(), name, value))
                return RX_PARSER_FAILED;
            // The parser took it; no converter knows the parser's keys, and theirs would answer as for a bad key.
            if (IsParserRtpKey(name))
                return RX_OK;
        }
        // These types are given the caller's key as it stands, and their answer is returned to the
        // caller.
        if (In(type, {1, 5, 21, 22, 23, 3, 0, 24, 26, 20}))
            return converter->SetParam(key, value);
        if (In(type, {6, 9}))
            return name == "audio_encode_mp2" ? int32_t(RX_NOT_SUPPORTED) : converter->SetParam(key, value);
        // These types know most keys under shorter names: "package_kav_use_extern_time" is handed
        // on as "use_extern_time". A key missing from the table is handed on unchanged. The
        // converter's answer is not returned, so the call ends in RX_OK either way.
        if (In(type, {11, 12, 31, 32, 33, 34})) {
            std::string_view translated = name;
            for (const auto& [given, handed] : kKavKeys)
                if (given == name)
                    translated = handed;
            // The copy into a string supplies the terminating zero that SetParam's C string needs
            // and a string_view does not promise.
            converter->SetParam(std::string(translated).c_str(), value);
        }
        // A type in none of the lists, such as 4, arrives here with RX_OK and without its
        // converter having seen the key.
        return RX_OK;
    });
}

// Mirrors SetParam, but a key that matches nothing leaves *value as the caller had it and still
// returns RX_OK. A caller that must tell the cases apart has to preset *value.
int32_t CTransmuxManager::GetParam(int64_t handle, const char* key, int64_t* value)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!key || !value)
            return RX_NULL_ARGUMENT;
        const std::string_view name = key;
        ITransmux* converter = context.converter.get();
        // The read-only name "parser_rtp_framerate" is not in the table, so it is let through by a
        // test of its own. Without a converter an unknown key is refused, unlike further down.
        if (!converter) {
            if ((!IsParserRtpKey(name) && name != "parser_rtp_framerate") || !IsRtpSource(context.parser.Get()))
                return RX_PARSER_FAILED;
            return GetParserRtp(context.parser.Get(), name, value) ? RX_OK : RX_PARSER_FAILED;
        }
        if (converter->GetType() == kRtpType) {
            WTRtpParam param{};
            if (!converter->GetRtpParam(param))
                return RX_PARSER_FAILED;
            // The flag is read under a name of its own.
            if (name == "packet_rtp_all_output_flag")
                *value = param.outputAll;
            else if (auto field = FindField(kPackageRtpKeys, name); field && name != "package_rtp_all_output_flag")
                *value = param.*field;
        }
        // Runs for RTP sources whatever the key, so an unreadable parser record fails the call
        // even when the writer has already supplied the value.
        if (IsRtpSource(context.parser.Get()) && !GetParserRtp(context.parser.Get(), name, value))
            return RX_PARSER_FAILED;
        // Of the converters outside the RTP type, only type 0 is asked for a value, and only for
        // this key, which it knows without the "package_ts_" prefix.
        if (converter->GetType() == 0 && name == "package_ts_timestamp_base")
            converter->GetParam("timestamp_base", value);
        return RX_OK;
    });
}

// Handles settings that are blocks of bytes: dump requests, the RTP writer's custom and extension
// data, and JSON custom data for the KAV types.
int32_t CTransmuxManager::SetExtInfo(int64_t handle, const char* key, const void* data, uint32_t length)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!key || !data)
            return RX_NULL_ARGUMENT;
        const std::string_view name = key;
        const RX_DUMP_PARAM* dump = nullptr;
        // A block shorter than the record is not read as one; dump then stays null and both dump
        // steps are skipped.
        if (name == "debug_write_file" && length >= sizeof(RX_DUMP_PARAM)) {
            dump = static_cast<const RX_DUMP_PARAM*>(data);
            // The handle's own dumps are opened before the converter is looked at, so a raw-frame
            // conversion gets them too, although the call then answers RX_NOT_SUPPORTED. Kind 0
            // opens the input dump, kind 1 the output dump, and other kinds open both.
            SetContextDumps(context, uint64_t(handle), dump->directory, dump->kind, dump->limit);
        }
        ITransmux* converter = context.converter.get();
        if (!converter)
            return RX_NOT_SUPPORTED;
        const uint32_t type = converter->GetType();
        if (type == kRtpType) {
            WTRtpParam param{};
            if (!converter->GetRtpParam(param))
                return RX_PARSER_FAILED;
            const auto* bytes = static_cast<const uint8_t*>(data);
            const bool custom = name == "package_rtp_custom_data",
                       audioCustom = name == "package_rtp_audio_custom_data";
            // The writer carries a few bytes in front of each packet; more would be cut or dropped.
            if (const uint32_t most = custom        ? Wrapton::kRtpMaxCustomLength
                                      : audioCustom ? Wrapton::kRtpMaxAudioCustomLength
                                                    : UINT32_MAX;
                length > most) {
                RX_LOG(Platform::kLogWarn, "%s of %u bytes: at most %u.\n", key, unsigned(length), unsigned(most));
                return RX_PARSER_FAILED;
            }
            if (custom) {
                param.customData = bytes;
                param.customLength = length;
            } else if (name == "package_rtp_extension_data") {
                param.extensionData = bytes;
                param.extensionLength = length;
            } else if (audioCustom) {
                param.audioCustomData = bytes;
                // This length field is a single byte, so the value is narrowed; the limit above
                // has to be applied before this point.
                param.audioCustomLength = uint8_t(length);
            }
            param.size = sizeof param;
            if (!converter->SetRtpParam(param))
                return RX_PARSER_FAILED;
        }
        const bool kav = In(type, {11, 12, 31, 32, 33, 34});
        if (kav && name == "package_kav_json_custom_data")
            converter->SetJsonCustomData(data, length);
        // The converter's dump is opened under the handle number inside the record, while the
        // context's dumps above use the handle of the call.
        if (dump && (kav || In(type, {21, 1, 22, 4, 5, 23})) && dump->directory)
            converter->SetDebugDump(uint64_t(dump->handle), dump->directory, dump->kind, int32_t(dump->limit));
        return RX_OK;
    });
}

// On entry *length is the room in the buffer, on return the bytes copied. Only RTP converters hold
// such data: for other types, and for unknown keys, the call returns RX_OK with buffer and *length
// untouched.
int32_t CTransmuxManager::GetExtInfo(int64_t handle, const char* key, void* buffer, uint32_t* length)
{
    if (!key || !buffer || !length)
        return RX_NULL_ARGUMENT;
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        ITransmux* converter = context.converter.get();
        if (!converter || converter->GetType() != kRtpType)
            return RX_OK;
        // The writer hands out its custom data only into a record whose pointer is already set.
        static constexpr uint8_t kAsk = 0;
        WTRtpParam param{};
        param.customData = &kAsk;
        if (!converter->GetRtpParam(param))
            return RX_PARSER_FAILED;
        const std::string_view name = key;
        const uint8_t* stored = nullptr;
        uint32_t storedLength = 0;
        if (name == "package_rtp_custom_data") {
            stored = param.customData;
            storedLength = param.customLength;
        } else if (name == "package_rtp_extension_data") {
            stored = param.extensionData;
            storedLength = param.extensionLength;
        } else if (name == "package_rtp_audio_custom_data") {
            stored = param.audioCustomData;
            storedLength = param.audioCustomLength;
        } else {
            return RX_OK;
        }
        // The data is copied whole or not at all. With 12 bytes stored, room for 16 gives 12 bytes
        // and *length 12; room for 8 copies nothing and sets *length to 0, still with RX_OK.
        if (*length >= storedLength && stored) {
            std::memcpy(buffer, stored, storedLength);
            *length = storedLength;
        } else {
            *length = 0;
        }
        return RX_OK;
    });
}

// Hands a key to the parser. Key type 0 is refused in the same way as a missing or empty key.
int32_t CTransmuxManager::SetDecryptKey(int64_t handle, uint32_t keyType, const uint8_t* key, uint32_t length)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!key || length == 0 || keyType == 0)
            return RX_NULL_ARGUMENT;
        // These four key types go in as a parser parameter, and the key type itself is not passed
        // along; the others use the parser's key call, which takes it.
        if (In(keyType, {9, 10, 12, 13}))
            Sievra::QZ_SetParam(context.parser.Get(), 8, key, length);
        else
            Sievra::QZ_StreamEncryptKey(context.parser.Get(), keyType, key, length);
        // A copy is kept in the context only for key type 1, and only if a converter exists. It is
        // made after the parser has been given the key, so RX_KEY_OUT_OF_MEMORY means that the
        // copy failed, not that the key was withheld.
        if (context.converter && keyType == 1) {
            try {
                context.keyCopy.assign(key, key + length);
            } catch (const std::bad_alloc&) {
                return RX_KEY_OUT_OF_MEMORY;
            }
        }
        return RX_OK;
    });
}

// The callback is stored before the converter is checked, so it stays in the context even when the
// answer is RX_NO_HANDLE.
int32_t CTransmuxManager::SetExceptionProc(ExceptionCallback callback, void* user, int64_t handle)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        context.exceptionCallback = callback;
        context.exceptionUser = user;
        if (!context.converter)
            return RX_NO_HANDLE;
        // Only the MP4 and FLV converters report failures of their own through it.
        return context.converter->SetExceptionProc(callback, user);
    });
}

namespace {

// Sits between the parser's callback and the caller's. Types 1 and 2 pass through and others are
// reported as 0, so a 5 arrives as 0. The callback is looked up on each call, so replacing it in
// the context is enough to redirect later reports.
int InfoBridge(int32_t type, const uint8_t* data, uint32_t length, void* user)
{
    auto* context = static_cast<CTransmuxContext*>(user);
    if (context->infoCallback)
        context->infoCallback(type == 1 || type == 2 ? type : 0, data, length, context->infoUser);
    return 0;
}

} // namespace

// A null callback only clears the stored pointer. The bridge is not taken off the parsers; it
// finds the null and reports nothing.
int32_t CTransmuxManager::SetInfoProcCallback(InfoCallback callback, void* user, int64_t handle)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        context.infoCallback = callback;
        context.infoUser = user;
        if (callback) {
            // The parsers keep the context's address as user data, so the context must stay in
            // place for as long as they may call the bridge.
            Sievra::QZ_SetInfoProcCallback(context.parser.Get(), InfoBridge, &context);
            if (context.nestedParser)
                Sievra::QZ_SetInfoProcCallback(context.nestedParser.Get(), InfoBridge, &context);
        }
        return RX_OK;
    });
}

int32_t CTransmuxManager::SetMultiMode(int64_t handle, int32_t value)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!context.converter)
            return RX_NO_HANDLE;
        // The mode has a meaning for type 3 alone; other types ignore the value and answer RX_OK.
        return context.converter->GetType() == 3 ? context.converter->SetMultiMode(value) : RX_OK;
    });
}

int32_t CTransmuxManager::SetConvertRateReset(int64_t handle, int32_t value)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!context.converter)
            return RX_NO_HANDLE;
        // Follows SetMultiMode: type 3 gives its own answer, and other types accept the value
        // without using it.
        return context.converter->GetType() == 3 ? context.converter->SetConvertRateReset(value) : RX_OK;
    });
}

int32_t CTransmuxManager::GetBackup(int64_t handle, void* record)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!context.converter)
            return RX_NO_HANDLE;
        // The record's layout is the converter's affair, so the pointer is passed on untyped. A
        // type outside the list, such as 2, 9 or 20, returns RX_OK and leaves the record unfilled.
        if (In(context.converter->GetType(), {3, 6, 7, 8, 11, 12, 31, 32, 33, 34, 21, 22, 1, 4, 5, 23, 0, 24, 26}))
            return context.converter->GetBackup(record);
        return RX_OK;
    });
}

} // namespace Korvel::Remuxo
