// Scratch memory kept from one file to the next by the writers that make
// many files on many threads at once: each file then costs no allocation,
// and the memory is already the process's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/buffer.h"

namespace quarv::platform {

// N buffers, kept apart, that only ever grow.
template <std::size_t N>
class HeldBuffers {
 public:
  // Buffer `which`, at least `size` bytes; nullptr when memory is short.
  std::uint8_t* Get(std::size_t which, std::size_t size) {
    Held& held = held_[which];
    if (held.size < size) {
      held.buffer.reset();
      held.size = 0;
      held.buffer = AllocateBuffer(size);
      if (held.buffer == nullptr) return nullptr;
      held.size = size;
    }
    return held.buffer.get();
  }

 private:
  struct Held {
    Buffer buffer;
    std::size_t size = 0;
  };
  Held held_[N];
};

// A scratch of type T for one file: one that no file uses now, else a new
// one (nullptr when memory is short); back in T's pool when the file is
// written. T links the pool's list through its `T* next`. The pool holds as
// many as files were ever written at once. Not thread_local: built with
// MinGW, a worker's thread_local objects were destroyed after its thread
// storage was gone, and every worker crashed as it ended.
template <typename T>
class BorrowedScratch {
 public:
  BorrowedScratch() {
    Pool* const pool = ThePool();
    if (pool != nullptr) {
      const std::lock_guard<std::mutex> lock(pool->mutex);
      scratch_ = pool->free;
      if (scratch_ != nullptr) pool->free = scratch_->next;
    }
    if (scratch_ == nullptr) scratch_ = new (std::nothrow) T;
  }
  ~BorrowedScratch() {
    if (scratch_ == nullptr) return;
    Pool* const pool = ThePool();
    if (pool == nullptr) {
      delete scratch_;
      return;
    }
    const std::lock_guard<std::mutex> lock(pool->mutex);
    scratch_->next = pool->free;
    pool->free = scratch_;
  }
  BorrowedScratch(const BorrowedScratch&) = delete;
  BorrowedScratch& operator=(const BorrowedScratch&) = delete;

  T* get() const { return scratch_; }

 private:
  struct Pool {
    std::mutex mutex;
    T* free = nullptr;
  };
  // Never destroyed: a worker may still be writing while the process ends.
  static Pool* ThePool() {
    static Pool* const pool = new (std::nothrow) Pool;
    return pool;
  }

  T* scratch_ = nullptr;
};

}  // namespace quarv::platform
