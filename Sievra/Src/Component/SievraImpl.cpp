/*
 * Puts the component interface in front of one stream coordinator: put() feeds it raw bytes,
 * getFrame() takes one parsed frame out as map entries plus a data object, and the parameter calls
 * translate between component and internal numbers on the way. Coordinator results that go through
 * ToComponentResult() also become the component's last error. The default bodies of the interfaces
 * are here too, so an implementation overrides just the operations it supports.
 * RegisterParsingComponents() creates the factories, which enter themselves in the component
 * registry.
 */
#include "SievraImpl.h"

#include "FileParserImpl.h"

#include "Sievra/Sievra.h"
#include "Tools/StreamTypeName.h"

#include <cstring>
#include <new>

namespace Korvel::Sievra {
namespace {

// Ties a setExtInfo() name to the parameter type that SetKeyParam() expects, so
// "encrypttype_gm_sm4_ecb" is passed on as type 7.
struct KeyRecordName {
    const char* name;
    uint32_t paramType;
};
constexpr KeyRecordName kKeyRecords[] = {
    {"encrypttype_aes256_gdpr2", 4}, {"encrypttype_gm_sm1_ecb", 5}, {"encrypttype_gm_sm1_ofb", 6},
    {"encrypttype_gm_sm4_ecb", 7},   {"encrypttype_gm_sm4_ofb", 8},
};

} // namespace

// Several internal codes fold into one component code, so the translation cannot be reversed:
// QZ_NO_ANALYZER and QZ_TYPE_UNKNOWN both come out as 2. A code without a case passes through
// unchanged, so callers can meet numbers outside SievraComponentError.
uint32_t ToSievraError(uint32_t code)
{
    switch (code) {
    case QZ_OK: return kComponentOk;
    case QZ_INVALID_HANDLE: return kComponentInvalidHandle;
    case QZ_TYPE_NOT_SUPPORTED:
    case QZ_NO_ANALYZER:
    case QZ_TYPE_UNKNOWN: return kComponentTypeNotSupported;
    case QZ_THREAD_FAILED:
    case QZ_CLOSE_THREAD_FAILED: return kComponentThreadError;
    case QZ_BAD_PARAMETER:
    case QZ_INDEX_OUT_OF_RANGE: return kComponentBadParameter;
    case QZ_FILE_SIZE_ZERO:
    case QZ_FILE_READ_ERROR: return kComponentFileReadError;
    case QZ_FILE_BAD_FORMAT: return kComponentBadStream;
    case QZ_FILE_OPEN_ERROR: return kComponentFileOpenError;
    case QZ_BUFFER_OVERFLOW: return kComponentBufferOverflow;
    case QZ_OUT_OF_MEMORY: return kComponentOutOfMemory;
    case QZ_NO_FRAME: return kComponentListEmpty;
    default: return code;
    }
}

// The interfaces' own bodies: every operation an implementation does not provide fails with kNotProvided.
bool ISievraData::rev_func6()
{
    return NotProvided();
}
bool ISievraData::rev_func5()
{
    return NotProvided();
}
bool ISievraData::rev_func4()
{
    return NotProvided();
}
bool ISievraData::rev_func3()
{
    return NotProvided();
}
bool ISievraData::rev_func2()
{
    return NotProvided();
}
bool ISievraData::rev_func1()
{
    return NotProvided();
}
// CSievraImpl overrides just the pointer-and-length overload of put(), so a packet put through the
// interface ends here and fails.
bool ISievra::put(Memory::CPacket&)
{
    return NotProvided();
}
bool ISievra::put(const void*, unsigned int)
{
    return NotProvided();
}
bool ISievra::getOneFrame(void*, void*)
{
    return NotProvided();
}
bool ISievra::getFrame(DescriptionMap&, TSharedPtr<ISievraData>&)
{
    return NotProvided();
}
bool ISievra::clear()
{
    return NotProvided();
}
bool ISievra::setParam(const char*, int64_t)
{
    return NotProvided();
}
bool ISievra::getParam(const char*, int64_t&)
{
    return NotProvided();
}
bool ISievra::setExtInfo(const char*, const void*, unsigned int)
{
    return NotProvided();
}
bool ISievra::getParseType(unsigned int&)
{
    return NotProvided();
}
// Expands to a whole function definition, which is why the uses below take no semicolon:
// SIEVRA_RESERVED(3) defines ISievra::rev_func3().
#define SIEVRA_RESERVED(n)                                                                                             \
    bool ISievra::rev_func##n()                                                                                        \
    {                                                                                                                  \
        return NotProvided();                                                                                          \
    }
SIEVRA_RESERVED(1)
SIEVRA_RESERVED(2)
SIEVRA_RESERVED(3)
SIEVRA_RESERVED(4)
SIEVRA_RESERVED(5)
SIEVRA_RESERVED(6)
SIEVRA_RESERVED(7)
SIEVRA_RESERVED(8)
SIEVRA_RESERVED(9)
SIEVRA_RESERVED(10)
SIEVRA_RESERVED(11)
SIEVRA_RESERVED(12)
SIEVRA_RESERVED(13)
SIEVRA_RESERVED(14)
SIEVRA_RESERVED(15)
SIEVRA_RESERVED(16)
SIEVRA_RESERVED(17)
SIEVRA_RESERVED(18)
SIEVRA_RESERVED(19)
SIEVRA_RESERVED(20)
SIEVRA_RESERVED(21)
SIEVRA_RESERVED(22)

CSievraImpl::CFactory::CFactory()
{
    // The registry is handed this very object, so the name here and in the destructor must stay
    // the same for the entry to be removed again.
    Component::registerFactory("Sievra", this);
}

CSievraImpl::CFactory::~CFactory()
{
    Component::unregisterFactory("Sievra", this);
}

// Gives null when there is no memory for the object. A created component is released with
// destroy(), which deletes it.
ISievra* CSievraImpl::CFactory::create(const std::string& name)
{
    return new (std::nothrow) CSievraImpl(name);
}

CSievraImpl::CSievraImpl(const std::string& name)
{
    m_coordinator.InitWithType(GetStreamTypeByName(name));
}

CSievraImpl::~CSievraImpl()
{
    m_coordinator.Clear();
}

Component::CVersion CSievraImpl::getVersion()
{
    return Component::CVersion("Sievra", 1, 3, 44, "54920", "Feb 15 2022");
}

bool CSievraImpl::put(const void* data, unsigned int length)
{
    // The last error is set on success as well, so an older failure does not linger after a good
    // put().
    return ToComponentResult(m_coordinator.ParseData(static_cast<const uint8_t*>(data), length));
}

bool CSievraImpl::getFrame(DescriptionMap& map, TSharedPtr<ISievraData>& data)
{
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    // Both records start zeroed, and on failure the caller's map and data object are left
    // untouched.
    if (m_coordinator.GetOneFrame(&frame, &ext) != 0)
        return false;
    auto object = std::shared_ptr<CSievraDataImpl>(new (std::nothrow) CSievraDataImpl);
    if (!object) {
        Component::setLastError(kComponentOutOfMemory);
        return false;
    }
    // The data object stores the pointers it is given and neither copies nor frees the bytes, so
    // holding the shared pointer does not by itself keep the buffer alive.
    BuildFrameEntries(*object, frame, ext, map);
    data = std::move(object);
    return true;
}

bool CSievraImpl::clear()
{
    m_coordinator.Clear();
    Component::setLastError(kComponentOk);
    return true;
}

// Callers give RTP encode types in component numbers, which must become internal ones before the
// coordinator sees them; other names pass unchanged. Values reach the coordinator as 32 bits, so
// callers must stay within that range.
bool CSievraImpl::setParam(const char* name, int64_t value)
{
    if (!name)
        return false;
    if (std::strcmp(name, "rtp_encode_type") == 0)
        value = InternalEncodeType(true, uint32_t(value));
    else if (std::strcmp(name, "rtp_audio_encode_type") == 0)
        value = InternalEncodeType(false, uint32_t(value));
    return m_coordinator.SetParam(name, int32_t(value));
}

bool CSievraImpl::getParam(const char* name, int64_t& value)
{
    if (!name)
        return false;
    // The stream type is answered here because it needs translating to the component's number; the
    // other names go to the coordinator.
    if (std::strcmp(name, "streamtype") == 0) {
        value = ComponentStreamType(m_coordinator.GetStreamType());
        return true;
    }
    // The coordinator writes a 32-bit value, so it is read into a local and widened; `value` keeps
    // its old content when the read fails.
    int32_t read = 0;
    if (!m_coordinator.GetParam(name, &read))
        return false;
    value = read;
    return true;
}

bool CSievraImpl::setExtInfo(const char* name, const void* data, unsigned int length)
{
    if (!name || !data)
        return false;
    if (std::strcmp(name, "encryptkey_aes") == 0)
        return ToComponentResult(m_coordinator.SetEncryptKey(1, static_cast<const uint8_t*>(data), int32_t(length)));
    if (std::strcmp(name, "encryptkey_aes256") == 0)
        return ToComponentResult(m_coordinator.SetEncryptKey(8, static_cast<const uint8_t*>(data), int32_t(length)));
    // For these names `data` must point to a complete QZ_KEY_INFO, and for "debug_write_file" to a
    // QZ_DUMP_PARAM.
    for (const KeyRecordName& record : kKeyRecords)
        if (std::strcmp(name, record.name) == 0)
            return m_coordinator.SetKeyParam(record.paramType, static_cast<const QZ_KEY_INFO*>(data), 64) == 0;
    if (std::strcmp(name, "debug_write_file") == 0) {
        const auto* request = static_cast<const QZ_DUMP_PARAM*>(data);
        return m_coordinator.SetDebugDump(request->handle, request->directory, request->kind, uint32_t(request->limit));
    }
    return false;
}

bool CSievraImpl::getParseType(unsigned int& type)
{
    const uint32_t streamType = m_coordinator.GetStreamType();
    // Type 0 means that the stream type is not known yet; `type` is then not written.
    if (streamType == 0) {
        Component::setLastError(kComponentNoStreamType);
        return false;
    }
    type = ComponentParseType(streamType);
    return true;
}

void RegisterParsingComponents()
{
    // Function-local statics are built on the first call, so calling this again registers nothing
    // twice. They live until program exit, when their destructors unregister them.
    static CSievraImpl::CFactory sievra;
    static CFileParserImpl::CFactory fileParser;
}

} // namespace Korvel::Sievra
