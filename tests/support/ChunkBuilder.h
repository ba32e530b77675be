// Boxes and RIFF chunks for tests, with their sizes filled in, or given wrong on purpose.
#pragma once

#include "common/Bytes.h"

#include <initializer_list>
#include <optional>
#include <string_view>

namespace Korvel::Testing {

/// A box's size field: counted from what it holds, or a given value.
struct BoxSize {
    enum Form : uint8_t { Auto, Short, Large };
    Form form = Auto;
    uint64_t value = 0;

    static BoxSize Counted() { return {}; }
    /// The 32-bit field holds `value`; 0 and 1 keep their special meaning.
    static BoxSize Given(uint32_t value) { return {Short, value}; }
    /// Field 1 and a 64-bit size of `value`.
    static BoxSize Wide(uint64_t value) { return {Large, value}; }
};

/// size, tag, then the body.
Bytes MakeBox(std::string_view tag, std::initializer_list<ByteView> body, BoxSize size = BoxSize::Counted());
/// size, tag, version and flags, then the body.
Bytes MakeFullBox(std::string_view tag, uint8_t version, uint32_t flags, std::initializer_list<ByteView> body);

/// tag, little-endian size of the body (counted unless given), the body and a pad byte after an odd body.
Bytes MakeChunk(std::string_view tag, std::initializer_list<ByteView> body, std::optional<uint32_t> size = {});
/// A "LIST" (or "RIFF", as `kind`) chunk of the given type around its children.
Bytes MakeList(std::string_view type, std::initializer_list<ByteView> children, std::string_view kind = "LIST");

} // namespace Korvel::Testing
