/*
 * Records which input claims each output name in each output folder, and refuses a claim from
 * another input folder. Each table maps a 64-bit key, by linear probing, to a 4-byte slot holding
 * the packed position of a record in chunked byte storage; each folder path is kept once per
 * table. Claim probes, checks any earlier record, appends a new record and points the slot at it.
 * Any memory failure sets lost_, and from then on every claim is granted unchecked.
 */
#include "batch/claim_tables.h"

#include <algorithm>
#include <new>

#include "platform/paths.h"

namespace quarv {
namespace {

// A record's head: key (8 bytes), input, folder hash, folder number (4
// each) and the name's length (2), little-endian; the name follows.
constexpr std::size_t kHead = 22;
constexpr std::size_t kFirstChunk = 1024;
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

void PutLe(char* at, std::uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) at[b] = static_cast<char>((value >> (8 * b)) & 0xFF);
}

std::uint64_t GetLe(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int b = 0; b < bytes; ++b) value |= std::uint64_t{static_cast<unsigned char>(at[b])} << (8 * b);
  return value;
}

}  // namespace

std::uint32_t ClaimTables::Records::Add(const Record& record) {
  const std::size_t size = kHead + record.name.size();
  // The name's length is stored in 2 bytes, so a longer name cannot be recorded.
  if (record.name.size() > UINT16_MAX) return kNoRecord;
  if (chunks_.empty() || chunks_.back().size - used_ < size) {
    // The chunk index fills the top 12 bits; stopping at 4095 chunks leaves index 4095 unused, so
    // no position can equal kNoRecord.
    if (chunks_.size() >= (std::size_t{1} << (32 - kOffsetBits)) - 1) return kNoRecord;
    // With 8192 bytes held, the next chunk is 2048. A larger record gets a chunk of its own size,
    // at most 22 + 65535 bytes, so every offset fits in 20 bits.
    const std::size_t grown = std::clamp(total_ / 4, kFirstChunk, kLargestChunk);
    Chunk chunk;
    chunk.size = std::max(grown, size);
    chunk.bytes.reset(new (std::nothrow) char[chunk.size]);
    if (chunk.bytes == nullptr) return kNoRecord;
    chunks_.push_back(std::move(chunk));
    total_ += chunks_.back().size;
    used_ = 0;
  }
  char* at = chunks_.back().bytes.get() + used_;
  PutLe(at, record.key, 8);
  PutLe(at + 8, record.input, 4);
  PutLe(at + 12, record.folderHash, 4);
  PutLe(at + 16, record.folderId, 4);
  PutLe(at + 20, record.name.size(), 2);
  std::copy(record.name.begin(), record.name.end(), at + kHead);
  // Shift binds tighter than |, so chunk 2 at offset 300 gives 2 << 20 | 300 = 2097452.
  const auto placed = static_cast<std::uint32_t>((chunks_.size() - 1) << kOffsetBits | used_);
  used_ += size;
  return placed;
}

const char* ClaimTables::Records::Bytes(std::uint32_t at) const {
  return chunks_[at >> kOffsetBits].bytes.get() + (at & ((std::uint32_t{1} << kOffsetBits) - 1));
}

std::uint64_t ClaimTables::Records::KeyAt(std::uint32_t at) const { return GetLe(Bytes(at), 8); }

ClaimTables::Record ClaimTables::Records::At(std::uint32_t at) const {
  const char* bytes = Bytes(at);
  Record record;
  record.key = GetLe(bytes, 8);
  record.input = static_cast<std::uint32_t>(GetLe(bytes + 8, 4));
  record.folderHash = static_cast<std::uint32_t>(GetLe(bytes + 12, 4));
  record.folderId = static_cast<std::uint32_t>(GetLe(bytes + 16, 4));
  record.name = std::string_view(bytes + kHead, static_cast<std::size_t>(GetLe(bytes + 20, 2)));
  return record;
}

std::uint32_t* ClaimTables::Table::Find(std::uint64_t key) {
  // Grows first whenever one more entry would fill over seven eighths. An empty table grows to 16
  // slots, and with 14 of 16 used the next Find doubles to 32.
  if ((used + 1) * 8 > capacity * 7 && !Grow()) return nullptr;
  // Capacity is a power of two, so the mask keeps the key's low bits; probing wraps to the start.
  std::size_t at = key & (capacity - 1);
  while (slots[at] != kNoRecord && records.KeyAt(slots[at]) != key) at = (at + 1) & (capacity - 1);
  return &slots[at];
}

bool ClaimTables::Table::Grow() {
  const std::size_t grown = capacity == 0 ? 16 : 2 * capacity;
  std::unique_ptr<std::uint32_t[]> bigger(new (std::nothrow) std::uint32_t[grown]);
  if (bigger == nullptr) return false;
  std::fill(bigger.get(), bigger.get() + grown, kNoRecord);
  for (std::size_t i = 0; i < capacity; ++i) {
    if (slots[i] == kNoRecord) continue;
    // Each record is placed again by its own key, since its home slot depends on the capacity.
    std::size_t at = records.KeyAt(slots[i]) & (grown - 1);
    while (bigger[at] != kNoRecord) at = (at + 1) & (grown - 1);
    bigger[at] = slots[i];
  }
  slots = std::move(bigger);
  capacity = grown;
  return true;
}

std::uint32_t ClaimTables::Table::FolderId(const std::string& inputPath, std::size_t nameStart) {
  // Each distinct folder gets the next index into folders, so a record stores 4 bytes in place of
  // the path.
  std::string folder = inputPath.substr(0, nameStart);
  if (const auto known = folderIds.find(folder); known != folderIds.end()) return known->second;
  const auto id = static_cast<std::uint32_t>(folders.size());
  folders.push_back(folder);
  folderIds.emplace(std::move(folder), id);
  return id;
}

Error ClaimTables::Claim(std::uint64_t folderKey, std::uint64_t key, std::size_t input, std::uint32_t folderHash,
                         const std::string& inputPath, std::uint64_t& otherIndex, std::string& otherPath) {
  if (lost_) return Error::kNone;
  // An index too large for the record's 4-byte field stops all checking.
  if (input >= UINT32_MAX) {
    lost_ = true;
    return Error::kNone;
  }
  try {
    Table& table = tables_[folderKey];
    std::uint32_t* slot = table.Find(key);
    if (slot == nullptr) {
      lost_ = true;
      return Error::kNone;
    }
    const bool fresh = *slot == kNoRecord;
    if (!fresh) {
      const Record earlier = table.records.At(*slot);
      // A clash needs both a different input and a different folder hash. The same input, or
      // another input from the same folder, replaces the record.
      if (earlier.input != input && earlier.folderHash != folderHash) {
        otherIndex = earlier.input;
        otherPath = table.folders[earlier.folderId];
        otherPath.append(earlier.name);
        return Error::kOutputTaken;
      }
    }
    // The later input of one folder takes the claim over: its name is the
    // one a claimant from elsewhere must be shown.
    const std::size_t nameStart = platform::FileNameStart(inputPath);
    Record record;
    record.key = key;
    record.input = static_cast<std::uint32_t>(input);
    record.folderHash = folderHash;
    record.folderId = table.FolderId(inputPath, nameStart);
    record.name = std::string_view(inputPath).substr(nameStart);
    // A replaced record's bytes stay in their chunk, unused.
    const std::uint32_t placed = table.records.Add(record);
    if (placed == kNoRecord) {
      lost_ = true;
      return Error::kNone;
    }
    *slot = placed;
    // Only a slot that was empty adds to used, which Find's growth test counts.
    if (fresh) ++table.used;
    return Error::kNone;
  } catch (...) {
    // Memory short for the map or a name.
    lost_ = true;
    return Error::kNone;
  }
}

}  // namespace quarv
