// Wrapper formats whose joined payloads form a stream of another format: the payloads are fed to an analyzer of
// that format, and its frames are handed on from copies, since it frees its own on its next call.
#pragma once

#include "CompanyStream.h"

#include <functional>

namespace Korvel::Sievra {

class CInnerStream : public IFrameCallBack {
public:
    /// Receives each inner frame once its bytes are copied.
    using Receiver = std::function<void(FrameInfo* frame)>;

    explicit CInnerStream(Receiver receiver) : m_receiver(std::move(receiver)) {}
    ~CInnerStream() override { SafeDelete(m_analyzer); }
    CInnerStream(const CInnerStream&) = delete;
    CInnerStream& operator=(const CInnerStream&) = delete;

    /// Makes the inner analyzer one of `kind`, replacing one of another kind.
    template <typename Analyzer>
    void Use(uint32_t kind)
    {
        if (m_analyzer && m_kind == kind)
            return;
        SafeDelete(m_analyzer);
        m_input.Clear();
        m_analyzer = new (std::nothrow) Analyzer();
        m_kind = m_analyzer ? kind : 0;
    }
    bool HasAnalyzer() const { return m_analyzer != nullptr; }

    /// Appends a payload to the inner input and lets the inner analyzer parse it. `copies` receives the frames'
    /// bytes; the payload must stay valid until the next Feed() or Flush().
    void Feed(ByteView payload, CDataCopyList* copies);
    /// The end of the input: the inner analyzer hands on what it holds.
    void Flush(CDataCopyList* copies);

    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override;

private:
    Receiver m_receiver;
    IStreamAnalzyer* m_analyzer = nullptr;
    uint32_t m_kind = 0;
    CLogicData m_input;
    CDataCopyList* m_copies = nullptr;
};

} // namespace Korvel::Sievra
