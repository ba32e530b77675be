// The file packaging component: one container writer, fed by attribute maps, writing to a file or a delegate.
#pragma once

#include "Package.h"
#include "Wrapton/WraptonComponent.h"
#include "platform/File.h"

#include <memory>

namespace Korvel::Wrapton {

class CFilePackage : public IFilePackage {
public:
    class CFactory : public IFilePackage::IFactory {
    public:
        CFactory();
        ~CFactory() override;
        const char* getServerName() override { return "Local"; }
        IFilePackage* create(const std::string& name) override;
    };

    explicit CFilePackage(const std::string& name);
    ~CFilePackage() override;

    void destroy() override { delete this; }
    Component::CVersion getVersion() override;

    bool open(PackageDelegate delegate) override;
    bool open(const char* path) override;
    bool InputData(const uint8_t* data, uint32_t length, AttrMap& attributes) override;
    bool close() override;
    bool GetBackup(TSharedPtr<IWraptonData>& data, AttrMap& parameters) override;
    bool GetPacketCapacity(uint32_t kind, const void** entries, uint32_t* count) override;

    /// The package type the name selected; -1 for an unknown name.
    int32_t packageType() const { return m_packageType; }

private:
    bool Connect();
    /// Takes the writer's result: false with it as last error unless it is 0, or a file failure came first.
    bool Result(uint32_t result);
    static int OnOutput(WTOutputInfo* output, void* user);

    std::unique_ptr<CPackage> m_writer;
    int32_t m_packageType = -1;
    CWraptonDataImpl m_data;
    Platform::CLfsFile m_file;
    PackageDelegate m_delegate;
    bool m_open = false;
    bool m_fileFailed = false;
    /// The end of the data written at absolute positions, in 64 bits.
    uint64_t m_dataEnd = 0;
};

} // namespace Korvel::Wrapton
