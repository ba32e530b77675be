// Star recorder files, parsed through the Star stream analyzer. Their units carry frames of other formats (Hik
// private blocks, Hik PS packs, KVAV frames, Liyuan N264 pictures); a video frame read back by index is the unit's
// entry as stored, repaired by the analyzer of the format it carries.
#pragma once

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"

#include <memory>

namespace Korvel::Sievra {

class CHikPrivateStream;
class CKVAVStream;

class CStarFile : public CFileParseBase {
public:
    CStarFile();
    ~CStarFile() override;

    /// Indexes every frame the analyzer hands on in the indexing pass, with an all-zero extension record.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override;
    /// As the base class, then the carried format's own repair: Hik PS and Liyuan pictures come back as an
    /// elementary stream behind the stored entry, Hik private and KVAV pictures with the payload found again in
    /// their headers. 0, or the base read's failure.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override;

private:
    std::unique_ptr<CKVAVStream> m_kvav;
    std::unique_ptr<CHikPrivateStream> m_hikPrivate;
    /// The stored entry followed by the elementary stream taken from it; valid until the next request.
    CLinearBuffer m_work;
};

} // namespace Korvel::Sievra
