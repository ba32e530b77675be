// The stream parser component: one stream coordinator, its frames handed out as description maps.
#pragma once

#include "FrameEntries.h"
#include "ParserMethod/StreamParser.h"

namespace Korvel::Sievra {

/// The codes that the parser components set as last error; 0 to 9 have texts of their own.
enum SievraComponentError : uint32_t {
    kComponentOk = 0,
    kComponentInvalidHandle = 1,
    kComponentTypeNotSupported = 2,
    kComponentThreadError = 3,
    kComponentBadParameter = 4,
    kComponentFileOpenError = 5,
    kComponentFileReadError = 6,
    kComponentBadStream = 7,
    kComponentBufferOverflow = 8,
    kComponentOutOfMemory = 9,
    kComponentListEmpty = 10,
    kComponentNoStreamType = 11, ///< No stream type is known yet to answer for.
};

/// The component code of a coordinator's result. Only 0 is success: a code without a listed translation stays
/// non-zero.
uint32_t ToSievraError(uint32_t code);

/// The answer of an operation that a component does not implement: false, with "not provided" as last error.
inline bool NotProvided()
{
    Component::setLastError(Component::kNotProvided);
    return false;
}

/// Sets the component code of a coordinator's result as last error; true exactly when it is 0.
inline bool ToComponentResult(uint32_t code)
{
    const uint32_t error = ToSievraError(code);
    Component::setLastError(error);
    return error == 0;
}

class CSievraImpl : public ISievra {
public:
    class CFactory : public ISievra::IFactory {
    public:
        CFactory();
        ~CFactory() override;
        const char* getServerName() override { return "Local"; }
        ISievra* create(const std::string& name) override;
    };

    explicit CSievraImpl(const std::string& name);
    ~CSievraImpl() override;

    void destroy() override { delete this; }
    Component::CVersion getVersion() override;

    bool put(const void* data, unsigned int length) override;
    bool getFrame(DescriptionMap& map, TSharedPtr<ISievraData>& data) override;
    bool clear() override;
    bool setParam(const char* name, int64_t value) override;
    bool getParam(const char* name, int64_t& value) override;
    bool setExtInfo(const char* name, const void* data, unsigned int length) override;
    bool getParseType(unsigned int& type) override;

private:
    CStreamAnalyzer m_coordinator{512000};
};

} // namespace Korvel::Sievra
