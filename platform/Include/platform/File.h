// Large files, read and written through a buffer of their own so that small reads and writes stay cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Korvel::Platform {

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

class CLfsFile {
public:
    enum OpenFlags : uint32_t {
        kRead = 0x80,
        kWrite = 0x01,  ///< Creates the file, or empties it.
        kAppend = 0x02, ///< With kWrite: keeps the contents and writes at the end.
    };

    CLfsFile() = default;
    CLfsFile(const CLfsFile&) = delete;
    CLfsFile& operator=(const CLfsFile&) = delete;
    ~CLfsFile() { Close(); }

    bool Open(const std::string& path, uint32_t flags);
    /// Writes what is buffered; false when that fails.
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }

    /// The number of bytes read, 0 at the end, -1 on an error.
    int64_t Read(void* data, uint64_t size);
    /// False when not all bytes could be written.
    bool Write(const void* data, uint64_t size);
    /// Bytes that lie apart in memory and one after the other in the file.
    struct Piece {
        const void* data;
        size_t size;
    };
    /// Writes the pieces in order, as Write would write them joined, without joining them first.
    bool Write(std::span<const Piece> pieces);
    bool Flush();
    /// A seek to the current position costs nothing.
    bool Seek(int64_t offset, SeekOrigin origin = SeekOrigin::Begin);
    uint64_t Position() const { return m_position; }
    /// -1 when the length cannot be had.
    int64_t Length() const;

    /// Whether two paths name the same existing file.
    static bool SameFile(const std::string& first, const std::string& second);

private:
    bool FillReadBuffer();
    /// Readies a write at the current position: buffered bytes that it would not follow go first. False when the
    /// file cannot be written.
    bool BeginWrite();
    bool WriteThrough(std::span<const Piece> pieces);
    /// Writes the bytes at `offset`, through the bounce buffer where the kernel's copy of them would be slow.
    bool WriteFrom(const uint8_t* data, size_t size, uint64_t offset);
    /// One read at the current position into `data`, as pread gives it, bounced as WriteFrom.
    int64_t ReadInto(uint8_t* data, size_t size);
    /// The place in the bounce buffer for a copy to or from the file at `offset`.
    uint8_t* BounceFor(uint64_t offset);

    int m_fd = -1;
    bool m_writable = false;
    uint64_t m_position = 0;             ///< The logical position.
    std::unique_ptr<uint8_t[]> m_buffer; ///< kBufferSize bytes while the file is open.
    uint64_t m_bufferStart = 0;          ///< The file offset of m_buffer[0].
    size_t m_readEnd = 0;                ///< Bytes of m_buffer that hold file contents for reading.
    size_t m_served = 0;                 ///< Bytes of the current fill served to small reads.
    size_t m_fillSize = 0;               ///< Bytes asked of the file by the next fill.
    size_t m_writeEnd = 0;               ///< Bytes of m_buffer not yet written to the file.
    std::unique_ptr<uint8_t[]> m_bounce; ///< Made at the first bounced copy.
};

} // namespace Korvel::Platform
