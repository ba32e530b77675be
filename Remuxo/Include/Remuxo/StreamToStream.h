// Converts a pushed byte stream into another stream that the caller collects with get(), on the caller's thread.
// Made by the factory registered as "StreamToStream" (see RemuxoComponent.h).
#pragma once

#include "Remuxo/RemuxoData.h"
#include "platform/Packet.h"

#include <string>

namespace Korvel::Remuxo {

/// The description of a frame that comes with each packet of the component mode, 312 bytes, in the packaging
/// component's codes: frame type 'V', 'A' or 'X'; sub type 1 key, 2 predicted, 3 bidirectional. Times are 64-bit.
struct ConverCmptInfo {
    uint32_t size; ///< 0
    uint32_t frameType;
    uint32_t frameSubType;
    uint32_t encodeType;
    uint32_t timestamp;
    uint32_t reserved5;
    uint64_t pts;
    uint64_t dts;
    /// From here on as the packaging component gives them: year − 2000, month, day, hour, minute and second of the
    /// frame's date (0 to 5), a reserved word, then width, height and frame rate of a picture (7 to 9), sample
    /// rate, bit rate and channels of a sound (11, 12 and 13), and the frame's valid flag (16).
    uint32_t words[68];
};
static_assert(sizeof(ConverCmptInfo) == 312);

using PacketCallback = TFunction2<bool, ConverCmptInfo&, Memory::CPacket&>;
/// (info type, data, length, user)
using StreamInfoCallback = TFunction4<bool, int, char*, int, void*>;

class KORVEL_EXPORT IStreamToStream : public Component::IUnknown {
public:
    class KORVEL_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        virtual IStreamToStream* create(const std::string& srcType, const std::string& dstType) = 0;
    };

    IStreamToStream() = default;
    IStreamToStream(const IStreamToStream& other);
    IStreamToStream& operator=(const IStreamToStream& other);

    virtual bool put(Memory::CPacket& packet);
    virtual bool put(const void* pData, unsigned int nLen);
    virtual bool get(TSharedPtr<IRemuxoData>& data);
    virtual bool setParam(const char* type, int64_t nValue);
    virtual bool setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength);
    virtual bool putOneFrame(const void* pData, unsigned int nLen);
    virtual bool getOneFrame(TSharedPtr<IRemuxoData>& data, DescriptionMap& description);
    virtual bool getParam(const char* type, int64_t& value);
    virtual bool getExtInfo(const char* type, void* pExtInfo, unsigned int& nLength);
    virtual bool open(PacketCallback packetCallback);
    virtual bool setInfoProcCallback(StreamInfoCallback infoCallback, void* user);
    virtual bool rev_func20();
    virtual bool rev_func19();
    virtual bool rev_func18();
    virtual bool rev_func17();
    virtual bool rev_func16();
    virtual bool rev_func15();
    virtual bool rev_func14();
    virtual bool rev_func13();
    virtual bool rev_func12();
    virtual bool rev_func11();
    virtual bool rev_func10();
    virtual bool rev_func9();
    virtual bool rev_func8();
    virtual bool rev_func7();
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();

protected:
    ~IStreamToStream() override;
};

} // namespace Korvel::Remuxo
