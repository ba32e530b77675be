// The entry points of the object face: the factories' registration and the version text.
#include "FileToFileImpl.h"
#include "Sievra/Sievra.h"
#include "StreamToFileImpl.h"
#include "StreamToStreamImpl.h"
#include "Wrapton/Wrapton.h"

namespace Korvel::Remuxo {

void initRemuxoComponentLibrary()
{
    // Each factory lives from the first call to unload, and unregisters itself in the exit pass.
    static CStreamToStream::CFactory streamToStream;
    static CStreamToFile::CFactory streamToFile;
    static CFileToFile::CFactory fileToFile;
    // The parsing and packaging components live in the same registry.
    Sievra::initSievraComponentLibrary();
    Wrapton::initWraptonComponentLibrary();
    RemuxoComponentVersion().print();
    // GBK bytes: the apostrophe is the right single quotation mark, 0xA1 0xAF.
    Component::setErrorMessage(1, "Can\xA1\xAFt Create Handle, seriously");
    Component::setErrorMessage(5, "Can\xA1\xAFt Open File, seriously");
    Component::setErrorMessage(4, "Input Param Error, normal");
    Component::setErrorMessage(12, "Can\xA1\xAFt Get Packet, skip");
}

const char* GetRemuxoComponentLibraryVersion()
{
    // The text never changes while the library is loaded: made once, it can be read from any thread.
    static const std::string text = RX_GetVersion();
    return text.c_str();
}

} // namespace Korvel::Remuxo
