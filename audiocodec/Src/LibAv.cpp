#include "LibAv.h"

#include "Diagnostics.h"
#include "platform/Module.h"

#include <optional>

namespace Korvel::AudioCodec {
namespace {

#define KORVEL_STRING(x) #x
#define KORVEL_SONAME(name, major) "lib" name ".so." KORVEL_STRING(major)

// The libraries of the major versions built against, whose interfaces the declarations above describe.
constexpr const char* kAvCodecName = KORVEL_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvUtilName = KORVEL_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);

template <typename Function>
bool Resolve(Platform::LibraryHandle library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(Platform::GetLibraryProc(library, name));
    if (!function)
        Report("[libav] [error]: %s has no %s\n", library ? "the library" : "no library", name);
    return function != nullptr;
}

std::optional<LibAvFunctions> Load()
{
    // Loaded once for the life of the process; neither handle is ever freed.
    Platform::LibraryHandle avutil = Platform::LoadLibraryFile(kAvUtilName);
    Platform::LibraryHandle avcodec = avutil ? Platform::LoadLibraryFile(kAvCodecName) : nullptr;
    if (!avcodec) {
        Report("[libav] [error]: cannot load %s\n", avutil ? kAvCodecName : kAvUtilName);
        return std::nullopt;
    }
    LibAvFunctions f{};
    bool ok = true;
#define KORVEL_RESOLVE(library, name) ok = Resolve(library, #name, f.name) && ok
    KORVEL_RESOLVE(avcodec, avcodec_find_encoder);
    KORVEL_RESOLVE(avcodec, avcodec_find_encoder_by_name);
    KORVEL_RESOLVE(avcodec, avcodec_find_decoder);
    KORVEL_RESOLVE(avcodec, avcodec_alloc_context3);
    KORVEL_RESOLVE(avcodec, avcodec_free_context);
    KORVEL_RESOLVE(avcodec, avcodec_open2);
    KORVEL_RESOLVE(avcodec, avcodec_flush_buffers);
    KORVEL_RESOLVE(avcodec, avcodec_send_frame);
    KORVEL_RESOLVE(avcodec, avcodec_receive_packet);
    KORVEL_RESOLVE(avcodec, avcodec_send_packet);
    KORVEL_RESOLVE(avcodec, avcodec_receive_frame);
    KORVEL_RESOLVE(avcodec, av_packet_alloc);
    KORVEL_RESOLVE(avcodec, av_packet_free);
    KORVEL_RESOLVE(avcodec, av_packet_unref);
    KORVEL_RESOLVE(avutil, av_frame_alloc);
    KORVEL_RESOLVE(avutil, av_frame_free);
    KORVEL_RESOLVE(avutil, av_frame_get_buffer);
    KORVEL_RESOLVE(avutil, av_frame_make_writable);
    KORVEL_RESOLVE(avutil, av_frame_unref);
    KORVEL_RESOLVE(avutil, av_channel_layout_copy);
    KORVEL_RESOLVE(avutil, av_channel_layout_default);
    KORVEL_RESOLVE(avutil, av_channel_layout_from_string);
    KORVEL_RESOLVE(avutil, av_opt_set_int);
#undef KORVEL_RESOLVE
    return ok ? std::optional(f) : std::nullopt;
}

} // namespace

const LibAvFunctions* LibAv()
{
    static const std::optional<LibAvFunctions> functions = Load();
    return functions ? &*functions : nullptr;
}

CodecContext AllocContext(const AVCodec* codec)
{
    CodecContext context(codec != nullptr ? LibAv()->avcodec_alloc_context3(codec) : nullptr);
    // The offset is added to the level of each line the context logs: warnings and notes such as the AAC
    // encoder's closing "Qavg" fall below the default level, errors stay at it.
    if (context)
        context->log_level_offset = AV_LOG_INFO - AV_LOG_ERROR;
    return context;
}

} // namespace Korvel::AudioCodec
