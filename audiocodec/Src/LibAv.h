// libavcodec and libavutil, for the codecs that run on them, and owning handles of their objects. The libraries are
// loaded when the first such codec is made: with their own dependencies they cost a process about 26 ms and 20 MiB,
// which a conversion that re-encodes no layer II or AAC sound need not pay. Nothing here touches libavcodec's
// process-wide settings, which belong to the host application.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <memory>

namespace Korvel::AudioCodec {

/// The functions of libavcodec and libavutil that the codecs call, under their own names.
struct LibAvFunctions {
    decltype(&::avcodec_find_encoder) avcodec_find_encoder;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers;
    decltype(&::avcodec_send_frame) avcodec_send_frame;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer;
    decltype(&::av_frame_make_writable) av_frame_make_writable;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_channel_layout_copy) av_channel_layout_copy;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
    decltype(&::av_channel_layout_from_string) av_channel_layout_from_string;
    decltype(&::av_opt_set_int) av_opt_set_int;
};

/// The functions, loaded on the first call; null, with a line on standard error, when a library or one of the
/// functions is missing. Safe to call from any thread.
const LibAvFunctions* LibAv();

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { LibAv()->avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { LibAv()->av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { LibAv()->av_packet_free(&packet); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

/// A context of `codec` (null when there is none) whose log lines below errors stay out of the host's log: a
/// library's codec has no business on the process's standard error, and the log settings are the host's.
CodecContext AllocContext(const AVCodec* codec);

} // namespace Korvel::AudioCodec
