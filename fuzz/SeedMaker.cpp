// Writes the seed corpora of the fuzz targets into DIRECTORY/<target>/: standard containers made by ffmpeg and
// native streams built field by field, each behind the choice bytes that make its target read it as what it is.
#include "Choices.h"

#include "audiocodec/AudioCodec.h"
#include "support/Clips.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"
#include "support/RecorderStreams.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>

using namespace Korvel;
using namespace Korvel::Testing;
using Korvel::Fuzzing::IndexOf;
using namespace Korvel::Sievra;

namespace {

std::filesystem::path g_root;

void Write(const std::string& target, const std::string& name, const Bytes& prefix, ByteView body)
{
    Bytes seed = prefix;
    Append(seed, body);
    std::filesystem::create_directories(g_root / target);
    WriteFile((g_root / target / name).string(), seed);
}

// Each maker runs on its own: a format that this ffmpeg cannot write costs only its seeds.
void Try(const char* what, const std::function<void()>& make)
{
    try {
        make();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fuzz-seeds: no %s seeds: %s\n", what, error.what());
    }
}

struct Source {
    const char* name;
    uint32_t type;
    std::function<Bytes()> make;
};

std::string AudioVideo(const std::string& audio, const std::string& format)
{
    return PatternInput(0.4) + ToneInput(0.4, 44100) + VideoOptions(VideoCodec::H264) + audio + " " + format;
}

constexpr uint8_t kSpreadOfTargets[] = {0, 1, 3, 9, 11, 12, 14, 15, 16, 21, 25, 27, 29, 30};

// Pushed streams into a spread of targets, with the frame callback, in blocks of up to 2 KiB; and the same
// bytes once more with the type left to detection. A type that no file class reads is left to the file
// source's detection only.
void PushSeeds(const Source& source, std::span<const uint8_t> targets = kSpreadOfTargets)
{
    const Bytes bytes = source.make();
    for (const uint8_t target : targets) {
        const uint8_t typeIndex = IndexOf(Fuzzing::kSourceTypes, source.type);
        Write("push_stream", std::string(source.name) + "-" + std::to_string(target),
              {typeIndex, target, 1, 0x34, 0xB2}, bytes);
    }
    Write("push_stream", std::string(source.name) + "-detected", {0, 0, 1, 0x00, 0xA0}, bytes);
    if (const uint8_t fileIndex = IndexOf(Fuzzing::kFileTypes, source.type))
        Write("file_source", source.name, {fileIndex, 0, 0xF4, 0x01, 0, 0, 0, 0}, bytes);
    Write("file_source", std::string(source.name) + "-detected", {0, 0, 0xE8, 0x03, 0, 0, 0x10, 0}, bytes);
}

void Word(Bytes& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// H.264 key and predicted frames with AAC frames between them, for a writer of each package type.
void WriterSeeds()
{
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    const Clip audio = AudioClip(Testing::AudioCodec::Aac, 0.4);
    Bytes frames;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        // kind 0: video with default times and size; sub-type index 0 key, 1 predicted; codec index 1 H.264.
        frames.insert(frames.end(), {0, uint8_t(video.frames[i].key ? 0 : 1), 1, 25, 0, 0});
        Word(frames, uint32_t(video.frames[i].data.size()));
        Append(frames, video.frames[i].data);
        if (i < audio.frames.size()) {
            // kind 1: audio; codec index 3 AAC at 44100 Hz (index 4), one channel.
            frames.insert(frames.end(), {1, 0, 3, 0, 4, 1});
            Word(frames, uint32_t(audio.frames[i].data.size()));
            Append(frames, audio.frames[i].data);
        }
    }
    for (const uint8_t package : {0, 2, 3, 4, 8, 9, 10, 11, 12, 16, 17, 25, 26, 27, 28}) {
        // Extended callback, video and audio present, no base timestamp; H.264 at 25 and AAC; default check.
        const Bytes header = {package, 0x0F, 1, 25, 3, 0};
        Write("writer_input", "h264-aac-" + std::to_string(package), header, frames);
    }
}

void Dword(Bytes& out, uint32_t value)
{
    Word(out, value);
    Word(out, value >> 16);
}

// The further choices of the writer target (options bit 6): a key, a grid on every frame and the writers'
// parameters with custom data, through the flat interface; and the stream packaging component in its three input
// forms (attribute map, map into a packet, record with a packet list).
void WriterChoiceSeeds()
{
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    const Clip audio = AudioClip(Testing::AudioCodec::Aac, 0.4);
    const Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
    // A 2 x 1 grid: left, top, right, bottom (16 bits each), the data offset (32 bits), 4 bytes not read.
    const Bytes gridEntries = Hex("0000 0000 b000 9000 00000000 00000000 b000 0000 6001 9000 10000000 00000000");

    // Flat: key type 0 and length index 0 (16 bytes); each frame with custom data (kind bit 7; 0x81 video,
    // 0x82 audio), the encrypted region at offset 0 over the whole payload, and the grid.
    Bytes flatFrames;
    auto flatFrame = [&](uint8_t kind, uint8_t subIndex, uint8_t codecIndex, uint8_t rateIndex, const Bytes& data) {
        flatFrames.insert(flatFrames.end(), {kind, subIndex, codecIndex, 25, rateIndex, 1});
        Word(flatFrames, uint32_t(data.size()));
        Append(flatFrames, data);
        flatFrames.insert(flatFrames.end(), {4, 'k', 'e', 'e', 'p'}); // custom data
        flatFrames.push_back(0);
        Word(flatFrames, uint32_t(data.size()));
        flatFrames.insert(flatFrames.end(), {2, 1});
        Append(flatFrames, gridEntries);
    };
    for (size_t i = 0; i < video.frames.size(); ++i) {
        flatFrame(0x81, video.frames[i].key ? 0 : 1, 1, 0, video.frames[i].data);
        if (i < audio.frames.size())
            flatFrame(0x82, 0, 3, 4, audio.frames[i].data);
    }
    for (const uint8_t package : {0, 3, 9, 10, 11, 27}) {
        Bytes choices = {package, 0x4F, 0x07, 0, 0};
        Append(choices, key);
        if (package == 9) {
            Word(choices, 1400);        // max packet length
            Word(choices, 100);         // sequence
            Dword(choices, 90000);      // timestamp
            Dword(choices, 0x11223344); // SSRC
            choices.push_back(4);       // 44100 Hz
            choices.insert(choices.end(), {96, 0, 97});
            Word(choices, 7);           // audio sequence
            Dword(choices, 0);          // audio timestamp
            Dword(choices, 0x55667788); // audio SSRC
            choices.insert(choices.end(), {4, 1, 2, 3, 4, 3, 'c', 'u', 's', 2, 'a', 'u'});
        } else {
            choices.insert(choices.end(), {4, 1, 2, 3, 4});
        }
        choices.insert(choices.end(), {1, 25, 3, 0});
        Write("writer_input", "choices-h264-aac-" + std::to_string(package), choices, flatFrames);
    }

    // The component: each picture in the next of the three forms, the sound as attribute maps.
    Bytes componentFrames;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const Bytes& data = video.frames[i].data;
        const uint8_t form = uint8_t(i % 3);
        componentFrames.push_back(form);
        Word(componentFrames, uint32_t(data.size()));
        Append(componentFrames, data);
        Word(componentFrames, 64); // packet size
        const uint8_t sub = video.frames[i].key ? 0 : 1;
        if (form == 2) {
            componentFrames.insert(componentFrames.end(), {0, sub, 2});
            Word(componentFrames, kClipWidth);
            Word(componentFrames, kClipHeight);
            componentFrames.insert(componentFrames.end(), {uint8_t(kClipFrameRate), 2, 0, 0});
            for (size_t at = 0; at < data.size(); at += 1 + 40 * 16)
                componentFrames.push_back(40);
            continue;
        }
        componentFrames.insert(componentFrames.end(), {0, sub, 2, uint8_t(kClipFrameRate), 0, 0, 2, 1});
        Append(componentFrames, Hex("0000 0000 b000 9000 00000000 b000 0000 6001 9000 10000000"));
        if (i < audio.frames.size()) {
            componentFrames.push_back(0);
            Word(componentFrames, uint32_t(audio.frames[i].data.size()));
            Append(componentFrames, audio.frames[i].data);
            Word(componentFrames, 64);
            componentFrames.insert(componentFrames.end(), {1, 0, 33, 0, 4, 1, 0, 0});
        }
    }
    const struct {
        uint8_t index;
        const char* name;
    } streams[] = {{2, "kav"}, {5, "rtp"}, {6, "ts"}, {7, "ps"}, {1, "flv"}};
    for (const auto& stream : streams) {
        Bytes choices = {stream.index, 0x40, 0x0F, 0, 0};
        Append(choices, key);
        Word(choices, 1400);
        choices.insert(choices.end(), {4, 0, 0});
        Write("writer_input", std::string("component-h264-aac-") + stream.name, choices, componentFrames);
    }
}

struct AudioSource {
    const char* name;
    uint8_t decoderIndex;
    uint8_t rates;
    uint8_t flags;
    std::function<Bytes()> make;
};

// Coded sound that ffmpeg cannot write, from our own encoders: a tone through the wrapper.
Bytes Encode(Korvel::AudioCodec::AUDIO_TYPE type, int32_t frequency, int32_t bitrate, int32_t frameSize = 0)
{
    using namespace Korvel::AudioCodec;
    const Bytes pcm = ToBytes(Tone(440, frequency, 0.5));
    Audio_Handle* handle = nullptr;
    Audio_Codec_Create(&handle);
    AUDIO_CODEC_Config config{.type = type,
                              .frequency = frequency,
                              .channels = 1,
                              .depth = 16,
                              .offset = 2,
                              .bitrate = bitrate,
                              .alloc_mode = kAllocByWrapper,
                              .inlen = 8192,
                              .frame_size = frameSize};
    Bytes coded;
    if (Audio_Codec_Init(&handle, &config) == kAudioOk) {
        const uint8_t* bytes = pcm.data();
        const size_t total = pcm.size();
        for (size_t at = 0; at < total; at += 8192) {
            AudioInBuf in{.data = bytes + at,
                          .frequency = frequency,
                          .datalen = int32_t(std::min<size_t>(8192, total - at)),
                          .depth = 16,
                          .offset = 2,
                          .channels = 1};
            AudioOutBuf out{};
            out.data = config.outbuf;
            const int32_t result = Audio_Codec_Main(&handle, &in, &out);
            if (result == kAudioOk || result == kAudioNewBuffer)
                Append(coded, ByteView(out.data, size_t(out.datalen)));
        }
    }
    Audio_Codec_DeInit(&handle);
    return coded;
}

void AudioSeeds()
{
    const auto media = [](const std::string& extension, int rate, const std::string& options) {
        return [=] { return ReadFile(MakeMedia(extension, ToneInput(0.5, rate) + options)); };
    };
    const AudioSource sources[] = {
        {"alaw", 0, 0, 0, media("alaw", 8000, "-c:a pcm_alaw -f alaw")},
        {"mulaw", 1, 0, 0, media("mulaw", 8000, "-c:a pcm_mulaw -f mulaw")},
        {"g726", 2, 2 << 2, 1 << 3, media("g726", 8000, "-c:a g726 -b:a 32k -f g726")},
        {"g729", 3, 0, 0, [] { return Encode(Korvel::AudioCodec::AUDIO_TYPE::G729Encoder, 8000, 8000); }},
        {"g7231", 4, 1 << 2, 0, [] { return Encode(Korvel::AudioCodec::AUDIO_TYPE::G7231Encoder, 8000, 6300); }},
        {"g722", 5, 0, 0, media("g722", 16000, "-c:a g722 -f g722")},
        {"g7221", 6, 1 << 2, 0, [] { return Encode(Korvel::AudioCodec::AUDIO_TYPE::G7221Encoder, 16000, 32000); }},
        {"mp2", 7, 0, 0, [] { return AudioClip(Testing::AudioCodec::Mp2, 0.5, 48000).Whole(); }},
        {"mp3", 8, 0, 0, [] { return AudioClip(Testing::AudioCodec::Mp3, 0.5).Whole(); }},
        {"aac", 9, 0, 0, [] { return AudioClip(Testing::AudioCodec::Aac, 0.5).Whole(); }},
        {"opus", 10, 0, 0, [] { return Encode(Korvel::AudioCodec::AUDIO_TYPE::OpusEncoder, 48000, 32000, 200); }},
    };
    for (const AudioSource& source : sources)
        Try(source.name, [&] {
            const Bytes coded = source.make();
            for (const uint8_t alloc : {0, 2})
                Write("audio_decode", std::string(source.name) + "-" + std::to_string(alloc),
                      {source.decoderIndex, source.rates, uint8_t(source.flags | alloc), 0xFF, 0x03}, coded);
        });
}

// The other makers' recorder formats, each built around a short clip the way the analyzers' tests build them:
// pictures, sound where the format carries it, and the headers or prefixes that detection looks for.
void RecorderSeeds()
{
    static const Clip clip = VideoClip(VideoCodec::H264, 0.4);
    static const Clip mpeg4 = VideoClip(VideoCodec::Mpeg4, 0.4);
    // Each picture wrapped by `wrap` (index, picture, key), with `sound` (index) after every fourth.
    const auto each = [](const Clip& pictures, Bytes prefix, auto wrap, auto sound) {
        return [=, &pictures] {
            Bytes out = prefix;
            for (size_t i = 0; i < pictures.frames.size(); ++i) {
                Append(out, wrap(i, ByteView(pictures.frames[i].data), pictures.frames[i].key));
                if (i % 4 == 3)
                    Append(out, sound(i));
            }
            return out;
        };
    };
    const auto none = [](size_t) { return Bytes{}; };
    // Each NAL unit of the clip wrapped by `wrap` (index, unit).
    const auto units = [](auto wrap) {
        return [=] {
            Bytes out;
            size_t n = 0;
            for (const ClipFrame& picture : clip.frames)
                for (const Bytes& nal : SplitNals(picture.data))
                    Append(out, wrap(n++, ByteView(nal)));
            return out;
        };
    };
    const auto star = [](const std::string& fourcc, auto wrap) {
        return [=] {
            Bytes out;
            for (size_t first = 0; first < clip.frames.size(); first += 5) {
                std::vector<StarEntry> entries = {{SoundBytes(first), "G711", 5, 0}};
                for (size_t i = first; i < std::min(first + 5, clip.frames.size()); ++i)
                    entries.push_back({wrap(i), fourcc, uint16_t(clip.frames[i].key ? 3 : 2), uint32_t(40 * i)});
                Append(out, StarUnit(entries));
            }
            return out;
        };
    };
    const Source sources[] = {
        {"hikpriv", QZ_STREAM_HIKPRIV, [] { return HikPrivateStreamOfClip(clip); }},
        {"hikps", QZ_STREAM_HIKPS,
         [] {
             return Join({HikMediaHeader(2), PsOfClip(clip)});
         }},
        {"ssav", 149, [] { return SsavAround(HikPrivateStreamOfClip(clip), 777); }},
        {"star", QZ_STREAM_STAR, star("x264", [](size_t i) { return clip.frames[i].data; })},
        {"star-liyuan", QZ_STREAM_STAR, star("SVH4", [](size_t i) { return LiyuanPacked(clip.frames[i].data); })},
        {"starex", 152,
         each(
             clip, {},
             [](size_t, ByteView picture, bool key) {
                 std::vector<Bytes> records = {NalRecord(Hex("06 05 04 FF FF FF FF 02 80"))};
                 for (const Bytes& nal : SplitNals(picture))
                     records.push_back(NalRecord(nal));
                 return StarExFrame(records, key ? 1 : 3);
             },
             none)},
        {"lanxing", 159,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return LanXingFrame(p, 2, uint32_t(i + 1)); },
             [](size_t i) { return LanXingFrame(SoundBytes(i), 1); })},
        {"hb", 158,
         each(
             clip, Copy(AsBytes(std::string_view("HBGKSTREAMV30"))),
             [](size_t i, ByteView p, bool key) {
                 return HBVideoFrame(
                     p, {.kind = key ? 1u : 2u, .sequence = uint32_t(i), .records = {HBRecord(0, "camera 7")}});
             },
             [](size_t i) {
                 return Join({HBHeader(16, 0, 1, 0, 160), SoundBytes(i)});
             })},
        {"xgzt", 157, units([](size_t, ByteView nal) {
             return XgztUnit(Join({Hex("00 00 00 01"), nal}));
         })},
        {"dongyang", 153, units([](size_t n, ByteView nal) { return DongYangRecord(nal, n % 2 == 0); })},
        {"crearo", 154,
         [] {
             const Bytes raw = clip.Whole();
             Bytes out;
             for (size_t at = 0; at < raw.size(); at += 1000)
                 Append(out, CrearoUnit(ByteView(raw.data() + at, std::min<size_t>(1000, raw.size() - at))));
             return out;
         }},
        {"liyuan", QZ_STREAM_LIYUAN,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return LiyuanFrame(Packing1(p), 0x40, uint8_t(i + 1), 25); },
             [](size_t i) { return LiyuanFrame(SoundBytes(i), 0x51, 30, uint32_t(i)); })},
        {"liyuan-2", QZ_STREAM_LIYUAN,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return LiyuanFrame(Packing2(p), 0x40, uint8_t(i + 1), 25); },
             none)},
        {"kaer", QZ_STREAM_KAER,
         each(
             clip, Copy(AsBytes(std::string_view("KAER"))),
             [](size_t i, ByteView p, bool) { return KaerPicture(uint16_t(2 * i), uint8_t(i * 4 % 100), p); },
             [](size_t i) {
                 return KaerBlock(uint16_t(2 * i + 1), 0, 'P', Join({Hex("00 00 00 01"), SoundBytes(i)}));
             })},
        {"sanli", QZ_STREAM_SANLI,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return SanliFrame(p, i, true); },
             [](size_t i) { return SanliFrame(SoundBytes(i), i, false); })},
        {"dvr", QZ_STREAM_DVR,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return DvrFrame(p, i, true); }, none)},
        {"lvff", QZ_STREAM_LVFF,
         each(
             clip, Copy(AsBytes(std::string_view("LVFF"))),
             [](size_t i, ByteView p, bool) { return LvffFrame(p, i, true); }, none)},
        {"huanghe", QZ_STREAM_HUANGHE,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return HuangHeFrame(p, i, true); }, none)},
        {"pu8000", QZ_STREAM_PU8000,
         each(
             clip, {}, [](size_t, ByteView p, bool) { return Pu8000Frame(p, true); },
             [](size_t i) { return Pu8000Frame(SoundBytes(i, 320), false); })},
        {"tdwy", QZ_STREAM_TDWY,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return TdwyFrame(p, true, uint32_t(i + 1)); },
             [](size_t i) { return TdwyFrame(SoundBytes(i, 320), false); })},
        {"langchi", QZ_STREAM_LANGCHI,
         each(
             clip, {}, [](size_t, ByteView p, bool) { return LangChiFrame(p, true); },
             [](size_t i) { return LangChiFrame(SoundBytes(i, 320), false); })},
        {"hengyi", QZ_STREAM_HENGYI,
         each(
             clip, HengYiInfo(0, 8000), [](size_t, ByteView p, bool) { return HengYiFrame(p, true); },
             [](size_t i) { return HengYiFrame(SoundBytes(i, 320), false); })},
        {"zwsj", QZ_STREAM_ZWSJ,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return ZwsjFrame(p, i); }, none)},
        {"mdvrx", QZ_STREAM_MDVRX,
         each(
             clip, Bytes{'M', 'D', 'V', 'R', 'X', 0},
             [](size_t i, ByteView p, bool key) { return MdvrxFrame(p, key, i % 2 == 0); },
             [](size_t) { return Bytes{'0', '3', 'w', 'b', 1, 2}; })},
        {"dali264", QZ_STREAM_DALI,
         each(
             clip, {}, [](size_t i, ByteView p, bool) { return DaliFrame(p, true, 0, uint32_t(i / 25), 4); }, none)},
        {"dalimp4", QZ_STREAM_DALI,
         each(
             mpeg4, Copy(AsBytes(std::string_view("DALIMP4"))),
             [](size_t, ByteView p, bool) { return DaliFrame(p, false); }, none)},
        {"h3c", QZ_STREAM_H3C,
         each(
             clip, {},
             [](size_t, ByteView p, bool) {
                 const size_t half = p.size() / 2;
                 return Join({H3cPacket(6, false, p.subspan(0, half)), H3cPacket(6, true, p.subspan(half))});
             },
             [](size_t i) { return H3cPacket(0, true, SoundBytes(i)); })},
    };
    // A few targets each: the transport stream, MP4, the native stream and raw frames.
    const uint8_t targets[] = {0, 3, 12, 25};
    for (const Source& source : sources)
        Try(source.name, [&] { PushSeeds(source, targets); });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_maker DIRECTORY\n");
        return 2;
    }
    g_root = argv[1];
    const auto kvav = [](VideoCodec codec, uint32_t magic, uint32_t trailer) {
        return [=] { return KvavStream(VideoClip(codec, 0.4), codec, magic, trailer); };
    };
    const auto media = [](const std::string& extension, const std::string& options) {
        return [=] { return ReadFile(MakeMedia(extension, options)); };
    };
    const Source sources[] = {
        {"kvav-h264", QZ_STREAM_KVAV, kvav(VideoCodec::H264, FourCC("KVAV"), FourCC("kvav"))},
        {"kvav-h265", QZ_STREAM_KVAV, kvav(VideoCodec::H265, FourCC("KVAV"), FourCC("kvav"))},
        {"qbav", QZ_STREAM_QBAV, kvav(VideoCodec::H264, FourCC("QBAV"), FourCC("qbav"))},
        {"zrav", QZ_STREAM_ZRAV, kvav(VideoCodec::H264, FourCC("ZRAV"), FourCC("zrav"))},
        {"ts", QZ_STREAM_TS, media("ts", AudioVideo("-c:a aac", "-f mpegts"))},
        {"ps", QZ_STREAM_PS, media("mpg", AudioVideo("-c:a mp2", "-f vob"))},
        {"flv", QZ_STREAM_FLV, media("flv", AudioVideo("-c:a aac", "-f flv"))},
        {"mp4", QZ_STREAM_MP4, media("mp4", AudioVideo("-c:a aac", "-movflags +faststart"))},
        {"mkv", QZ_STREAM_MKV, media("mkv", AudioVideo("-c:a aac", ""))},
        {"avi", QZ_STREAM_AVI, media("avi", AudioVideo("-c:a pcm_alaw", ""))},
        {"asf", QZ_STREAM_ASF, media("asf", AudioVideo("-c:a aac", "-f asf"))},
        {"wav", QZ_STREAM_WAV, media("wav", ToneInput(0.5) + "-c:a pcm_alaw")},
        {"h264", QZ_STREAM_H264, [] { return VideoClip(VideoCodec::H264, 0.4).Whole(); }},
        {"h265", QZ_STREAM_H265, [] { return VideoClip(VideoCodec::H265, 0.4).Whole(); }},
        {"mpeg4", QZ_STREAM_MPEG4, [] { return VideoClip(VideoCodec::Mpeg4, 0.4).Whole(); }},
        {"mjpeg", QZ_STREAM_MJPEG, [] { return VideoClip(VideoCodec::Jpeg, 0.2).Whole(); }},
        {"aac", QZ_STREAM_AAC, [] { return AudioClip(Testing::AudioCodec::Aac, 0.5).Whole(); }},
        {"mp3", QZ_STREAM_MP3, [] { return AudioClip(Testing::AudioCodec::Mp3, 0.5).Whole(); }},
    };
    for (const Source& source : sources)
        Try(source.name, [&] { PushSeeds(source); });
    RecorderSeeds();
    Try("writer", WriterSeeds);
    Try("writer choices", WriterChoiceSeeds);
    AudioSeeds();
    return 0;
}
