#include "FilePackage.h"

#include "ComponentShared.h"
#include "WriterTable.h"

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

struct ContainerName {
    const char* name;
    uint32_t packageType;
    /// The package type whose writer serves: 3GP is written by the MP4 writer, which no other road reaches with it.
    uint32_t writerType;
};

constexpr ContainerName kContainers[] = {
    {"mp4", kPackageMp4, kPackageMp4},         {"mov", kPackageMov, kPackageMov},
    {"3gp", kPackage3gp, kPackageMp4},         {"mp4noseek", kPackageMp4NoSeek, kPackageMp4NoSeek},
    {"mp464", kPackageMp464, kPackageMp464},   {"mov64", kPackageMov64, kPackageMov64},
    {"asf", kPackageAsfFile, kPackageAsfFile}, {"mkv", kPackageMkv, kPackageMkv},
    {"avi", kPackageAvi, kPackageAvi},         {"kav", kPackageKav, kPackageKav},
    {"qbav", kPackageQbav, kPackageQbav},      {"zrav", kPackageZrav, kPackageZrav},
    {"flv", kPackageFlvFile, kPackageFlvFile}, {"wav", kPackageWav, kPackageWav},
};

} // namespace

CFilePackage::CFactory::CFactory()
{
    Component::registerFactory("FilePackage", this);
}

CFilePackage::CFactory::~CFactory()
{
    Component::unregisterFactory("FilePackage", this);
}

IFilePackage* CFilePackage::CFactory::create(const std::string& name)
{
    return new (std::nothrow) CFilePackage(name);
}

CFilePackage::CFilePackage(const std::string& name)
{
    for (const ContainerName& container : kContainers) {
        if (!ContainerNameMatches(name, container.name))
            continue;
        m_packageType = int32_t(container.packageType);
        if (WriterCreator create = FindWriterCreator(container.writerType))
            m_writer = create(container.packageType, nullptr);
        break;
    }
}

CFilePackage::~CFilePackage() = default;

Component::CVersion CFilePackage::getVersion()
{
    return WraptonComponentVersion();
}

int CFilePackage::OnOutput(WTOutputInfo* output, void* user)
{
    auto& self = *static_cast<CFilePackage*>(user);
    if (!output)
        return -1;
    if (output->offsetType == 0)
        self.m_dataEnd = std::max(self.m_dataEnd, output->offset + output->length);
    if (self.m_file.IsOpen()) {
        const auto origin = output->offsetType == 0 ? Platform::SeekOrigin::Begin : Platform::SeekOrigin::Current;
        if (!self.m_file.Seek(int64_t(output->offset), origin) || !self.m_file.Write(output->data, output->length))
            self.m_fileFailed = true;
        return 0;
    }
    if (self.m_delegate) {
        AttrMap parameters{{"fileoffset", int64_t(output->offset)},
                           {"offsettype", int64_t(int32_t(output->offsetType))}};
        CWraptonDataImpl piece;
        piece.setBuffer(output->data, output->length);
        self.m_delegate(parameters, piece);
    }
    return 0;
}

bool CFilePackage::Result(uint32_t result)
{
    if (m_fileFailed) {
        m_fileFailed = false;
        return FailWith(kWtFileError);
    }
    return result == 0 || FailWith(result);
}

bool CFilePackage::Connect()
{
    m_fileFailed = false;
    m_dataEnd = 0;
    m_writer->SetCallback(OnOutput, this);
    uint32_t result = m_writer->Init();
    if (result == 0)
        result = m_writer->InputHeader(nullptr, 0);
    m_open = Result(result);
    return m_open;
}

bool CFilePackage::open(PackageDelegate delegate)
{
    if (!delegate)
        return FailWith(kWtBadArgument);
    if (!m_writer)
        return FailWith(kWtNoWriter);
    m_delegate = std::move(delegate);
    return Connect();
}

bool CFilePackage::open(const char* path)
{
    if (!m_writer)
        return FailWith(kWtNoWriter);
    if (!path)
        return FailWith(kWtBadArgument);
    if (m_file.IsOpen())
        m_file.Close();
    if (!m_file.Open(path, Platform::CLfsFile::kWrite))
        return FailWith(kWtFileError);
    return Connect();
}

bool CFilePackage::InputData(const uint8_t* data, uint32_t length, AttrMap& attributes)
{
    if (!m_writer)
        return FailWith(kWtNoWriter);
    if (!m_open)
        return FailWith(kWtFileError);
    return Result(InputMappedFrame(m_writer.get(), data, length, attributes, nullptr, false));
}

bool CFilePackage::close()
{
    if (!m_writer)
        return FailWith(kWtNoWriter);
    bool ok = true;
    if (m_open) {
        // The tail is written once: a closed component writes none again.
        ok = Result(m_writer->CreateTailer(nullptr, 0));
        m_writer->Deinit();
        m_open = false;
    }
    if (m_file.IsOpen() && !m_file.Close() && ok)
        ok = FailWith(kWtFileError);
    return ok;
}

bool CFilePackage::GetBackup(TSharedPtr<IWraptonData>& data, AttrMap& parameters)
{
    if (!m_writer)
        return FailWith(kWtNoWriter);
    WTBackupInfo backup{};
    backup.size = sizeof backup;
    const auto count = int32_t(m_writer->GetBackup(&backup));
    if (count <= 0)
        return false;
    if (!backup.data || int32_t(backup.length) <= 0)
        return FailWith(kWtNoBackup);
    // The backup belongs at the end of the data: what comes before it must be in the file, not in its buffer, so
    // that a file whose writing stops here can be completed with it.
    if (m_file.IsOpen() && !m_file.Flush())
        return FailWith(kWtFileError);
    m_data.setBuffer(backup.data, backup.length);
    data = std::make_shared<CWraptonDataImpl>(m_data);
    // The writer's record holds 32 bits of the position. A backup that belongs at the end of the data, as a movie
    // box does, gets the upper bits of the end back, so that files past 4 GiB are completed at the right place.
    uint64_t position = backup.position;
    if (m_dataEnd > UINT32_MAX && uint32_t(m_dataEnd) == backup.position)
        position = m_dataEnd;
    parameters["seekpos"] = int64_t(position);
    parameters["seektype"] = int64_t(int32_t(backup.offsetType));
    return true;
}

bool CFilePackage::GetPacketCapacity(uint32_t kind, const void** entries, uint32_t* count)
{
    return QueryCapacity(m_writer.get(), kind, entries, count);
}

} // namespace Korvel::Wrapton
