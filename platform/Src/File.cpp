#include "platform/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Korvel::Platform {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kDirectReadSize = 16 * 1024;
constexpr size_t kDirectWriteSize = 16 * 1024;
constexpr size_t kSmallestFill = 1024;
constexpr size_t kPageSize = 4096;
/// The kernel copies between a file's pages and memory at a third of its speed on some processors when the
/// destination lies less than a cache line ahead of the source within a page (measured: 1 to 31 bytes ahead). A
/// large read or write that would copy so goes through this much of a buffer of our own, placed half a page away from
/// both ends, so that neither our copy nor the kernel's meets that case.
constexpr size_t kBounceSize = 64 * 1024;
constexpr size_t kLeastBounced = 4 * 1024;
constexpr size_t kCacheLine = 64;

static_assert(kBounceSize % kPageSize == 0, "a bounced copy keeps its place within a page from piece to piece");

/// Whether the kernel's copy to `destination` from `source` (an address or a file offset) would be slow.
bool SlowCopy(uint64_t destination, uint64_t source)
{
    const uint64_t ahead = (destination - source) % kPageSize;
    return ahead != 0 && ahead < kCacheLine;
}

/// Writes all of the bytes at `offset`.
bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t offset)
{
    while (size) {
        const ssize_t written = ::pwrite(fd, data, size, off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
        offset += uint64_t(written);
    }
    return true;
}

} // namespace

bool CLfsFile::Open(const std::string& path, uint32_t flags)
{
    Close();
    int mode = O_RDONLY;
    if (flags & kWrite)
        mode = ((flags & kRead) ? O_RDWR : O_WRONLY) | O_CREAT | ((flags & kAppend) ? 0 : O_TRUNC);
    m_fd = ::open(path.c_str(), mode | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return false;
    m_writable = (flags & kWrite) != 0;
    // Every byte of the buffer is read from the file or written by the caller before it is used.
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
    m_position = 0;
    m_bufferStart = 0;
    m_readEnd = m_writeEnd = m_served = 0;
    m_fillSize = kBufferSize;
    if (flags & kAppend)
        Seek(0, SeekOrigin::End);
    return true;
}

bool CLfsFile::Close()
{
    if (m_fd < 0)
        return true;
    const bool flushed = Flush();
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    m_buffer.reset();
    m_bounce.reset();
    return flushed && closed;
}

bool CLfsFile::Flush()
{
    if (m_fd < 0 || m_writeEnd == 0)
        return m_fd >= 0;
    const bool written = WriteFrom(m_buffer.get(), m_writeEnd, m_bufferStart);
    m_writeEnd = 0;
    return written;
}

uint8_t* CLfsFile::BounceFor(uint64_t offset)
{
    if (!m_bounce)
        m_bounce = std::make_unique_for_overwrite<uint8_t[]>(kBounceSize + kPageSize);
    const uint64_t start = reinterpret_cast<uintptr_t>(m_bounce.get());
    return m_bounce.get() + (offset + kPageSize / 2 - start) % kPageSize;
}

bool CLfsFile::WriteFrom(const uint8_t* data, size_t size, uint64_t offset)
{
    if (size < kLeastBounced || !SlowCopy(offset, reinterpret_cast<uintptr_t>(data)))
        return WriteAt(m_fd, data, size, offset);
    uint8_t* const bounce = BounceFor(offset);
    while (size) {
        const size_t count = std::min(size, kBounceSize);
        std::memcpy(bounce, data, count);
        if (!WriteAt(m_fd, bounce, count, offset))
            return false;
        data += count;
        size -= count;
        offset += count;
    }
    return true;
}

int64_t CLfsFile::ReadInto(uint8_t* data, size_t size)
{
    if (size < kLeastBounced || !SlowCopy(reinterpret_cast<uintptr_t>(data), m_position))
        return ::pread(m_fd, data, size, off_t(m_position));
    uint8_t* const bounce = BounceFor(m_position);
    const ssize_t got = ::pread(m_fd, bounce, std::min(size, kBounceSize), off_t(m_position));
    if (got > 0)
        std::memcpy(data, bounce, size_t(got));
    return got;
}

bool CLfsFile::FillReadBuffer()
{
    if (!Flush())
        return false;
    // A reader that jumps about, such as one taking the interleaved samples of a file in time order, would read
    // most of each fill again later: fills shrink while less than half of the last was used, and grow back while
    // all of it is. Bytes that went to large reads do not count as used: those reads could have had them straight
    // from the file, so a small read in front of large ones (a sound sample before a picture) fills little.
    if (m_readEnd != 0 && m_served * 2 < m_readEnd)
        m_fillSize = std::max(kSmallestFill, m_fillSize / 2);
    else if (m_readEnd != 0 && m_served >= m_readEnd)
        m_fillSize = std::min(kBufferSize, m_fillSize * 2);
    m_bufferStart = m_position;
    m_readEnd = 0;
    m_served = 0;
    for (;;) {
        const ssize_t got = ::pread(m_fd, m_buffer.get(), m_fillSize, off_t(m_bufferStart));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        m_readEnd = size_t(got);
        return true;
    }
}

int64_t CLfsFile::Read(void* data, uint64_t size)
{
    if (m_fd < 0 || !data)
        return -1;
    auto* out = static_cast<uint8_t*>(data);
    uint64_t done = 0;
    while (done < size) {
        if (m_writeEnd == 0 && m_position >= m_bufferStart && m_position < m_bufferStart + m_readEnd) {
            const size_t offset = size_t(m_position - m_bufferStart);
            const size_t count = size_t(std::min<uint64_t>(size - done, m_readEnd - offset));
            std::memcpy(out + done, m_buffer.get() + offset, count);
            if (size < kDirectReadSize)
                m_served += count;
            done += count;
            m_position += count;
            continue;
        }
        if (size - done >= kDirectReadSize) {
            // Large reads go straight to the caller: a reader that jumps between the samples of a file reads each
            // once instead of a buffer's worth from the start of each.
            if (!Flush())
                return -1;
            const int64_t got = ReadInto(out + done, size_t(size - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return done ? int64_t(done) : -1;
            if (got == 0)
                break;
            done += uint64_t(got);
            m_position += uint64_t(got);
            continue;
        }
        if (!FillReadBuffer())
            return done ? int64_t(done) : -1;
        if (m_readEnd == 0)
            break;
    }
    return int64_t(done);
}

bool CLfsFile::BeginWrite()
{
    if (m_fd < 0 || !m_writable)
        return false;
    m_readEnd = 0;
    // Buffered bytes must be one run that ends at the current position.
    if (m_writeEnd && m_bufferStart + m_writeEnd != m_position && !Flush())
        return false;
    if (m_writeEnd == 0)
        m_bufferStart = m_position;
    return true;
}

bool CLfsFile::Write(const void* data, uint64_t size)
{
    if ((!data && size) || !BeginWrite())
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    if (size >= kDirectWriteSize) {
        const Piece whole = {in, size_t(size)};
        return WriteThrough({&whole, 1});
    }
    while (size) {
        const size_t count = size_t(std::min<uint64_t>(size, kBufferSize - m_writeEnd));
        std::memcpy(m_buffer.get() + m_writeEnd, in, count);
        m_writeEnd += count;
        in += count;
        size -= count;
        m_position += count;
        if (m_writeEnd == kBufferSize) {
            if (!Flush())
                return false;
            m_bufferStart = m_position;
        }
    }
    return true;
}

bool CLfsFile::Write(std::span<const Piece> pieces)
{
    uint64_t size = 0;
    for (const Piece& piece : pieces) {
        if (!piece.data && piece.size)
            return false;
        size += piece.size;
    }
    if (size < kDirectWriteSize) {
        for (const Piece& piece : pieces)
            if (!Write(piece.data, piece.size))
                return false;
        return true;
    }
    return BeginWrite() && WriteThrough(pieces);
}

bool CLfsFile::WriteThrough(std::span<const Piece> pieces)
{
    // A large chunk that would fill the buffer goes to the file in one call together with the bytes buffered in
    // front of it, without being copied into the buffer first; writes stay at least a buffer long.
    constexpr size_t kBatch = 64;
    iovec parts[kBatch];
    int count = 0;
    uint64_t offset = m_bufferStart;
    const auto send = [&]() {
        iovec* part = parts;
        while (count) {
            const ssize_t written = ::pwritev(m_fd, part, count, off_t(offset));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            offset += uint64_t(written);
            for (size_t left = size_t(written); left;) {
                const size_t step = std::min(left, part->iov_len);
                part->iov_base = static_cast<uint8_t*>(part->iov_base) + step;
                part->iov_len -= step;
                left -= step;
                if (part->iov_len == 0) {
                    ++part;
                    --count;
                }
            }
        }
        return true;
    };
    uint64_t size = m_writeEnd;
    if (m_writeEnd)
        parts[count++] = {m_buffer.get(), m_writeEnd};
    uint64_t at = m_bufferStart + m_writeEnd;
    m_writeEnd = 0;
    for (const Piece& piece : pieces)
        size += piece.size;
    m_position = m_bufferStart + size;
    for (const Piece& piece : pieces) {
        if (piece.size == 0)
            continue;
        const auto* data = static_cast<const uint8_t*>(piece.data);
        if (piece.size >= kLeastBounced && SlowCopy(at, reinterpret_cast<uintptr_t>(data))) {
            // What is queued goes first; the piece itself through the bounce buffer.
            if (!send() || !WriteFrom(data, piece.size, at))
                return false;
            at += piece.size;
            offset = at;
            continue;
        }
        if (count == int(kBatch) && !send())
            return false;
        parts[count++] = {const_cast<uint8_t*>(data), piece.size};
        at += piece.size;
    }
    if (!send())
        return false;
    m_bufferStart = m_position;
    return true;
}

bool CLfsFile::Seek(int64_t offset, SeekOrigin origin)
{
    if (m_fd < 0)
        return false;
    int64_t base = 0;
    if (origin == SeekOrigin::Current)
        base = int64_t(m_position);
    else if (origin == SeekOrigin::End) {
        const int64_t length = Length();
        if (length < 0)
            return false;
        base = length;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return false;
    const uint64_t target = uint64_t(base + offset);
    if (target == m_position)
        return true;
    if (m_writeEnd && !Flush())
        return false;
    m_position = target;
    return true;
}

int64_t CLfsFile::Length() const
{
    if (m_fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        return -1;
    return std::max<int64_t>(status.st_size, m_writeEnd ? int64_t(m_bufferStart + m_writeEnd) : 0);
}

bool CLfsFile::SameFile(const std::string& first, const std::string& second)
{
    struct stat a {
    }, b{};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace Korvel::Platform
