#include "StreamPackage.h"

#include "RtpParameters.h"
#include "WriterTable.h"
#include "tool/FrameCodes.h"

#include <cstring>

namespace Korvel::Wrapton {
namespace {

struct StreamName {
    const char* name;
    uint32_t packageType;
};

constexpr StreamName kStreams[] = {
    {"asf", kPackageAsfStream}, {"flv", kPackageFlvStream},   {"kav", kPackageKav},   {"qbav", kPackageQbav},
    {"zrav", kPackageZrav},     {"rtp", kPackageRtp},         {"ts", kPackageTs},     {"ps", kPackagePs},
    {"kvps", kPackageKvPs},     {"vindops", kPackageVindoPs}, {"qxps", kPackageQxPs},
};

/// One RTP setting: where it lives in the parameter block, and how many bits a value takes.
struct RtpKey {
    const char* name;
    uint32_t WTRtpParam::*field;
    uint32_t bits;
    bool signedRead;
};

constexpr RtpKey kRtpKeys[] = {
    {"max_rtp_packet_length", &WTRtpParam::maxPacketLength, 32, true},
    {"rtp_sequence_number", &WTRtpParam::sequence, 16, false},
    {"rtp_timestamp", &WTRtpParam::timestamp, 32, false},
    {"rtp_ssrc", &WTRtpParam::ssrc, 32, false},
    {"rtp_audio_sample", &WTRtpParam::audioSampleRate, 32, false},
    {"rtp_payload_type", &WTRtpParam::payloadType, 32, false},
    {"rtp_packet_output_all_flag", &WTRtpParam::outputAll, 32, false},
    {"rtp_audio_payload_type", &WTRtpParam::audioPayloadType, 32, false},
};

const RtpKey* FindRtpKey(const char* name)
{
    for (const RtpKey& key : kRtpKeys)
        if (std::strcmp(name, key.name) == 0)
            return &key;
    return nullptr;
}

} // namespace

CWrapton::CFactory::CFactory()
{
    Component::registerFactory("Wrapton", this);
}

CWrapton::CFactory::~CFactory()
{
    Component::unregisterFactory("Wrapton", this);
}

IWrapton* CWrapton::CFactory::create(const std::string& name)
{
    return new (std::nothrow) CWrapton(name);
}

CWrapton::CWrapton(const std::string& name)
{
    for (const StreamName& stream : kStreams) {
        if (!ContainerNameMatches(name, stream.name))
            continue;
        m_packageType = int32_t(stream.packageType);
        if (WriterCreator create = FindWriterCreator(stream.packageType))
            m_writer = create(stream.packageType, nullptr);
        break;
    }
    if (m_writer) {
        m_writer->SetCallback(OnOutput, this);
        m_writer->Init();
    }
}

CWrapton::~CWrapton()
{
    if (m_writer)
        m_writer->Deinit();
}

int CWrapton::OnOutput(WTOutputInfo* output, void* user)
{
    if (!output || !output->data)
        return 0;
    // Every chunk of the call is kept: an RTP frame comes out as several packets, a stream header before a frame.
    const uint8_t* data = output->data;
    const uint32_t length = output->length;
    static_cast<CWrapton*>(user)->m_chunks.emplace_back(data, data + length);
    return 0;
}

void CWrapton::StartInput()
{
    m_chunks.clear();
}

bool CWrapton::Input(const uint8_t* data, uint32_t length, AttrMap& attributes, Memory::CPacket* packet)
{
    if (!m_writer || (packet && !packet->valid()))
        return FailWith(kWtNoWriter);
    StartInput();
    const uint32_t result = InputMappedFrame(m_writer.get(), data, length, attributes, packet, m_encrypting);
    return result == 0 || FailWith(result);
}

bool CWrapton::InputData(const uint8_t* data, uint32_t length, AttrMap& attributes)
{
    return Input(data, length, attributes, nullptr);
}

bool CWrapton::InputData(const uint8_t* data, uint32_t length, AttrMap& attributes, Memory::CPacket& packet)
{
    return Input(data, length, attributes, &packet);
}

bool CWrapton::GetData(TSharedPtr<IWraptonData>& data)
{
    if (m_chunks.empty())
        return FailWith(kWtNoBackup);
    m_handedOut = std::move(m_chunks.front());
    m_chunks.pop_front();
    m_output.setBuffer(m_handedOut.data(), uint32_t(m_handedOut.size()));
    data = std::make_shared<CWraptonDataImpl>(m_output);
    return true;
}

bool CWrapton::InputDataEx(uint64_t pieces, const CmptFrameInfo& in, Memory::CPacket& packet, CmptFrameInfo& out)
{
    if (!m_writer || !packet.valid())
        return FailWith(kWtNoWriter);
    StartInput();
    WTFrameInfo frame{};
    CmptFrameToFrameInfo(in, frame);
    if (m_encrypting) {
        frame.encryptOffset = 0;
        frame.encryptLength = frame.length;
    }
    uint32_t result = m_writer->InputDataEx(pieces, &frame, packet);
    if (result == 0)
        result = m_writer->GetLastFrameInfo(&out);
    return result == 0 || FailWith(result);
}

bool CWrapton::SetParam(const char* name, int64_t value)
{
    if (!m_writer)
        return FailWith(kWtNoWriter);
    auto* rtp = dynamic_cast<IRtpParameters*>(m_writer.get());
    const RtpKey* key = name && rtp ? FindRtpKey(name) : nullptr;
    if (key) {
        WTRtpParam param{};
        param.size = sizeof param;
        rtp->FillRtpParam(param);
        param.*key->field = key->bits == 16 ? uint16_t(value) : uint32_t(value);
        rtp->ApplyRtpParam(param);
    }
    return true;
}

bool CWrapton::GetParam(const char* name, int64_t& value)
{
    if (!m_writer)
        return FailWith(kWtNoWriter);
    auto* rtp = dynamic_cast<IRtpParameters*>(m_writer.get());
    const RtpKey* key = name && rtp ? FindRtpKey(name) : nullptr;
    if (key) {
        WTRtpParam param{};
        param.size = sizeof param;
        rtp->FillRtpParam(param);
        const uint32_t field = param.*key->field;
        value = key->signedRead ? int64_t(int32_t(field)) : key->bits == 16 ? int64_t(uint16_t(field)) : int64_t(field);
    }
    return true;
}

bool CWrapton::SetParamData(const char* name, const uint8_t* data, uint32_t length)
{
    if (!m_writer)
        return FailWith(kWtNoWriter);
    if (!name)
        return true;
    if (m_packageType == int32_t(kPackageRtp) && std::strcmp(name, "rtp_extension_data") == 0) {
        const uint32_t result = m_writer->SetExtInfo(data, length);
        return result == 0 || FailWith(result);
    }
    const bool custom = std::strcmp(name, "rtp_custom_data") == 0;
    if (auto* rtp = dynamic_cast<IRtpParameters*>(m_writer.get());
        rtp && (custom || std::strcmp(name, "rtp_audio_custom_data") == 0)) {
        // Copied by the writer, which refuses null data and more bytes than it puts in front of a packet.
        if (!data)
            return FailWith(kWtBadArgument);
        WTRtpParam param{};
        param.size = sizeof param;
        rtp->FillRtpParam(param);
        if (custom) {
            param.customData = data;
            param.customLength = length;
        } else if (length <= kRtpMaxAudioCustomLength) {
            param.audioCustomData = data;
            param.audioCustomLength = uint8_t(length);
        } else {
            return FailWith(kWtBadArgument);
        }
        return rtp->ApplyRtpParam(param) || FailWith(kWtBadArgument);
    }
    if (std::strcmp(name, "encrypt") == 0 || std::strcmp(name, "ENCRYPT") == 0) {
        const uint32_t result = m_writer->SetEncryptType(0, data, length);
        if (result != 0)
            return FailWith(result);
        // The whole payload of each later frame is the encrypted region.
        m_encrypting = data && length > 0;
        return true;
    }
    return true;
}

bool CWrapton::GetParamData(const char* name, TSharedPtr<IWraptonData>& data)
{
    if (!m_writer)
        return FailWith(kWtNoWriter);
    if (name && m_packageType == int32_t(kPackageRtp) && std::strcmp(name, "rtp_extension_data") == 0) {
        const void* bytes = nullptr;
        uint32_t length = 0;
        m_writer->GetExtInfo(&bytes, &length);
        auto object = std::make_shared<CWraptonDataImpl>();
        object->setBuffer(static_cast<const uint8_t*>(bytes), length);
        data = std::move(object);
    }
    return true;
}

bool CWrapton::GetPacketCapacity(uint32_t kind, const void** entries, uint32_t* count)
{
    return QueryCapacity(m_writer.get(), kind, entries, count);
}

} // namespace Korvel::Wrapton
