#include "StreamTypeName.h"

#include "Sievra/SievraTypes.h"

#include <map>
#include <string>

namespace Korvel::Sievra {

namespace {

struct NamedType {
    const char* name;
    uint32_t type;
};

constexpr NamedType kNames[] = {
    {"KVPT", QZ_STREAM_KVPT},       {"NEW", QZ_STREAM_NEW},         {"HB", QZ_STREAM_HB},
    {"AUDIO", QZ_STREAM_AUDIO},     {"PSSTD", QZ_STREAM_PS},        {"PS", QZ_STREAM_PS},
    {"KVSTD", QZ_STREAM_KVAV},      {"KVAV", QZ_STREAM_KVAV},       {"ASF", QZ_STREAM_ASF},
    {"WMV", QZ_STREAM_ASF},         {"RAW", QZ_STREAM_RAW},         {"TSSTD", QZ_STREAM_TS},
    {"TS", QZ_STREAM_TS},           {"SVC", QZ_STREAM_SVC},         {"AVI", QZ_STREAM_AVI},
    {"3GP", QZ_STREAM_MP4},         {"MOV", QZ_STREAM_MP4},         {"MP4", QZ_STREAM_MP4},
    {"CGI", QZ_STREAM_CGI},         {"WAV", QZ_STREAM_WAV},         {"FLV", QZ_STREAM_FLV},
    {"MKV", QZ_STREAM_MKV},         {"RTP", QZ_STREAM_RTP},         {"MPEG4", QZ_STREAM_MPEG4},
    {"H263", QZ_STREAM_H264},       {"H264", QZ_STREAM_H264},       {"AVC", QZ_STREAM_H264},
    {"H265", QZ_STREAM_H265},       {"HEVC", QZ_STREAM_H265},       {"MPEG2", QZ_STREAM_MPEG2},
    {"SVAC", QZ_STREAM_SVAC},       {"VOB", QZ_STREAM_VOB},         {"RM", QZ_STREAM_RM},
    {"RMVB", QZ_STREAM_RM},         {"KVPS", QZ_STREAM_KVPS},       {"HENGYI", QZ_STREAM_HENGYI},
    {"HUANGHE", QZ_STREAM_HUANGHE}, {"LANGCHI", QZ_STREAM_LANGCHI}, {"TDWY", QZ_STREAM_TDWY},
    {"DALI", QZ_STREAM_DALI},       {"LVFF", QZ_STREAM_LVFF},       {"H3C", QZ_STREAM_H3C},
    {"FENGDA", QZ_STREAM_FENGDA},   {"MDVRX", QZ_STREAM_MDVRX},     {"PU8000", QZ_STREAM_PU8000},
    {"DVR", QZ_STREAM_DVR},         {"IFV", QZ_STREAM_IFV},         {"264DV", QZ_STREAM_264DV},
    {"ZWSJ", QZ_STREAM_ZWSJ},       {"SANLI", QZ_STREAM_SANLI},     {"HIKPRIV", QZ_STREAM_HIKPRIV},
    {"HIKPS", QZ_STREAM_HIKPS},     {"STAR", QZ_STREAM_STAR},       {"LIYUAN", QZ_STREAM_LIYUAN},
    {"KAER", QZ_STREAM_KAER},
};
static_assert(std::size(kNames) == 55);

} // namespace

uint32_t GetStreamTypeByName(std::string_view name)
{
    if (name == "UNKNOWN")
        return QZ_STREAM_UNKNOWN;
    // Built once, on first use, by whichever thread comes first; never changed after.
    static const std::map<std::string, uint32_t, std::less<>> names = [] {
        std::map<std::string, uint32_t, std::less<>> map;
        for (const NamedType& entry : kNames)
            map.emplace(entry.name, entry.type);
        return map;
    }();
    const auto found = names.find(name);
    return found == names.end() ? QZ_STREAM_UNKNOWN : found->second;
}

} // namespace Korvel::Sievra
