// The bodies that every operation of the component interfaces has of its own: an operation that an implementation
// does not provide, and every reserved entry, fails with kNotProvided.
#include "Remuxo/RemuxoComponent.h"

namespace Korvel::Remuxo {
namespace {

// The code is stored before the return, so a caller that gets false can read the reason from the
// component's last error. One helper serves all the bodies below because they all return bool.
bool NotProvided()
{
    Component::setLastError(Component::kNotProvided);
    return false;
}

} // namespace

// Both destructors are defaulted out of line, so their bodies are compiled here; a second
// definition elsewhere would break the build.
IRemuxoData::~IRemuxoData() = default;
CRemuxoDataImpl::~CRemuxoDataImpl() = default;

// The number is pasted into the method name: (IFileToFile, 21) defines IFileToFile::rev_func21().
// It has to be a plain number, since a macro name given here would be pasted unexpanded. The
// expansion is a whole function body, so its uses take no semicolon.
#define REMUXO_RESERVED(Class, n)                                                                                      \
    bool Class::rev_func##n()                                                                                          \
    {                                                                                                                  \
        return NotProvided();                                                                                          \
    }

// Covers the numbers that the three interfaces have in common; higher ones are added beside the
// use. A number listed twice for one class would be a redefinition.
#define REMUXO_RESERVED_20(Class)                                                                                      \
    REMUXO_RESERVED(Class, 1)                                                                                          \
    REMUXO_RESERVED(Class, 2)                                                                                          \
    REMUXO_RESERVED(Class, 3)                                                                                          \
    REMUXO_RESERVED(Class, 4)                                                                                          \
    REMUXO_RESERVED(Class, 5)                                                                                          \
    REMUXO_RESERVED(Class, 6)                                                                                          \
    REMUXO_RESERVED(Class, 7)                                                                                          \
    REMUXO_RESERVED(Class, 8)                                                                                          \
    REMUXO_RESERVED(Class, 9)                                                                                          \
    REMUXO_RESERVED(Class, 10)                                                                                         \
    REMUXO_RESERVED(Class, 11)                                                                                         \
    REMUXO_RESERVED(Class, 12)                                                                                         \
    REMUXO_RESERVED(Class, 13)                                                                                         \
    REMUXO_RESERVED(Class, 14)                                                                                         \
    REMUXO_RESERVED(Class, 15)                                                                                         \
    REMUXO_RESERVED(Class, 16)                                                                                         \
    REMUXO_RESERVED(Class, 17)                                                                                         \
    REMUXO_RESERVED(Class, 18)                                                                                         \
    REMUXO_RESERVED(Class, 19)                                                                                         \
    REMUXO_RESERVED(Class, 20)

// An interface's copy is a new component: the root gives it a reference of its own.
#define REMUXO_COPYABLE(Class)                                                                                         \
    Class::Class(const Class& other) : Component::IUnknown(other) {}                                                   \
    Class& Class::operator=(const Class& other)                                                                        \
    {                                                                                                                  \
        Component::IUnknown::operator=(other);                                                                         \
        return *this;                                                                                                  \
    }                                                                                                                  \
    Class::~Class() = default;

// The copy operations pass on the Component::IUnknown base alone. A data member added to an
// interface would not be copied by them, so it would need its own place in the macro.
REMUXO_COPYABLE(IFileToFile)
bool IFileToFile::open(const char*, IndexCallback)
{
    return NotProvided();
}
// The two overloads fail independently, so an implementation may provide just one. Overriding one
// hides the other's name in the derived class, though the other can still be called through the
// interface.
bool IFileToFile::open(const char*, const char*)
{
    return NotProvided();
}
// The callback is dropped unused: a caller learns of this failure from the return value, not
// through the exception callback.
bool IFileToFile::startTransform(ExceptionProc)
{
    return NotProvided();
}
// The parameter has no name because it is not written: the caller's percent keeps its old value,
// so it means nothing after a false.
bool IFileToFile::getProcess(unsigned int&)
{
    return NotProvided();
}
// CFileToFile's own close also returns false when no handle is open, but sets no code there, so
// false alone does not tell the two cases apart.
bool IFileToFile::close()
{
    return NotProvided();
}
// Fails for every name, known or not, without looking at it.
bool IFileToFile::setParam(const char*, int64_t)
{
    return NotProvided();
}
// Neither the data pointer nor the description is touched, so a backup the caller already holds in
// them survives the call.
bool IFileToFile::getbackup(TSharedPtr<IRemuxoData>&, DescriptionMap&)
{
    return NotProvided();
}
bool IFileToFile::setExtInfo(const char*, const void*, unsigned int)
{
    return NotProvided();
}
bool IFileToFile::getParam(const char*, int64_t&)
{
    return NotProvided();
}
// With the two lines that follow, this gives rev_func1 to rev_func22. The numbers have to agree
// with the class declaration: a body for an undeclared method does not compile.
REMUXO_RESERVED_20(IFileToFile)
REMUXO_RESERVED(IFileToFile, 21)
REMUXO_RESERVED(IFileToFile, 22)

REMUXO_COPYABLE(IStreamToFile)
bool IStreamToFile::open(IndexCallback)
{
    return NotProvided();
}
// The name is not looked at, so a null one fails with the same code as a valid one.
bool IStreamToFile::open(const char*)
{
    return NotProvided();
}
// No byte is read or kept, so the caller's buffer is free for reuse as soon as this returns.
bool IStreamToFile::put(const void*, unsigned int)
{
    return NotProvided();
}
bool IStreamToFile::close()
{
    return NotProvided();
}
bool IStreamToFile::setParam(const char*, int64_t)
{
    return NotProvided();
}
// As in the file-to-file interface, both outputs stay as the caller passed them.
bool IStreamToFile::getbackup(TSharedPtr<IRemuxoData>&, DescriptionMap&)
{
    return NotProvided();
}
bool IStreamToFile::setExtInfo(const char*, const void*, unsigned int)
{
    return NotProvided();
}
bool IStreamToFile::getParam(const char*, int64_t&)
{
    return NotProvided();
}
// The callback is not kept. The stream-to-file interface takes it through a call of its own,
// whereas the file-to-file one receives it with startTransform.
bool IStreamToFile::setExceptionProc(ExceptionProc)
{
    return NotProvided();
}
// This interface also goes on to 22, with the two extra numbers added below.
REMUXO_RESERVED_20(IStreamToFile)
REMUXO_RESERVED(IStreamToFile, 21)
REMUXO_RESERVED(IStreamToFile, 22)

REMUXO_COPYABLE(IStreamToStream)
bool IStreamToStream::put(Memory::CPacket&)
{
    return NotProvided();
}
// The raw-memory form fails apart from the packet form above; neither forwards to the other, so an
// implementation that wants both has to override both.
bool IStreamToStream::put(const void*, unsigned int)
{
    return NotProvided();
}
// The pointer is not reset: an object from an earlier call stays in it, so the return value has to
// be checked before the data is used.
bool IStreamToStream::get(TSharedPtr<IRemuxoData>&)
{
    return NotProvided();
}
bool IStreamToStream::setParam(const char*, int64_t)
{
    return NotProvided();
}
bool IStreamToStream::setExtInfo(const char*, const void*, unsigned int)
{
    return NotProvided();
}
bool IStreamToStream::putOneFrame(const void*, unsigned int)
{
    return NotProvided();
}
bool IStreamToStream::getOneFrame(TSharedPtr<IRemuxoData>&, DescriptionMap&)
{
    return NotProvided();
}
bool IStreamToStream::getParam(const char*, int64_t&)
{
    return NotProvided();
}
// The length is passed by reference but not written, so after a failure it still holds the
// caller's number and does not tell a needed size.
bool IStreamToStream::getExtInfo(const char*, void*, unsigned int&)
{
    return NotProvided();
}
bool IStreamToStream::open(PacketCallback)
{
    return NotProvided();
}
// Neither the callback nor the user pointer is stored, so nothing here holds on to the caller's
// object.
bool IStreamToStream::setInfoProcCallback(StreamInfoCallback, void*)
{
    return NotProvided();
}
// This interface ends at rev_func20; it has no 21 and 22 as the other two do.
REMUXO_RESERVED_20(IStreamToStream)

} // namespace Korvel::Remuxo
