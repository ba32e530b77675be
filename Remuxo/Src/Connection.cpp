#include "Connection.h"

#include "Transmux.h"

#include <algorithm>
#include <initializer_list>

namespace Korvel::Remuxo {
namespace {

bool In(int32_t type, std::initializer_list<int32_t> types)
{
    return std::ranges::find(types, type) != types.end();
}

constexpr std::initializer_list<int32_t> kTsFamily = {0, 24, 26};
constexpr std::initializer_list<int32_t> kPsFamily = {1, 4, 5, 21, 23};
constexpr std::initializer_list<int32_t> kMp4Family = {3, 10, 17, 18, 19};

Connection Stream(int32_t type)
{
    if (In(type, {0, 24, 26, 28, 1, 4, 5, 21, 22, 23, 8, 9, 12, 32, 34, 14}))
        return {Connect::ContextCallbacks, kOpenContextCallbacks};
    if (type == 2)
        return {Connect::RtpData};
    // The file forms of the native format write a file that no data callback can hold; native frames still pass.
    if (In(type, {11, 31, 33}))
        return {.how = Connect::Buffer, .nativeOnly = true};
    if (type == RX_TYPE_RAW)
        return {Connect::Buffer};
    // Files that need the positioned callback, and the packaging component's targets.
    return {Connect::Nowhere};
}

Connection Proc(int32_t type)
{
    if (In(type, kTsFamily) || In(type, kPsFamily))
        return {Connect::ContextPositioned, kOpenContextPositioned, false, kOutputFile};
    if (In(type, kMp4Family))
        return {Connect::Callback, 0, true, kOutputFile};
    if (In(type, {6, 7, 11, 13, 20, 31, 33}))
        return {Connect::Callback, 0, false, kOutputFile};
    if (type == 9)
        return {Connect::Callback, 0, false, kOutputCallback};
    if (In(type, {12, 32, 34}))
        return {Connect::ContextPositioned, kOpenContextPositioned, false, kOutputCallback};
    if (type == RX_TYPE_RAW)
        return {Connect::Buffer};
    // RTP output goes to a data callback, which this open has not; the others have no path to either callback.
    return {Connect::Nowhere};
}

Connection File(int32_t type, bool streamToFile)
{
    // Native frames passed through and the converter's output share one file, and so one position.
    if (In(type, {11, 31, 33, 12, 32, 34}))
        return {Connect::SharedFile, 0, false, kOutputFile};
    if (In(type, {0, 24, 26, 28}) || In(type, kPsFamily) || (streamToFile && type == 29))
        return {Connect::Path, kOpenPath, false, kOutputFile};
    if (In(type, kMp4Family))
        return {Connect::Path, 0, true, kOutputFile};
    if (In(type, {6, 7, 13, 20}))
        return {Connect::Path, 0, false, kOutputFile};
    if (type == RX_TYPE_RAW)
        return {Connect::BufferNewFile, 0, false, kOutputFile};
    // Stream forms and component targets that write no file of their own.
    return {Connect::Nowhere};
}

Connection StreamEx(int32_t type)
{
    if (In(type, kTsFamily) || In(type, kPsFamily))
        return {Connect::Callback, 1, false, kOutputFile};
    if (In(type, kMp4Family))
        return {Connect::Callback, 0, true, kOutputFile};
    if (In(type, {6, 7, 11, 13, 20, 29, 31, 33}))
        return {Connect::Callback, 0, false, kOutputFile};
    return {Connect::Buffer, 0, false, kOutputFile};
}

Connection FileEx(int32_t type)
{
    if (In(type, kMp4Family))
        return {Connect::Callback, 0, true, kOutputFile};
    if (In(type, {6, 7, 13, 20, 29, 30, 11, 31, 33}))
        return {Connect::Callback, 0, false, kOutputFile};
    if (In(type, kPsFamily) || In(type, kTsFamily))
        return {Connect::Callback, 1, false, kOutputFile};
    // The stream forms of the native format: native frames pass through to the positioned callback.
    if (In(type, {12, 32, 34}))
        return {.how = Connect::Buffer, .outputMode = kOutputFile, .nativeOnly = true};
    // Stream forms that this open connects to no callback, and the packaging component's targets.
    return {Connect::Nowhere};
}

Connection FileToFile(int32_t type)
{
    if (In(type, {11, 31, 33}))
        return {Connect::SharedFile, 0, false, kOutputFile};
    if (In(type, kMp4Family))
        return {Connect::Path, 0, true, kOutputFile};
    if (In(type, {6, 7, 8, 13, 20, 29, 30}))
        return {Connect::Path, 0, false, kOutputFile};
    if (In(type, kPsFamily) || In(type, kTsFamily))
        return {Connect::Path, kOpenPath, false, kOutputFile};
    return {Connect::BufferNewFile, 0, false, kOutputFile};
}

} // namespace

Connection ConnectionFor(OpenKind kind, int32_t targetType)
{
    switch (kind) {
    case OpenKind::Stream: return Stream(targetType);
    case OpenKind::Proc: return Proc(targetType);
    case OpenKind::File: return File(targetType, false);
    case OpenKind::StreamToFile: return File(targetType, true);
    case OpenKind::StreamEx: return StreamEx(targetType);
    case OpenKind::FileEx: return FileEx(targetType);
    case OpenKind::FileToFile: return FileToFile(targetType);
    }
    return {};
}

bool OpensTargetFile(OpenKind kind)
{
    return kind == OpenKind::File || kind == OpenKind::StreamToFile || kind == OpenKind::FileToFile;
}

} // namespace Korvel::Remuxo
