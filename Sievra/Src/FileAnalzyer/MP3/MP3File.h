// MP3 files (MPEG-1, MPEG-2 and MPEG-2.5 audio, layers 1 to 3) walked frame by frame from the first header after
// any ID3v2 tag, each frame recorded in the index; frames are later read back by index or in order.
#pragma once

#include "FileAnalzyer/IndexedAudioFile.h"

namespace Korvel::Sievra {

class CMP3File : public CIndexedAudioFile {
public:
    /// 0; 6 for no file, 9 when no audio is found, 11 when the file cannot be opened again for reading frames,
    /// 13 when memory runs out.
    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;

private:
    uint32_t SkipId3v2();
    uint32_t WalkFrames();

    uint32_t m_bitRate = 0;
    uint32_t m_samplesPerFrame = 0;
};

} // namespace Korvel::Sievra
