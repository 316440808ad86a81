// The outputs claimed in each output folder, and by which input: two assets
// from different folders may not write one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace quarv {

// Two inputs can share an output only when they share its folder, so each
// output folder has a table of its own, let go when the walk says no later
// input writes there; a list, whose names may come from anywhere, keeps its
// folders' tables to the end, so an entry must be small: a 4-byte slot (at
// most seven eighths of the slots taken) and a record of the name's hash,
// the claimant and what its line must show (its file name, its folder held
// once in the table): 22 bytes and the name.
class ClaimTables {
 public:
  // Claims `key` in output folder `folderKey` for `input` (from the folder
  // hashed as `folderHash`, whose path is `inputPath`). kOutputTaken, with
  // the earlier claimant's place and path, when one from another folder
  // holds it. Without memory for the names every claim is granted, as a
  // run without them always was, and the outputs only stay in order.
  Error Claim(std::uint64_t folderKey, std::uint64_t key, std::size_t input, std::uint32_t folderHash,
              const std::string& inputPath, std::uint64_t& otherIndex, std::string& otherPath);

  void Drop(std::uint64_t folderKey) { tables_.erase(folderKey); }

 private:
  // Where a record lies: its chunk in the high bits, its offset in the low.
  static constexpr std::uint32_t kNoRecord = UINT32_MAX;
  static constexpr unsigned kOffsetBits = 20;

  struct Record {
    std::uint64_t key = 0;
    std::uint32_t input = 0;
    std::uint32_t folderHash = 0;
    std::uint32_t folderId = 0;
    std::string_view name;
  };

  // The records in chunks allocated at their size, each a quarter of all
  // before it (1 KiB to 1 MiB): a table of a few names costs little, and a
  // large one neither doubles its memory nor copies what it holds to grow.
  class Records {
   public:
    // Throws std::bad_alloc (its list of chunks); kNoRecord when they are
    // too many to number or memory is short for a chunk.
    std::uint32_t Add(const Record& record);
    Record At(std::uint32_t at) const;
    // A probe of the slots needs only the key.
    std::uint64_t KeyAt(std::uint32_t at) const;

   private:
    const char* Bytes(std::uint32_t at) const;

    struct Chunk {
      std::unique_ptr<char[]> bytes;
      std::size_t size = 0;
    };
    std::vector<Chunk> chunks_;
    std::size_t used_ = 0;   // of the last chunk
    std::size_t total_ = 0;  // of every chunk
  };

  struct Table {
    std::unique_ptr<std::uint32_t[]> slots;  // a record each, or kNoRecord
    std::size_t capacity = 0;
    std::size_t used = 0;
    Records records;
    std::vector<std::string> folders;
    std::unordered_map<std::string, std::uint32_t> folderIds;

    // The slot of `key`: its record's, or an empty one to take; null when
    // the slots cannot grow.
    std::uint32_t* Find(std::uint64_t key);
    bool Grow();
    // Throws std::bad_alloc.
    std::uint32_t FolderId(const std::string& inputPath, std::size_t nameStart);
  };

  std::unordered_map<std::uint64_t, Table> tables_;
  bool lost_ = false;
};

}  // namespace quarv
