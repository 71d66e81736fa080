// Memory read through stdio, as the reader reads a file: a seekable stream, and
// one that cannot seek (a pipe, say), handing out a few bytes per read; and a
// stream that writes into memory. Header-only and free of the test framework, so
// that the fuzz targets use them too.
#pragma once
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace teststream {

// Memory as a seekable stream (fmemopen); null from get() when it cannot be opened.
// An empty buffer is an empty stream: fmemopen refuses a size of 0 on some C
// libraries, so one placeholder byte is opened and read past.
class MemoryStream {
public:
    MemoryStream(const uint8_t* data, size_t size)
    {
        static const uint8_t placeholder = 0;
        file_ = fmemopen(const_cast<uint8_t*>(size > 0 ? data : &placeholder), size > 0 ? size : 1, "rb");
        if (file_ != nullptr && size == 0) std::fgetc(file_);
    }
    explicit MemoryStream(const std::vector<uint8_t>& bytes) : MemoryStream(bytes.data(), bytes.size()) {}
    ~MemoryStream()
    {
        if (file_ != nullptr) std::fclose(file_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* get() const { return file_; }

private:
    FILE* file_;
};

struct UnseekableOptions {
    // At most this many bytes per read of the source.
    size_t step = 4093;
    // The stdio buffer: 0 for stdio's own, 1 so that every boundary in the reader is crossed.
    size_t buffer = 0;
    // Zero bytes after the data, without end.
    bool endless = false;
    // Reads at and after this offset fail with EIO.
    size_t failAt = SIZE_MAX;
};

// Memory as a stream that cannot seek (fopencookie), counting what is asked of it;
// null from get() when it cannot be opened. The memory must outlive the stream.
class UnseekableStream {
public:
    UnseekableStream(const uint8_t* data, size_t size, UnseekableOptions options = {})
        : data_(data), size_(size), options_(options)
    {
        cookie_io_functions_t functions{};
        functions.read = Read;
        file_ = fopencookie(this, "rb", functions);
        if (file_ != nullptr && options_.buffer > 0) {
            buffer_.resize(options_.buffer);
            std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
        }
    }
    explicit UnseekableStream(const std::vector<uint8_t>& bytes, UnseekableOptions options = {})
        : UnseekableStream(bytes.data(), bytes.size(), options)
    {
    }
    ~UnseekableStream() { Close(); }
    UnseekableStream(const UnseekableStream&) = delete;
    UnseekableStream& operator=(const UnseekableStream&) = delete;

    FILE* get() const { return file_; }
    void Close()
    {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }
    // Reads stdio made of the source, and the bytes they were given.
    uint64_t Reads() const { return reads_; }
    uint64_t Delivered() const { return delivered_; }

private:
    static ssize_t Read(void* cookie, char* buffer, size_t size)
    {
        UnseekableStream& stream = *static_cast<UnseekableStream*>(cookie);
        ++stream.reads_;
        if (stream.at_ >= stream.options_.failAt) {
            errno = EIO;
            return -1;
        }
        size = std::min({size, stream.options_.step, stream.options_.failAt - stream.at_});
        size_t n = std::min(size, stream.size_ - std::min(stream.at_, stream.size_));
        if (n > 0) std::memcpy(buffer, stream.data_ + stream.at_, n);
        if (n < size && stream.options_.endless) {
            std::memset(buffer + n, 0, size - n);
            n = size;
        }
        stream.at_ += n;
        stream.delivered_ += n;
        return ssize_t(n);
    }

    const uint8_t* data_;
    size_t size_;
    UnseekableOptions options_;
    FILE* file_ = nullptr;
    std::vector<char> buffer_;
    size_t at_ = 0;
    uint64_t reads_ = 0;
    uint64_t delivered_ = 0;
};

// A stream that writes into memory (open_memstream); null from get() when it
// cannot be opened.
class MemoryOutput {
public:
    MemoryOutput() { file_ = open_memstream(&buffer_, &size_); }
    ~MemoryOutput()
    {
        Close();
        std::free(buffer_);
    }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    FILE* get() const { return file_; }
    // Closes the stream and gives what was written to it.
    std::string Text()
    {
        Close();
        return buffer_ != nullptr ? std::string(buffer_, size_) : std::string();
    }

private:
    void Close()
    {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_ = nullptr;
};

}  // namespace teststream
