// The small data object through which the component face hands out bytes. It never owns them: each operation that
// gives one out says how long the bytes stay valid.
#pragma once

#include "platform/Component.h"

#include <cstdint>

namespace Korvel::Remuxo {

class KORVEL_EXPORT IRemuxoData {
public:
    IRemuxoData() = default;
    IRemuxoData(const IRemuxoData&) = default;
    IRemuxoData& operator=(const IRemuxoData&) = default;
    virtual ~IRemuxoData();
    virtual const char* getBuffer() = 0;
    virtual unsigned int getLen() = 0;
};

class KORVEL_EXPORT CRemuxoDataImpl : public IRemuxoData {
public:
    CRemuxoDataImpl() = default;
    CRemuxoDataImpl(const CRemuxoDataImpl&) = default;
    CRemuxoDataImpl& operator=(const CRemuxoDataImpl&) = default;
    ~CRemuxoDataImpl() override;

    const char* getBuffer() override { return static_cast<const char*>(m_pointer); }
    unsigned int getLen() override { return m_length; }
    void setPointer(void* pointer) { m_pointer = pointer; }
    void setLen(unsigned int length) { m_length = length; }
    void setBuffer(void* pointer, unsigned int length)
    {
        m_pointer = pointer;
        m_length = length;
    }

private:
    void* m_pointer = nullptr;
    uint32_t m_length = 0;
};

/// The callbacks of the file jobs: output pieces with their "fileoffset" and "offsettype", and exception codes.
using IndexCallback = TFunction2<bool, DescriptionMap&, IRemuxoData&>;
using ExceptionProc = TFunction1<bool, int>;

} // namespace Korvel::Remuxo
