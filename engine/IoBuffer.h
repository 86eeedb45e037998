// The buffers the runs read the target and write the undo data through, of one size, kept for
// the next part of the run that asks for one. The first touch of a fresh page costs a fault,
// which on some virtual machines costs more than reading a page of the file into it: a buffer
// the target's study has filled serves the writing after it, and the undo data's lines, without
// a fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandel {

class IoBuffer {
  public:
    static constexpr std::size_t kSize = std::size_t{256} << 10;

    // A buffer of kSize bytes, one given back before when there is one.
    IoBuffer();
    // Gives the buffer back.
    ~IoBuffer();
    IoBuffer(const IoBuffer&) = delete;
    IoBuffer& operator=(const IoBuffer&) = delete;

    uint8_t* get() const { return bytes_; }
    char* chars() const { return reinterpret_cast<char*>(bytes_); }

  private:
    uint8_t* bytes_;
};

}  // namespace tandel
