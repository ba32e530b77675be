// Converts a pushed byte stream into a target file, or into placed pieces given to a callback, on the caller's
// thread. Made by the factory registered as "StreamToFile" (see RemuxoComponent.h).
#pragma once

#include "Remuxo/RemuxoData.h"

#include <string>

namespace Korvel::Remuxo {

// Push-style job interface: a caller opens it with either a callback or a path, feeds bytes
// through put() and ends with close(). The methods are virtual and the class is exported, so
// separately built callers depend on their order: inserting, removing or moving one, including a
// rev_func slot, shifts the vtable slots behind it.
class KORVEL_EXPORT IStreamToFile : public Component::IUnknown {
public:
    class KORVEL_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        virtual IStreamToFile* create(const std::string& srcType, const std::string& dstType) = 0;
    };

    IStreamToFile() = default;
    IStreamToFile(const IStreamToFile& other);
    IStreamToFile& operator=(const IStreamToFile& other);

    virtual bool open(IndexCallback indexCallback);
    virtual bool open(const char* filePath);
    virtual bool put(const void* pData, unsigned int nLen);
    virtual bool close();
    virtual bool setParam(const char* type, int64_t nValue);
    // `data` is a view and owns nothing, so dropping the shared pointer frees the view object and
    // not the bytes it points at.
    virtual bool getbackup(TSharedPtr<IRemuxoData>& data, DescriptionMap& description);
    virtual bool setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength);
    virtual bool getParam(const char* type, int64_t& value);
    virtual bool setExceptionProc(ExceptionProc exceptionCallback);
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
    // Protected, so code outside the hierarchy cannot delete a job through this pointer; it is
    // given back through the component interface.
    ~IStreamToFile() override;
};

} // namespace Korvel::Remuxo
