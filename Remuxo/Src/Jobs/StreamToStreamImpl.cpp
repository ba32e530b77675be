#include "StreamToStreamImpl.h"

#include "ServiceLog.h"
#include "TransmuxManager.h"

#include <cstring>

namespace Korvel::Remuxo {
namespace {

constexpr uint32_t kFirstCapacity = 16384;
constexpr uint32_t kDoublingLimit = 256000;
constexpr uint32_t kLinearStep = 65536;

} // namespace

int32_t CRXDynamicBuffer::Grow()
{
    uint64_t capacity = m_capacity == 0                ? kFirstCapacity
                        : m_capacity <= kDoublingLimit ? uint64_t(m_capacity) * 2
                                                       : uint64_t(m_capacity) + kLinearStep;
    if (capacity > UINT32_MAX)
        return 1;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
    if (!grown)
        return 1;
    if (m_length > 0)
        std::memcpy(grown.get(), m_data.get(), m_length);
    m_data = std::move(grown);
    m_capacity = uint32_t(capacity);
    return 0;
}

int32_t CRXDynamicBuffer::AppendWithGrowth(const uint8_t* bytes, uint32_t length)
{
    if (!bytes)
        return 1;
    if (length == 0)
        return 0;
    while (uint64_t(m_length) + length > m_capacity)
        if (Grow() != 0)
            return 10;
    std::memcpy(m_data.get() + m_length, bytes, length);
    m_length += length;
    return 0;
}

CStreamToStream::CFactory::CFactory()
{
    Component::registerFactory("StreamToStream", this);
}

CStreamToStream::CFactory::~CFactory()
{
    Component::unregisterFactory("StreamToStream", this);
}

IStreamToStream* CStreamToStream::CFactory::create(const std::string& srcType, const std::string& dstType)
{
    return new (std::nothrow) CStreamToStream(srcType, dstType);
}

CStreamToStream::CStreamToStream(const std::string& srcType, const std::string& dstType)
{
    RX_LOG(Platform::kLogTrace, "m_srcType %d, m_dstType %d, m_rxHandle %p \n", m_srcType, m_dstType,
           reinterpret_cast<void*>(m_rxHandle));
    m_dstType = TargetTypeByName(JobKind::StreamToStream, dstType);
    if (IsComponentTarget()) {
        // A record that cannot be made leaves the job refusing packets.
        OpenComponent(m_dstType, &m_component);
        return;
    }
    m_srcType = SourceTypeByName(JobKind::StreamToStream, srcType);
    CTransmuxManager& manager = CTransmuxManager::instance();
    manager.Init();
    if (manager.OpenStream(m_srcType, m_dstType, OnData, OnFrame, this, &m_rxHandle) != RX_OK)
        m_rxHandle = 0;
}

CStreamToStream::~CStreamToStream()
{
    RX_LOG(Platform::kLogTrace, "CStreamToStream::~CStreamToStream \n");
    // No end of input: frames still held by the parser are dropped.
    if (m_component)
        CloseComponent(m_component);
    if (m_rxHandle != 0)
        CTransmuxManager::instance().Close(m_rxHandle);
    m_rxHandle = 0;
}

bool CStreamToStream::IsComponentTarget() const
{
    return m_dstType == RX_TYPE_TS_NEW || m_dstType == RX_TYPE_PS_NEW || m_dstType == RX_TYPE_KAV_PACKET;
}

void CStreamToStream::OnData(const uint8_t* data, uint32_t length, void* user)
{
    if (data && length != 0)
        static_cast<CStreamToStream*>(user)->setPacket(nullptr, data, int(length));
}

void CStreamToStream::OnFrame(const RX_FRAME_INFO* frame, const uint8_t* data, uint32_t length, void* user)
{
    if (data && length != 0)
        static_cast<CStreamToStream*>(user)->setPacket(frame, data, int(length));
}

bool CStreamToStream::setPacket(const RX_FRAME_INFO* frame, const uint8_t* bytes, int length)
{
    RX_LOG(Platform::kLogHidden, "pFrmHdr %p, pBuffer %p, nLen %d\n", static_cast<const void*>(frame),
           static_cast<const void*>(bytes), length);
    if (!bytes || length <= 0)
        return true;
    if (m_dstType == RX_TYPE_RTP) {
        std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size_t(length)]);
        if (!copy) {
            m_dropped = true;
            return false;
        }
        std::memcpy(copy.get(), bytes, size_t(length));
        m_queue.push_back({copy.get(), uint32_t(length)});
        m_copies.push_back(std::move(copy));
        return true;
    }
    if (m_output.AppendWithGrowth(bytes, uint32_t(length)) != 0) {
        m_dropped = true;
        return false;
    }
    m_data.setBuffer(m_output.Data(), m_output.Length());
    return true;
}

bool CStreamToStream::put(const void* pData, unsigned int nLen)
{
    RX_LOG(Platform::kLogHidden, "pData %p, nLen %d \n", pData, nLen);
    if (!pData || nLen == 0 || m_dstType == RX_TYPE_TS_NEW || m_dstType == RX_TYPE_PS_NEW)
        return false;
    if (IsComponentTarget()) {
        // The component record is no conversion handle.
        Component::setLastError(RX_NO_HANDLE);
        return false;
    }
    if (m_rxHandle == 0)
        return false;
    if (!FitsInput(nLen)) {
        Component::setLastError(RX_PARSER_FAILED);
        return false;
    }
    m_dropped = false;
    const int32_t result =
        CTransmuxManager::instance().InputData(m_rxHandle, static_cast<const uint8_t*>(pData), int32_t(nLen));
    if (result != RX_OK) {
        Component::setLastError(uint32_t(result));
        return false;
    }
    if (m_dropped) {
        Component::setLastError(RX_OUT_OF_MEMORY);
        return false;
    }
    return true;
}

bool CStreamToStream::put(Memory::CPacket& packet)
{
    if (!packet.valid() || m_dstType != RX_TYPE_KAV_PACKET)
        return false;
    const int32_t result = InputComponentPacket(m_component.get(), packet);
    if (result != RX_OK) {
        Component::setLastError(uint32_t(result));
        return false;
    }
    return true;
}

void CStreamToStream::FreeCopies()
{
    m_copies.clear();
}

bool CStreamToStream::get(TSharedPtr<IRemuxoData>& data)
{
    RX_LOG(Platform::kLogHidden, "CStreamToStream::get \n");
    if (m_dstType == RX_TYPE_TS_NEW || m_dstType == RX_TYPE_PS_NEW)
        return false;
    if (m_dstType == RX_TYPE_RTP) {
        if (m_queue.empty()) {
            FreeCopies();
            return false;
        }
        m_data.setBuffer(m_queue.front().bytes, m_queue.front().length);
        data = std::make_shared<CRemuxoDataImpl>(m_data);
        m_queue.pop_front();
        return true;
    }
    if (m_output.Length() == 0)
        return false;
    m_data.setBuffer(m_output.Data(), m_output.Length());
    data = std::make_shared<CRemuxoDataImpl>(m_data);
    m_output.Reset();
    return true;
}

bool CStreamToStream::open(PacketCallback packetCallback)
{
    RX_LOG(Platform::kLogTrace, "this %p, CStreamToStream::open\n", static_cast<void*>(this));
    if (!packetCallback)
        return false;
    m_packetCallback = std::move(packetCallback);
    if (m_dstType == RX_TYPE_KAV_PACKET && m_component && m_component->Complete())
        m_component->converter->Open(PacketTarget{OnPacket, this}, 0);
    return true;
}

void CStreamToStream::OnPacket(Memory::CPacket& packet, ConverCmptInfo& info, void* user)
{
    auto* job = static_cast<CStreamToStream*>(user);
    if (packet.size() != 0 && job && job->m_packetCallback)
        job->m_packetCallback(info, packet);
}

bool CStreamToStream::setParam(const char* type, int64_t nValue)
{
    if (!type) {
        RX_LOG(Platform::kLogError, "this %p, type is null \n", static_cast<void*>(this));
        return false;
    }
    RX_LOG(Platform::kLogTrace, "this %p, type %s, nValue %lld\n", static_cast<void*>(this), type,
           static_cast<long long>(nValue));
    const int32_t result = IsComponentTarget() ? int32_t(RX_NO_HANDLE) : SetFacadeParam(m_rxHandle, type, nValue);
    if (result != RX_OK) {
        RX_LOG(Platform::kLogError, "this %p, setParam failed, nRet %d \n", static_cast<void*>(this), result);
        return false;
    }
    return true;
}

bool CStreamToStream::getParam(const char* type, int64_t& value)
{
    if (!type)
        return false;
    if (!IsComponentTarget())
        CTransmuxManager::instance().GetParam(m_rxHandle, type, &value);
    RX_LOG(Platform::kLogTrace, "this %p, type %s, nValue %lld\n", static_cast<void*>(this), type,
           static_cast<long long>(value));
    return true;
}

bool CStreamToStream::setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength)
{
    if (!type || !pExtInfo)
        return false;
    RX_LOG(Platform::kLogTrace, "this %p, type %s, pExtInfo %p, nLength %d\n", static_cast<void*>(this), type, pExtInfo,
           nLength);
    if (!IsComponentTarget())
        HandOverExtInfo(m_rxHandle, type, pExtInfo, nLength, KeyLength::Any);
    return true;
}

bool CStreamToStream::getExtInfo(const char* type, void* pExtInfo, unsigned int& nLength)
{
    if (!type || !pExtInfo || nLength == 0)
        return false;
    if (!IsComponentTarget()) {
        uint32_t length = nLength;
        CTransmuxManager::instance().GetExtInfo(m_rxHandle, type, pExtInfo, &length);
        nLength = length;
    }
    RX_LOG(Platform::kLogTrace, "this %p, type %p, pExtInfo %p, nLength %d\n", static_cast<void*>(this),
           static_cast<const void*>(type), pExtInfo, nLength);
    return true;
}

bool CStreamToStream::putOneFrame(const void*, unsigned int)
{
    return false;
}

bool CStreamToStream::getOneFrame(TSharedPtr<IRemuxoData>&, DescriptionMap&)
{
    return false;
}

void CStreamToStream::OnInfo(int32_t type, const uint8_t* data, uint32_t length, void* user)
{
    static_cast<CStreamToStream*>(user)->infoFun(type, reinterpret_cast<char*>(const_cast<uint8_t*>(data)),
                                                 int(length));
}

bool CStreamToStream::infoFun(int type, char* data, int length)
{
    if (m_infoCallback)
        m_infoCallback(type, data, length, m_infoUser);
    return true;
}

bool CStreamToStream::setInfoProcCallback(StreamInfoCallback infoCallback, void* user)
{
    m_infoCallback = std::move(infoCallback);
    m_infoUser = user;
    if (IsComponentTarget())
        return false;
    return CTransmuxManager::instance().SetInfoProcCallback(OnInfo, this, m_rxHandle) == RX_OK;
}

} // namespace Korvel::Remuxo
