// The stream-to-stream job: each put converts on the caller's thread, and get hands out what was produced.
#pragma once

#include "ComponentMode.h"
#include "JobShared.h"
#include "Remuxo/Remuxo.h"

#include <deque>
#include <vector>

namespace Korvel::Remuxo {

/// An owned byte array that grows by doubling up to 256000 bytes of capacity, then by 65536, and is reused.
class CRXDynamicBuffer {
public:
    CRXDynamicBuffer() = default;
    CRXDynamicBuffer(const CRXDynamicBuffer&) = delete;
    CRXDynamicBuffer& operator=(const CRXDynamicBuffer&) = delete;

    /// 0, 1 for null bytes, 10 when growing fails.
    int32_t AppendWithGrowth(const uint8_t* bytes, uint32_t length);
    void Reset() { m_length = 0; }
    uint8_t* Data() { return m_data.get(); }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }

private:
    int32_t Grow();

    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
};

class KORVEL_EXPORT CStreamToStream : public IStreamToStream {
public:
    class CFactory : public IStreamToStream::IFactory {
    public:
        CFactory();
        ~CFactory() override;
        const char* getServerName() override { return "Local"; }
        IStreamToStream* create(const std::string& srcType, const std::string& dstType) override;
    };

    CStreamToStream(const std::string& srcType, const std::string& dstType);
    CStreamToStream(const CStreamToStream&) = delete;
    CStreamToStream& operator=(const CStreamToStream&) = delete;
    ~CStreamToStream() override;

    void destroy() override { delete this; }
    Component::CVersion getVersion() override { return RemuxoComponentVersion(); }

    bool put(Memory::CPacket& packet) override;
    bool put(const void* pData, unsigned int nLen) override;
    bool get(TSharedPtr<IRemuxoData>& data) override;
    bool setParam(const char* type, int64_t nValue) override;
    bool setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength) override;
    bool putOneFrame(const void* pData, unsigned int nLen) override;
    bool getOneFrame(TSharedPtr<IRemuxoData>& data, DescriptionMap& description) override;
    bool getParam(const char* type, int64_t& value) override;
    bool getExtInfo(const char* type, void* pExtInfo, unsigned int& nLength) override;
    bool open(PacketCallback packetCallback) override;
    bool setInfoProcCallback(StreamInfoCallback infoCallback, void* user) override;

    /// Takes one piece of converted output; false when it could not be kept.
    bool setPacket(const RX_FRAME_INFO* frame, const uint8_t* bytes, int length);
    /// Gives an info report of the conversion to the caller's info callback.
    bool infoFun(int type, char* data, int length);

    uint32_t sourceType() const { return m_srcType; }
    int32_t targetType() const { return m_dstType; }
    /// The record of a component target; null for the others, and when its components could not be made.
    const ComponentRecord* componentRecord() const { return m_component.get(); }

private:
    struct Rtp_ListBuffer {
        uint8_t* bytes;
        uint32_t length;
    };

    bool IsComponentTarget() const;
    static void OnData(const uint8_t* data, uint32_t length, void* user);
    static void OnFrame(const RX_FRAME_INFO* frame, const uint8_t* data, uint32_t length, void* user);
    static void OnInfo(int32_t type, const uint8_t* data, uint32_t length, void* user);
    static void OnPacket(Memory::CPacket& packet, ConverCmptInfo& info, void* user);
    void FreeCopies();

    PacketCallback m_packetCallback;
    int64_t m_rxHandle = 0;
    std::unique_ptr<ComponentRecord> m_component;
    uint32_t m_srcType = 0;
    int32_t m_dstType = -1;
    CRXDynamicBuffer m_output;
    CRemuxoDataImpl m_data;
    std::vector<std::unique_ptr<uint8_t[]>> m_copies;
    std::deque<Rtp_ListBuffer> m_queue;
    StreamInfoCallback m_infoCallback;
    void* m_infoUser = nullptr;
    bool m_dropped = false;
};

} // namespace Korvel::Remuxo
