// The H.264 member of the elementary-stream parsers: picture kind from the first slice, size and rate from the
// sequence parameter set, frame boundaries from slice headers. Input is in byte-stream form, each unit after its
// start code.
#pragma once

#include "ESParser.h"

namespace Korvel::Sievra {

/// What a sequence parameter set says of the pictures.
struct H264SpsInfo {
    uint32_t width = 0; ///< Cropped.
    uint32_t height = 0;
    uint32_t frameRate = 0; ///< 0 without timing information.
    /// 1 when pictures may be fields (frame_mbs_only_flag 0). GetPicSize() stores frame_mbs_only_flag itself.
    uint32_t interlace = 0;
    uint32_t codedHeight = 0;
    uint32_t codedWidth = 0;
};

/// What a slice header says.
struct H264SliceInfo {
    int32_t frameType = kPictureUndetermined; ///< PictureKind
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
    uint32_t frameNum = 0;
    uint32_t pictureStructure = 0; ///< 1 top field, 2 bottom field, 3 frame
    bool idr = false;
    bool referenced = false; ///< nal_ref_idc not 0
    bool pocKnown = false;   ///< pic_order_cnt_lsb was read: pic_order_cnt_type 0
    uint32_t pocLsb = 0;
};

enum H264NalType : uint8_t {
    kNalSlice = 1,
    kNalIdrSlice = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalDelimiter = 9,
    kNalSubsetSps = 15,
    kNalSliceExtension = 20,
};

class CH264ESParser : public CESParser {
public:
    int32_t Parse(const uint8_t* data, uint32_t length, FrameInfo* frame) override;
    int32_t GetFrameType(const uint8_t* data, uint32_t length) override;
    uint32_t GetEncodeType() override { return kEncodeH264B; }
    bool IsFrameStart(const uint8_t* data, uint32_t length) override;
    bool IsNewFrame(const uint8_t* data, uint32_t length) override;
    /// The one-byte NAL header: forbidden bit clear, and nal_ref_idc zero or not as the unit type demands.
    bool IsValidNalHeader(const uint8_t* header, uint32_t length) override;
    bool IsSvcExtension() override { return m_svcExtension; }
    /// From the picture order count of the last picture's first slice, counted from the last IDR picture. A
    /// reader shows a stream that declares reordering as many frames after its decoding times as it declares, so
    /// that no picture is shown before it is decoded; so do these times.
    double PresentationTime(double decodeTime, double frameStep) override;
    /// Two ticks of the last sequence parameter set's timing information.
    double FrameDuration() override { return m_frameDuration; }
    /// Takes the first slice of the next picture in decoding order into the order count; Parse() does it itself.
    /// A slice whose header could not be read is an empty one.
    void CountOrder(const H264SliceInfo& slice);
    void ForgetOrder() { m_order = PictureOrder{}; }

    /// One unit of the walk of Parse(); `nal` points at its start code. -1 for null data.
    virtual int32_t ProcessNal(const uint8_t* nal, uint32_t length, uint8_t type, PictureInfo* out);
    /// Reads the sequence parameter set whose unit (start code first) is `nal`. 0, or -1 when it breaks the
    /// standard's ranges or is cut short.
    virtual int32_t ParseSPS(const uint8_t* nal, uint32_t length, H264SpsInfo* out);
    /// Reads a slice header with the frame_num width and field coding of the last sequence parameter set.
    virtual int32_t ParseSliceHeader(const uint8_t* nal, uint32_t length, H264SliceInfo* out);
    /// 3 frame, 1 top field, 2 bottom field, 0 without a slice.
    virtual int32_t GetPicStruct(const uint8_t* data, uint32_t length);
    /// The picture size of the first sequence parameter set in the data, without its timing.
    virtual bool GetPicSize(const uint8_t* data, uint32_t length, H264SpsInfo* out);

    uint32_t Log2MaxFrameNumMinus4() const { return m_log2MaxFrameNumMinus4; }
    bool FrameMbsOnly() const { return m_frameMbsOnly != 0; }

private:
    /// Reads a sequence parameter set up to its cropping; with `timing`, also its timing information.
    int32_t ReadSps(const uint8_t* nal, uint32_t length, bool timing, H264SpsInfo* out);
    bool BoundaryTest(const uint8_t* data, uint32_t length, bool newFrameTest);

    PictureInfo m_lastKey;
    uint32_t m_frameMbsOnly = 1;
    uint32_t m_log2MaxFrameNumMinus4 = 0;
    PictureInfo m_lastSps{.subType = 0};
    uint32_t m_lastFrameNum = UINT32_MAX;
    uint32_t m_pocType = 0;
    uint32_t m_log2MaxPocLsb = 4;
    bool m_separateColourPlanes = false;
    uint32_t m_reorderDepth = 0; ///< max_num_reorder_frames of the last sequence parameter set
    double m_frameDuration = 0;  ///< ms, of the last sequence parameter set; 0 without timing information

    /// The display order of the pictures parsed since the last IDR picture.
    struct PictureOrder {
        bool known = false;    ///< The last picture's order count was read.
        bool counting = false; ///< An IDR picture was seen.
        int64_t poc = 0;       ///< Of the last picture.
        int64_t previousMsb = 0;
        uint32_t previousLsb = 0;
        int64_t step = 2;     ///< Order count from one frame to the next.
        uint64_t decoded = 0; ///< Pictures since the IDR picture, the last one included.
    };
    PictureOrder m_order;
    bool m_svcExtension = false;
    bool m_stop = false;
};

} // namespace Korvel::Sievra
