// The packaging library as components: "FilePackage" writes whole container files from frames described by
// attribute maps ("frametype", "width", "timestamp", ...), to a path or to a delegate that places each piece.
#pragma once

#include "platform/Component.h"
#include "platform/Packet.h"

#include <cstdint>

namespace Korvel::Wrapton {

/// Attribute maps: one signed 64-bit value per named property.
using AttrMap = DescriptionMap;

/// Bytes handed out by a packaging component; never owned by the object.
class IWraptonData {
public:
    virtual ~IWraptonData() = default;
    virtual const uint8_t* getBuffer() = 0;
    virtual uint32_t getLen() = 0;
};

class CWraptonDataImpl : public IWraptonData {
public:
    const uint8_t* getBuffer() override { return m_data; }
    uint32_t getLen() override { return m_length; }
    void setBuffer(const uint8_t* data, uint32_t length)
    {
        m_data = data;
        m_length = length;
    }

private:
    const uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
};

/// Receives each piece of output with its "fileoffset" and "offsettype" (0 absolute, 1 from the current position).
using PackageDelegate = TFunction2<bool, AttrMap&, IWraptonData&>;

/// Error codes of the packaging components besides the writers' own.
enum WraptonComponentError : uint32_t {
    kWtNoWriter = 1,    ///< Unknown container name.
    kWtBadArgument = 3, ///< Empty delegate or null path or pointer.
    kWtFileError = 160, ///< The file could not be opened, sought or written, or the component is not open.
    kWtNoBackup = 163,  ///< The writer reported a backup without bytes.
};

class IFilePackage : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        /// A new component for a container name ("mp4", "mkv", "3gp", ...); for an unknown name one whose
        /// operations fail with kWtNoWriter.
        virtual IFilePackage* create(const std::string& name) = 0;
    };

    virtual bool open(PackageDelegate delegate);
    virtual bool open(const char* path);
    virtual bool InputData(const uint8_t* data, uint32_t length, AttrMap& attributes);
    virtual bool close();
    virtual bool GetBackup(TSharedPtr<IWraptonData>& data, AttrMap& parameters);
    /// The writer's codec table for kind 0 (video) or 1 (audio): entries of 32 bytes, the codec first.
    virtual bool GetPacketCapacity(uint32_t kind, const void** entries, uint32_t* count);
    virtual bool rev_func26();
    virtual bool rev_func25();
    virtual bool rev_func24();
    virtual bool rev_func23();
    virtual bool rev_func22();
    virtual bool rev_func21();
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
    ~IFilePackage() override = default;
};

/// The components' frame record (78 words) is declared with the packaging library's codes; callers pass it as bytes.
struct CmptFrameInfo;

/// "Wrapton": one stream writer ("ts", "ps", "kav", "rtp", "flv", ...) fed frame by frame; its output is taken with
/// GetData after each input, chunk by chunk.
class IWrapton : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        virtual IWrapton* create(const std::string& name) = 0;
    };

    virtual bool InputData(const uint8_t* data, uint32_t length, AttrMap& attributes);
    /// The next output chunk of the last input, in order; fails with 163 when none is left.
    virtual bool GetData(TSharedPtr<IWraptonData>& data);
    virtual bool InputDataEx(uint64_t pieces, const CmptFrameInfo& in, Memory::CPacket& packet, CmptFrameInfo& out);
    virtual bool InputData(const uint8_t* data, uint32_t length, AttrMap& attributes, Memory::CPacket& packet);
    virtual bool SetParam(const char* name, int64_t value);
    virtual bool GetParam(const char* name, int64_t& value);
    virtual bool SetParamData(const char* name, const uint8_t* data, uint32_t length);
    virtual bool GetParamData(const char* name, TSharedPtr<IWraptonData>& data);
    virtual bool GetPacketCapacity(uint32_t kind, const void** entries, uint32_t* count);
    virtual bool rev_func23();
    virtual bool rev_func22();
    virtual bool rev_func21();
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
    ~IWrapton() override = default;
};

/// Registers the packaging components' factories ("Wrapton", "FilePackage"); initWraptonComponentLibrary calls it.
void RegisterPackagingComponents();

} // namespace Korvel::Wrapton
