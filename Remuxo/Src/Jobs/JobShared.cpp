/*
 * Translates between the component interfaces' names and values and the manager's numbers and
 * records. A job looks up its source and target types by name, then sends its parameters and
 * extension values through here to the manager. Output returns the other way: placed pieces go to
 * the index callback, and a backup record becomes a data object with a description. The functions
 * keep no state of their own; the tables are constant, and what belongs to a conversion is reached
 * through the handle the job passes in.
 */
#include "JobShared.h"

#include "TransmuxManager.h"
#include "Wrapton/WraptonTypes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Korvel::Remuxo {
namespace {

/// One name in lower case; its upper-case form matches too, a mixed one does not.
bool NameMatches(const std::string& given, const char* lower)
{
    // The lower-case form is tried first, so a match on it needs no second string.
    if (given == lower)
        return true;
    std::string upper(lower);
    // The parameter is an unsigned char because std::toupper is undefined for negative values
    // other than EOF, which a plain char can hold. Digits stay as they are: "raw264" becomes
    // "RAW264".
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return given == upper;
}

// Zero could not mark a missing target, since it is the type of "ts".
constexpr int32_t kNone = -1;

// A source has one type number for all jobs; the flags only say which jobs accept the name.
struct SourceName {
    const char* name;
    uint32_t type;
    bool fileToFile, streamToFile, streamToStream;
};

// Several names may share a type: "kav", "qbav" and "zrav" all give 8, the last two for
// stream-to-stream only. No row may use type 0, which the lookup returns for an unknown name.
constexpr SourceName kSourceNames[] = {
    {"ts", 12, true, true, true},       {"rtp", 20, true, true, true},      {"ps", 7, true, true, true},
    {"kav", 8, true, true, true},       {"qbav", 8, false, false, true},    {"zrav", 8, false, false, true},
    {"avi", 14, true, true, true},      {"raw264", 22, true, true, true},   {"raw265", 23, true, true, true},
    {"rawmpeg4", 21, true, true, true}, {"rawmpeg2", 25, true, true, true}, {"hb", 5, true, true, true},
    {"raw", 11, true, true, true},      {"cgi", 16, true, true, true},      {"wav", 17, true, true, true},
    {"flv", 18, true, true, true},      {"hikps", 145, true, true, true},   {"liyuan", 147, true, true, true},
    {"zwsj", 142, true, true, true},    {"star", 146, true, true, true},    {"dongyang", 153, false, true, true},
    {"kvpt", 3, true, true, true},      {"new", 4, true, true, true},
};

// Unlike a source, a target has a number for each job, because the same name can mean different
// types: "asf" is 7 when writing a file and 8 for a stream.
struct TargetName {
    const char* name;
    int32_t fileToFile, streamToFile, streamToStream;
};

// Row order does not matter, as whole names are compared: "mp464" cannot be taken for "mp4".
constexpr TargetName kTargetNames[] = {
    {"asf", 7, 7, 8},
    {"flv", 6, 6, 9},
    {"mp464", 18, 18, kNone},
    {"mov64", 19, 19, kNone},
    {"mp4noseek", 10, 10, kNone},
    {"mp4", 3, 3, kNone},
    {"mov", 17, 17, kNone},
    {"avi", 13, 13, kNone},
    {"kav", 11, 11, 12},
    {"qbav", 31, 31, 32},
    {"zrav", 33, 33, 34},
    {"wav", 20, 20, kNone},
    {"kvps", 21, 21, 22},
    {"ps", 1, 1, 1},
    {"vindops", 5, 5, 5},
    {"qxps", kNone, kNone, 4},
    {"ts", 0, 0, 0},
    {"ostrats", 26, 26, 26},
    {"raw", 25, 25, 25},
    {"aac", 29, 29, kNone},
    {"mp3", 30, kNone, kNone},
    {"rtp", kNone, kNone, 2},
    {"tamorps", kNone, kNone, 23},
    {"tamorts", kNone, kNone, 24},
    {"kvts", kNone, kNone, 28},
    {"ts_new", kNone, kNone, 15},
    {"ps_new", kNone, kNone, 16},
    {"kav_packet", kNone, kNone, 27},
};

struct AudioEncode {
    int64_t given, passed;
};
// 1 to 3 pass unchanged and the rest are renumbered, such as 21 to 7.
constexpr AudioEncode kAudioEncodes[] = {{1, 1},   {2, 2},   {3, 3},   {21, 7},  {27, 13}, {28, 14},
                                         {30, 16}, {31, 22}, {33, 26}, {38, 31}, {39, 32}, {40, 33}};

struct KeyHandOver {
    const char* key;
    uint32_t keyType;
};
// Only the type number goes on to the manager, not the name, so the five names with 13 are the
// same to it.
constexpr KeyHandOver kDecryptKeys[] = {
    {"encryptkey_aes", 1},
    {"encryptkey_aes_decrypt", 1},
    {"encryptkey_aes256_decrypt", 8},
    {"encryptkey_aes256_gdpr2_decrypt", 13},
    {"encryptkey_gm_sm1_ofb_decrypt", 13},
    {"encryptkey_gm_sm1_ecb_decrypt", 13},
    {"encryptkey_gm_sm4_ecb_decrypt", 13},
    {"encryptkey_gm_sm4_ofb_decrypt", 13},
};

} // namespace

uint32_t SourceTypeByName(JobKind job, const std::string& name)
{
    for (const SourceName& entry : kSourceNames) {
        // The last arm takes every kind but the first two, so a new JobKind would silently use the
        // stream-to-stream column.
        const bool known = job == JobKind::FileToFile     ? entry.fileToFile
                           : job == JobKind::StreamToFile ? entry.streamToFile
                                                          : entry.streamToStream;
        if (known && NameMatches(name, entry.name))
            return entry.type;
    }
    // "dongyang" ends here for a file-to-file job, though it gives 153 for the other two. The
    // CFileToFile constructor stores the 0 without failing.
    return 0;
}

int32_t TargetTypeByName(JobKind job, const std::string& name)
{
    for (const TargetName& entry : kTargetNames) {
        const int32_t type = job == JobKind::FileToFile     ? entry.fileToFile
                             : job == JobKind::StreamToFile ? entry.streamToFile
                                                            : entry.streamToStream;
        // A name that exists but not for this job is passed over like an unknown one: "mp4" gives
        // 3 for a file target and -1 for stream-to-stream.
        if (type != kNone && NameMatches(name, entry.name))
            return type;
    }
    return kNone;
}

int64_t TranslateAudioEncode(int64_t given)
{
    for (const AudioEncode& entry : kAudioEncodes)
        if (entry.given == given)
            return entry.passed;
    // An unlisted value such as 4 becomes 0, which SetFacadeParam still hands to the manager.
    return 0;
}

// The name must not be null, since strcmp reads it; CFileToFile::setParam checks that first. The
// result is the manager's own.
int32_t SetFacadeParam(int64_t handle, const char* type, int64_t value)
{
    CTransmuxManager& manager = CTransmuxManager::instance();
    if (std::strcmp(type, "Set_Audio_Encode") == 0)
        return manager.SetParam(handle, type, TranslateAudioEncode(value));
    // For this name and the next only the name changes; the value goes through as given.
    if (std::strcmp(type, "set_kav_extern_time_base_time") == 0)
        return manager.SetParam(handle, "package_kav_extern_time_base_time", value);
    if (std::strcmp(type, "set_kav_use_extern_time") == 0)
        return manager.SetParam(handle, "package_kav_use_extern_time", value);
    return manager.SetParam(handle, type, value);
}

// The manager's results are not passed back, so CFileToFile::setExtInfo returns true once its
// pointers are not null.
void HandOverExtInfo(int64_t handle, const char* type, const void* data, uint32_t length, KeyLength rule)
{
    CTransmuxManager& manager = CTransmuxManager::instance();
    for (const KeyHandOver& entry : kDecryptKeys) {
        if (std::strcmp(type, entry.key) != 0)
            continue;
        // The file-to-file job takes an empty AES key for an extension value like any other.
        if (entry.keyType == 13 || rule == KeyLength::Any || length > 0) {
            // Type 13 comes here even with length 0. Types 1 and 8 do so only under KeyLength::Any
            // or with at least one byte.
            manager.SetDecryptKey(handle, entry.keyType, static_cast<const uint8_t*>(data), length);
            return;
        }
        // Names are unique in the table, so the search can stop. "encryptkey_aes" with length 0
        // under AesNeedsBytes leaves here and goes to SetExtInfo.
        break;
    }
    manager.SetExtInfo(handle, type, data, length);
}

void IndexBridge(const IndexCallback& callback, const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin)
{
    // Without a callback the piece is dropped silently.
    if (!callback)
        return;
    DescriptionMap description{{"fileoffset", int64_t(offset)}, {"offsettype", int64_t(origin)}};
    CRemuxoDataImpl piece;
    // The cast only satisfies setBuffer's parameter type. The piece and the map end with this
    // call, so a callback must not keep references to them.
    piece.setBuffer(const_cast<uint8_t*>(data), length);
    callback(description, piece);
}

bool GetJobBackup(int64_t handle, CRemuxoDataImpl& dataObject, TSharedPtr<IRemuxoData>& data,
                  DescriptionMap& description)
{
    // Zeroed first, so a record that nobody fills has null data and counts as no backup. On that
    // path the caller's data and description stay unchanged.
    Wrapton::WTBackupInfo record{};
    const int32_t result = CTransmuxManager::instance().GetBackup(handle, &record);
    // The converters answer 0 whatever their writers answer on success (the length, or 0); a backup is there when
    // the record holds bytes.
    if (result != RX_OK || !record.data || int32_t(record.length) <= 0)
        return false;
    dataObject.setBuffer(const_cast<uint8_t*>(record.data), record.length);
    // The caller gets an object of its own, so the next backup's setBuffer on the job's object
    // does not alter the one handed out.
    data = std::make_shared<CRemuxoDataImpl>(dataObject);
    // Going through uint32_t keeps the position from turning negative: the bits 0xFFFFFFFF are
    // stored as 4294967295, while in the signed offset type below they would be -1.
    description["seekpos"] = int64_t(uint32_t(record.position));
    description["seektype"] = int64_t(int32_t(record.offsetType));
    return true;
}

Component::CVersion RemuxoComponentVersion()
{
    // __DATE__ is the day this source was compiled, so it moves on only when this unit is rebuilt.
    return Component::CVersion("Remuxo", 1, 3, 31, "54927", __DATE__);
}

} // namespace Korvel::Remuxo
