// What every adapter over a sub-library's table has alike: it owns the sub-library's handle, makes it in Init and
// releases it when the adapter goes, and answers the version from the table.
#pragma once

#include "Adapter.h"
#include "Diagnostics.h"
#include "audiocodec/Sublib.h"

#include <type_traits>

namespace Korvel::AudioCodec {

template <typename Table, typename Base>
class SublibAdapter : public Base {
public:
    using Handle = typename Table::HandleType;

    SublibAdapter(const Table& table, const char* tag) : m_table(table), m_tag(tag) {}
    ~SublibAdapter() override
    {
        if (m_handle == nullptr)
            return;
        // Some sub-libraries release through the handle's address and clear it, others take the handle itself.
        if constexpr (std::is_invocable_v<std::remove_pointer_t<decltype(Table::destroy)>, Handle**>)
            m_table.destroy(&m_handle);
        else
            m_table.destroy(m_handle);
    }
    SublibAdapter(const SublibAdapter&) = delete;
    SublibAdapter& operator=(const SublibAdapter&) = delete;

    int32_t Init() override
    {
        if (m_table.create(&m_handle) == kSublibOk)
            return 0;
        ReportError(m_tag, "It is failed to init!!!\n");
        return 1;
    }

    const char* Version() const override { return m_table.version(); }

protected:
    /// A process result as the wrapper answers it: 0, or the sub-library's code after naming the fault.
    int32_t ProcessResult(int32_t result, int32_t nullArgument = kSublibNullArgument) const
    {
        if (result == kSublibOk)
            return 0;
        ReportError(m_tag, result == nullArgument ? "The Audio_Handle is NULL!!!\n" : "The inLen is error!!!\n");
        return result;
    }

    const Table& m_table;
    const char* m_tag;
    Handle* m_handle = nullptr;
};

} // namespace Korvel::AudioCodec
