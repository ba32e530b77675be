// Converts a whole source file into a target file, or into placed pieces given to a callback, on a thread of its
// own. Made by the factory registered as "FileToFile" (see RemuxoComponent.h).
#pragma once

#include "Remuxo/RemuxoData.h"

#include <string>

namespace Korvel::Remuxo {

class KORVEL_EXPORT IFileToFile : public Component::IUnknown {
public:
    class KORVEL_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        /// A new job from a source and a target type name ("ts", "mp4", ...); null when memory runs out.
        virtual IFileToFile* create(const std::string& srcType, const std::string& dstType) = 0;
    };

    IFileToFile() = default;
    IFileToFile(const IFileToFile& other);
    IFileToFile& operator=(const IFileToFile& other);

    virtual bool open(const char* srcFileName, IndexCallback indexCallback);
    virtual bool open(const char* srcFileName, const char* dstFileName);
    virtual bool startTransform(ExceptionProc exceptionCallback);
    virtual bool getProcess(unsigned int& percent);
    virtual bool close();
    virtual bool setParam(const char* type, int64_t nValue);
    virtual bool getbackup(TSharedPtr<IRemuxoData>& data, DescriptionMap& description);
    virtual bool setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength);
    virtual bool getParam(const char* type, int64_t& value);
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
    ~IFileToFile() override;
};

} // namespace Korvel::Remuxo
