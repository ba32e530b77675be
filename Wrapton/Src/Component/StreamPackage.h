// The stream packaging component: one writer, fed frame by frame, whose output chunks are collected per input.
#pragma once

#include "ComponentShared.h"

#include <deque>
#include <memory>
#include <vector>

namespace Korvel::Wrapton {

class CWrapton : public IWrapton {
public:
    class CFactory : public IWrapton::IFactory {
    public:
        CFactory();
        ~CFactory() override;
        const char* getServerName() override { return "Local"; }
        IWrapton* create(const std::string& name) override;
    };

    explicit CWrapton(const std::string& name);
    ~CWrapton() override;

    void destroy() override { delete this; }
    Component::CVersion getVersion() override { return WraptonComponentVersion(); }

    bool InputData(const uint8_t* data, uint32_t length, AttrMap& attributes) override;
    bool GetData(TSharedPtr<IWraptonData>& data) override;
    bool InputDataEx(uint64_t pieces, const CmptFrameInfo& in, Memory::CPacket& packet, CmptFrameInfo& out) override;
    bool InputData(const uint8_t* data, uint32_t length, AttrMap& attributes, Memory::CPacket& packet) override;
    bool SetParam(const char* name, int64_t value) override;
    bool GetParam(const char* name, int64_t& value) override;
    bool SetParamData(const char* name, const uint8_t* data, uint32_t length) override;
    bool GetParamData(const char* name, TSharedPtr<IWraptonData>& data) override;
    bool GetPacketCapacity(uint32_t kind, const void** entries, uint32_t* count) override;

    int32_t packageType() const { return m_packageType; }

private:
    /// A new input call: the chunks of the previous one are gone.
    void StartInput();
    bool Input(const uint8_t* data, uint32_t length, AttrMap& attributes, Memory::CPacket* packet);
    static int OnOutput(WTOutputInfo* output, void* user);

    std::unique_ptr<CPackage> m_writer;
    int32_t m_packageType = -1;
    CWraptonDataImpl m_output;
    /// Copies of the chunks of the last input call, handed out oldest first.
    std::deque<std::vector<uint8_t>> m_chunks;
    std::vector<uint8_t> m_handedOut;
    bool m_encrypting = false;
};

} // namespace Korvel::Wrapton
