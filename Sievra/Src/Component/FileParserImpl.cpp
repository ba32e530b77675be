/*
 * Runs a whole-file parse behind the component interface and hands its results out as
 * description-map entries. open gives path and stream type to the coordinator; parse stores the
 * caller's callback and starts the file thread, which comes back through the static OnIndex for
 * frames and OnFileInfo for the file summary. Both recover the instance from the user pointer. The
 * summary is shared between that thread and the caller's, so it is touched only under its mutex.
 * Coordinator status codes become a bool result through ToComponentResult or a last error set by
 * hand.
 */
#include "FileParserImpl.h"

#include "SievraImpl.h"
#include "Tools/StreamTypeName.h"

#include <cstring>

namespace Korvel::Sievra {
namespace {

// setExtInfo treats these names alike: each leads to SetKey with key type 13.
constexpr const char* kKeyRecordNames[] = {"encrypttype_aes256_gdpr2", "encrypttype_gm_sm1_ecb",
                                           "encrypttype_gm_sm1_ofb", "encrypttype_gm_sm4_ecb",
                                           "encrypttype_gm_sm4_ofb"};

} // namespace

// Default bodies let an implementation override only what it supports. CFileParserImpl replaces
// the eight named operations, so for it only the reserved slots still end in NotProvided.
bool IFileParser::open(const char*)
{
    return NotProvided();
}
bool IFileParser::close()
{
    return NotProvided();
}
bool IFileParser::parse(FrameCallback)
{
    return NotProvided();
}
bool IFileParser::getProcess(unsigned int&)
{
    return NotProvided();
}
bool IFileParser::getFrameByIndex(DescriptionMap&, TSharedPtr<ISievraData>&)
{
    return NotProvided();
}
bool IFileParser::getFileInfo(DescriptionMap&)
{
    return NotProvided();
}
bool IFileParser::setExtInfo(const char*, const void*, unsigned int)
{
    return NotProvided();
}
bool IFileParser::getParseType(unsigned int&)
{
    return NotProvided();
}
// Pastes the number into the name, so FILE_PARSER_RESERVED(7) defines rev_func7. Each reserved
// slot declared in the interface needs one expansion below, or the class fails to link.
#define FILE_PARSER_RESERVED(n)                                                                                        \
    bool IFileParser::rev_func##n()                                                                                    \
    {                                                                                                                  \
        return NotProvided();                                                                                          \
    }
FILE_PARSER_RESERVED(1)
FILE_PARSER_RESERVED(2)
FILE_PARSER_RESERVED(3)
FILE_PARSER_RESERVED(4)
FILE_PARSER_RESERVED(5)
FILE_PARSER_RESERVED(6)
FILE_PARSER_RESERVED(7)
FILE_PARSER_RESERVED(8)
FILE_PARSER_RESERVED(9)
FILE_PARSER_RESERVED(10)
FILE_PARSER_RESERVED(11)
FILE_PARSER_RESERVED(12)
FILE_PARSER_RESERVED(13)
FILE_PARSER_RESERVED(14)
FILE_PARSER_RESERVED(15)
FILE_PARSER_RESERVED(16)
FILE_PARSER_RESERVED(17)
FILE_PARSER_RESERVED(18)
FILE_PARSER_RESERVED(19)
FILE_PARSER_RESERVED(20)
FILE_PARSER_RESERVED(21)
FILE_PARSER_RESERVED(22)
FILE_PARSER_RESERVED(23)

CFileParserImpl::CFactory::CFactory()
{
    Component::registerFactory("FileParser", this);
}

CFileParserImpl::CFactory::~CFactory()
{
    Component::unregisterFactory("FileParser", this);
}

// Returns null when the allocation of the object fails.
IFileParser* CFileParserImpl::CFactory::create(const std::string& name)
{
    return new (std::nothrow) CFileParserImpl(name);
}

CFileParserImpl::CFileParserImpl(const std::string& name) : m_streamType(GetStreamTypeByName(name)) {}

CFileParserImpl::~CFileParserImpl()
{
    // Closes while the callback, summary and mutex still exist, because the file thread uses them
    // and they are destroyed before the coordinator.
    close();
}

Component::CVersion CFileParserImpl::getVersion()
{
    return Component::CVersion("Sievra", 1, 3, 44, "54920", "Feb 15 2022");
}

bool CFileParserImpl::open(const char* path)
{
    if (!path) {
        Component::setLastError(kComponentInvalidHandle);
        return false;
    }
    m_path = path;
    return ToComponentResult(m_coordinator->SetTypeAndName(m_streamType, path));
}

bool CFileParserImpl::close()
{
    return ToComponentResult(m_coordinator->Close());
}

bool CFileParserImpl::parse(FrameCallback callback)
{
    if (m_coordinator->IsThreadRunning()) {
        // The analyzer runs on the thread and calls the callback: leave both alone.
        Component::setLastError(kComponentThreadError);
        return false;
    }
    // Stored before StartParse, since OnIndex may run on the new thread at once and reads it
    // without a lock.
    m_callback = std::move(callback);
    return ToComponentResult(m_coordinator->StartParse(OnIndex, OnFileInfo, this));
}

// Returns a copy taken under the lock, so a caller never sees a half-written summary.
FileInfo CFileParserImpl::Summary()
{
    std::lock_guard lock(m_summaryMutex);
    return m_summary;
}

// Called by the coordinator for each index entry. The map and the data object live on this stack
// frame, so the callback must not keep references to them after it returns.
int CFileParserImpl::OnIndex(void*, QZ_FRAME_INFO* frame, IndexInfo* index, uint32_t progress, void* user)
{
    auto& self = *static_cast<CFileParserImpl*>(user);
    if (!self.m_callback)
        return 0;
    DescriptionMap map;
    CSievraDataImpl data;
    if (frame) {
        FrameInfo internal{};
        ExtKVAVIFrameInfo ext{};
        RebuildFrame(*frame, internal, ext);
        BuildFrameEntries(data, internal, ext, map);
    } else {
        // The last call: no frame, the parse is over. The entries are those of an empty frame record.
        map["frametype"] = 85;
        // Matches what BuildFrameEntries gives for a zero subtype: 0 maps to 1. Likewise 85 is the
        // letter 'U' for an unknown frame type.
        map["framesubtype"] = 1;
        for (const char* key : {"encodetype", "streamtype", "frameseq", "valid", "framedatalen", "framebodylen",
                                "headerlen", "timestamp"})
            map[key] = 0;
    }
    if (index)
        BuildIndexEntries(*index, map);
    BuildFileEntries(self.Summary(), map);
    map["process"] = progress;
    // A callback that returns false is reported to the coordinator as -1, true as 0.
    return self.m_callback(map, data) ? 0 : -1;
}

int CFileParserImpl::OnFileInfo(void*, FileInfo* info, void* user)
{
    auto& self = *static_cast<CFileParserImpl*>(user);
    if (info) {
        std::lock_guard lock(self.m_summaryMutex);
        self.m_summary = *info;
    }
    return 0;
}

bool CFileParserImpl::getProcess(unsigned int& percent)
{
    uint32_t value = 0;
    const uint32_t result = m_coordinator->GetProcess(&value);
    // Assigned even when the call fails; the value is 0 unless the coordinator wrote one.
    percent = value;
    return ToComponentResult(result);
}

// The map is input first and output afterwards: its position entries choose the frame, then the
// entries of the frame read back overwrite them. With "fileoffset" 1000 and "headerlen" 24 the
// payload position is 1024. On failure the caller's data pointer stays as it was.
bool CFileParserImpl::getFrameByIndex(DescriptionMap& map, TSharedPtr<ISievraData>& data)
{
    IndexInfo index{};
    const int64_t fileOffset = map["fileoffset"], headerLength = map["headerlen"];
    index.payloadPosition = uint64_t(fileOffset + headerLength);
    index.framePosition = uint64_t(fileOffset);
    index.index = uint64_t(map["fileindex"]);
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    const uint32_t result = m_coordinator->GetFrameByIndex(&index, &frame, &ext);
    if (result != 0) {
        Component::setLastError(ToSievraError(result));
        return false;
    }
    auto object = std::shared_ptr<CSievraDataImpl>(new (std::nothrow) CSievraDataImpl);
    if (!object) {
        Component::setLastError(kComponentOutOfMemory);
        return false;
    }
    BuildFrameEntries(*object, frame, ext, map);
    BuildIndexEntries(index, map);
    BuildFileEntries(Summary(), map);
    data = std::move(object);
    return true;
}

bool CFileParserImpl::getFileInfo(DescriptionMap& map)
{
    BuildFileEntries(Summary(), map);
    return true;
}

bool CFileParserImpl::setExtInfo(const char* name, const void* data, unsigned int length)
{
    if (!name || !data)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (std::strcmp(name, "encryptkey_aes") == 0)
        return ToComponentResult(m_coordinator->SetKey(1, bytes, length));
    if (std::strcmp(name, "encryptkey_aes256") == 0)
        return ToComponentResult(m_coordinator->SetKey(8, bytes, length));
    for (const char* record : kKeyRecordNames)
        if (std::strcmp(name, record) == 0)
            return ToComponentResult(m_coordinator->SetKey(13, bytes, 64));
    // A name that matches nothing is accepted and has no effect.
    return true;
}

bool CFileParserImpl::getParseType(unsigned int& type)
{
    // Asks the coordinator rather than m_streamType, which keeps only the type named at
    // construction. Type 0 counts as not known yet and fails.
    const uint32_t streamType = m_coordinator->GetStreamType();
    if (streamType == 0) {
        type = 0;
        Component::setLastError(kComponentNoStreamType);
        return false;
    }
    type = ComponentParseType(streamType);
    return true;
}

} // namespace Korvel::Sievra
