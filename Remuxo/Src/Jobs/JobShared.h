// What the three jobs share: the type-name tables, parameter forwarding, the key hand-over, the output and exception
// bridges and the backup record.
#pragma once

#include "Remuxo/RemuxoComponent.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Korvel::Remuxo {

enum class JobKind { FileToFile, StreamToFile, StreamToStream };

/// The parsing library's stream type for a source name; 0 (detect) when the job does not know the name.
uint32_t SourceTypeByName(JobKind job, const std::string& name);
/// The target type for a target name; -1 when the job does not know the name.
int32_t TargetTypeByName(JobKind job, const std::string& name);

/// The value under which a caller's "Set_Audio_Encode" reaches the converters.
int64_t TranslateAudioEncode(int64_t given);
/// Parameters that a job does not handle itself; the manager's result (0 success).
int32_t SetFacadeParam(int64_t handle, const char* type, int64_t value);

enum class KeyLength { AesNeedsBytes, Any };
/// Hands a key, or any other extension value, to the conversion.
void HandOverExtInfo(int64_t handle, const char* type, const void* data, uint32_t length, KeyLength rule);

/// Whether a put's length can reach the conversion, which takes at most 2^31 - 1 bytes a call; a longer one would
/// be dropped unread.
inline bool FitsInput(unsigned int length)
{
    return length <= uint32_t(INT32_MAX);
}

/// The positioned output of a conversion, given to the job's index callback.
void IndexBridge(const IndexCallback& callback, const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin);

/// The backup record of the conversion; false when it has none.
bool GetJobBackup(int64_t handle, CRemuxoDataImpl& dataObject, TSharedPtr<IRemuxoData>& data,
                  DescriptionMap& description);

/// The description map of a file job: the worker stores into it while the caller reads.
class GuardedMap {
public:
    void Store(const std::string& key, int64_t value)
    {
        std::lock_guard lock(m_mutex);
        m_values[key] = value;
    }
    /// A missing key reads 0 and is added.
    int64_t Read(const std::string& key)
    {
        std::lock_guard lock(m_mutex);
        return m_values[key];
    }

private:
    std::mutex m_mutex;
    DescriptionMap m_values;
};

Component::CVersion RemuxoComponentVersion();

} // namespace Korvel::Remuxo
