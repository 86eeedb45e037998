// Compressed patches: a patch file may hold the patch text compressed with zstd or gzip, told by
// its first bytes, never by its name. Decompressing gives the plain patch text byte for byte; the
// readers of lines read it through a ByteStream, the writers of patches write through a
// Compressor. Memory stays flat at any size: both work in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RunError.h"
#include "platform/File.h"

namespace tandel {

enum class Compression { None, Zstd, Gzip };

// The bytes a file of each compression starts with, at most.
inline constexpr std::size_t kCompressionMagic = 4;

// The compression the first n bytes of a file show: a zstd frame (also a skippable one), a gzip
// member, or none (plain patch text).
Compression CompressionOf(const unsigned char* head, std::size_t n);
// "zstd", "gzip" or "none".
const char* CompressionName(Compression compression);
// The compression a name stands for ("zstd", "gzip", "none"); empty for any other text.
std::optional<Compression> CompressionNamed(const std::string& name);
// The compression a patch's file name asks for by its ending (".zst", ".gz"); None otherwise.
Compression CompressionOfName(const std::string& path);

// Compressed data that cannot be decompressed: damaged, or cut before its end.
class CompressedDataFault : public RunError {
  public:
    CompressedDataFault(bool cut, const std::string& reason);
    // The data ends before the end of the compressed stream.
    bool cut() const { return cut_; }
    // The decompressor's own words for a damaged stream; empty for a cut one.
    const std::string& reason() const { return reason_; }

  private:
    bool cut_;
    std::string reason_;
};

// Bytes read from their start, in order.
class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Reads n bytes into buffer, fewer only at the end of the stream (0 there).
    virtual std::size_t Read(char* buffer, std::size_t n) = 0;
};

// The bytes of an open file (which must stay open): from offset begin with positioned reads,
// which leave the file's position alone, or, for a file without positions (a pipe), from its
// current position, after the bytes of head that were read from it already.
class FileStream : public ByteStream {
  public:
    FileStream(const File& file, int64_t begin) : file_(file), next_(begin) {}
    FileStream(const File& file, std::string head)
        : file_(file), head_(std::move(head)), positioned_(false) {}
    std::size_t Read(char* buffer, std::size_t n) override;
    // The bytes read so far (from begin).
    uint64_t BytesRead() const { return read_; }

  private:
    const File& file_;
    std::string head_;
    std::size_t headUsed_ = 0;
    bool positioned_ = true;
    int64_t next_ = 0;
    uint64_t read_ = 0;
};

// The decompressed bytes of a compressed stream: one or more zstd frames, or one or more gzip
// members, one after the other. Read throws CompressedDataFault for a stream that is damaged
// or cut short, or followed by bytes that are not another frame or member; the bytes before the
// fault are handed out first.
class Decompressor : public ByteStream {
  public:
    Decompressor(Compression compression, std::unique_ptr<FileStream> packed);
    ~Decompressor() override;
    std::size_t Read(char* buffer, std::size_t n) override;
    // The compressed bytes read so far.
    uint64_t PackedBytesRead() const { return packed_->BytesRead(); }

  private:
    struct State;
    std::unique_ptr<FileStream> packed_;
    std::unique_ptr<State> state_;
};

// Compresses what is written into it and hands the compressed bytes to out, in pieces. One
// zstd frame or one gzip member from the first Write to Finish.
class Compressor {
  public:
    using Output = std::function<void(const char* bytes, std::size_t n)>;
    // level: the library's own default when 0. threads: zstd's worker threads (0: none, the
    // calling thread compresses).
    Compressor(Compression compression, Output out, int level = 0, unsigned threads = 0);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    void Write(const char* bytes, std::size_t n);
    // Ends the stream: everything is handed to out.
    void Finish();
    // The compressed bytes handed out so far.
    uint64_t BytesOut() const { return outBytes_; }

  private:
    struct State;
    Compression compression_;
    Output out_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    uint64_t outBytes_ = 0;
    std::unique_ptr<State> state_;
    void Hand(std::size_t n);
};

}  // namespace tandel
