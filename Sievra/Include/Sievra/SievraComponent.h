// The parsing library as components: "Sievra" cuts a pushed byte stream into frames, each handed out as named
// entries in a description map ("frametype", "encodetype", "width", ...) and a data object that points at its bytes.
#pragma once

#include "platform/Component.h"
#include "platform/Packet.h"

#include <cstdint>

namespace Korvel::Sievra {

/// The bytes of one frame; they belong to the parser and are never owned by the object.
class ISievraData {
public:
    virtual ~ISievraData() = default;
    virtual const uint8_t* getBuffer() = 0;
    virtual uint32_t getLen() = 0;
    virtual const uint8_t* getBodyBuffer() = 0;
    virtual uint32_t getBodyLen() = 0;
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();
};

class ISievra : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        /// A parser for a stream-type name; "UNKNOWN" detects the type from the data.
        virtual ISievra* create(const std::string& name) = 0;
    };

    virtual bool put(Memory::CPacket& packet);
    virtual bool put(const void* data, unsigned int length);
    virtual bool getOneFrame(void* description, void* holder);
    /// The next frame of the last put; false when none is left.
    virtual bool getFrame(DescriptionMap& map, TSharedPtr<ISievraData>& data);
    virtual bool clear();
    virtual bool setParam(const char* name, int64_t value);
    virtual bool getParam(const char* name, int64_t& value);
    virtual bool setExtInfo(const char* name, const void* data, unsigned int length);
    virtual bool getParseType(unsigned int& type);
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
    ~ISievra() override = default;
};

/// Receives each indexed frame of a file, then once more with "process" 100 and no frame.
using FrameCallback = TFunction2<bool, DescriptionMap&, ISievraData&>;

/// "FileParser": parses a whole file on a thread of its own.
class IFileParser : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        virtual IFileParser* create(const std::string& name) = 0;
    };

    virtual bool open(const char* path);
    virtual bool close();
    /// Starts the file thread; fails with 3 while an earlier parse still runs.
    virtual bool parse(FrameCallback callback);
    virtual bool getProcess(unsigned int& percent);
    /// Reads back the frame that a callback's "fileindex", "fileoffset" and "headerlen" name.
    virtual bool getFrameByIndex(DescriptionMap& map, TSharedPtr<ISievraData>& data);
    virtual bool getFileInfo(DescriptionMap& map);
    virtual bool setExtInfo(const char* name, const void* data, unsigned int length);
    virtual bool getParseType(unsigned int& type);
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
    ~IFileParser() override = default;
};

/// Registers the parsing components' factories ("Sievra", "FileParser"); initSievraComponentLibrary calls it.
void RegisterParsingComponents();

} // namespace Korvel::Sievra
