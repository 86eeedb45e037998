// The lines of tandel-cli show. Their columns are kept stable for scripts: the offset in
// hexadecimal, the old bytes ("--" without recovery data), "->", the new bytes in file order,
// the new bytes as text between bars, and with a target the bytes it holds there (".." past its
// end) and a one-character mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TargetStudy.h"

namespace tandel::cli {

class ShowFormat {
  public:
    // For records of length bytes (the shape of a patch without records: 4); with or without the
    // target's columns.
    ShowFormat(std::size_t length, bool withTarget);
    // The header line, with its line end.
    std::string Header() const;
    // Appends the line of one record, with its line end; with the target's columns, held are
    // the target's bytes at its place (available of them inside the target) and finding what
    // they make of the record.
    void Append(std::string& out, const PatchEntry& entry, const uint8_t* held = nullptr,
                std::size_t available = 0, const RecordFinding* finding = nullptr) const;
    // The last line without a target: "2 records of 4 bytes, with recovery data".
    static std::string Summary(uint64_t count, std::size_t length, bool withOther);
    // The mark of a finding: = unpatched, * patched, ~ both, ! neither, ? not known.
    static char Mark(const RecordFinding& finding);

  private:
    std::size_t length_;
    bool withTarget_;
    int byteWidth_;  // characters of a column of bytes
};

}  // namespace tandel::cli
