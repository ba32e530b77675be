/*
 * Builds boxes, whose big-endian size comes before the tag, and RIFF chunks, whose little-endian
 * size comes after it. The body is joined first because its size is written ahead of it. Full
 * boxes and lists put their own leading fields into the body and leave the size to MakeBox and
 * MakeChunk.
 */
#include "support/ChunkBuilder.h"

#include "common/ByteWriter.h"
#include "support/Input.h"

namespace Korvel::Testing {

namespace {

void Tag(ByteWriter& out, std::string_view tag)
{
    Bytes four(4, ' ');
    std::copy_n(tag.begin(), std::min<size_t>(tag.size(), 4), four.begin());
    out.Write(four);
}

Bytes Done(ByteWriter& out)
{
    return Copy(out.View());
}

} // namespace

Bytes MakeBox(std::string_view tag, std::initializer_list<ByteView> body, BoxSize size)
{
    const Bytes content = Join(body);
    ByteWriter out;
    switch (size.form) {
    case BoxSize::Auto:
        // The size counts its own 4 bytes and the tag's 4, so a body of 12 bytes gives 20.
        out.U32BE(uint32_t(8 + content.size()));
        Tag(out, tag);
        break;
    case BoxSize::Short:
        out.U32BE(uint32_t(size.value));
        Tag(out, tag);
        break;
    case BoxSize::Large:
        out.U32BE(1);
        Tag(out, tag);
        out.U64BE(size.value);
        break;
    }
    out.Write(content);
    return Done(out);
}

Bytes MakeFullBox(std::string_view tag, uint8_t version, uint32_t flags, std::initializer_list<ByteView> body)
{
    Bytes head(4);
    head[0] = version;
    StoreU24BE(head.data() + 1, flags);
    const Bytes content = Join(body);
    return MakeBox(tag, {head, content});
}

Bytes MakeChunk(std::string_view tag, std::initializer_list<ByteView> body, std::optional<uint32_t> size)
{
    const Bytes content = Join(body);
    ByteWriter out;
    Tag(out, tag);
    out.U32LE(size.value_or(uint32_t(content.size())));
    out.Write(content);
    // Padding goes by the real body, even when a size is given, and is not counted: 5 bytes give
    // size 5 and 14 bytes in all.
    if (content.size() & 1)
        out.U8(0);
    return Done(out);
}

Bytes MakeList(std::string_view type, std::initializer_list<ByteView> children, std::string_view kind)
{
    ByteWriter typeTag;
    Tag(typeTag, type);
    const Bytes content = Join(children);
    return MakeChunk(kind, {typeTag.View(), content});
}

} // namespace Korvel::Testing
