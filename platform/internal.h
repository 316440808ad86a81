// Internal to the platform layer: what both platforms share, and the few
// hooks each one supplies to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/io_result.h"

namespace quarv::platform::internal {

// The folder part of a target, separator included ("" for a bare name).
std::string FolderOf(const std::string& target);

// A fresh temporary name: hidden, with a random part, and never longer than
// `nameLength` (the output's own file name) nor than 8 characters, so that
// wherever the output's path fits, the temporary one does too. Leftovers of
// other runs, or of other processes with the same id under an emulator, are
// never picked again.
std::string TempFileName(std::size_t nameLength);

// What one attempt at making a file under a fresh name answered.
enum class Attempt { kMade, kNameTaken, kFailed };

// Makes a file under a fresh temporary name in `folder`, trying new names
// while each one is taken. Every name is registered in the interrupt table
// before the attempt, so an interrupt at any moment removes what it made. On
// kMade, `name` and `slot` hold the file's; `error` is the platform's error
// for kFailed. `nextName` makes the names (a test can make it repeat).
IoResult MakeUnderFreshName(const std::string& folder, std::size_t nameLength,
                            const std::function<Attempt(const std::string& name, int& error)>& make, std::string& name,
                            int& slot, const std::function<std::string(std::size_t)>& nextName = TempFileName);

// Runs `step` until it answers other than kInUse (another process holding
// the file for a moment), a few times over about a second; the pauses fall
// between steps, outside any naming section.
IoResult RetryWhileInUse(const std::function<IoResult()>& step);

// How many fresh names to try while each one is taken.
inline constexpr int kNameAttempts = 300;

// The interrupt table: one slot per pending file that has a name. A signal
// handler may only read it, with lock-free atomics and a fixed buffer: no
// allocation, no locks.
#ifdef _WIN32
using PathChar = wchar_t;
inline constexpr std::size_t kSlotPathLength = 32768;  // the longest Windows path, in UTF-16 units
#else
using PathChar = char;
inline constexpr std::size_t kSlotPathLength = 4096;  // PATH_MAX: no longer path opens anyway
#endif

// One pending file per export at once, and one more for a file that stays
// pending for a whole run (the gallery's page).
inline constexpr unsigned kSlots = 65;

// Stores `name` in a free slot, in the form the platform's remove call takes;
// -1 when the name is too long or no slot is free. Only inside a naming section.
int RegisterName(const std::string& name);
int RegisterPathUnits(const PathChar* path, std::size_t length);  // RegisterName's shared half

// Gives the slot back; a handler that already took it keeps it, since the
// process is then ending.
void ReleaseSlot(int slot);

// Makes one folder; true when it exists afterwards (made now, which `made`
// says, or before).
Error MakeFolder(const std::string& path, bool& made);

// Removes a pending file's name (the platform's own call).
void RemoveName(const std::string& name);

// What a system error number stands for where an output is written: the
// platform's own number (errno on POSIX, GetLastError on Windows), and the
// run-time library's errno. The Failure forms carry the number along.
Error ErrorOf(int error);
Error ErrorOfErrno(int error);
IoResult FailureOf(int error);
IoResult FailureOfErrno(int error);

// Every change to what exists under a name (making, naming or renaming a
// pending file, and registering its name) happens inside a naming section. The
// first interrupt marks the process as stopping, waits until no naming section is
// open, and only then removes what the table holds; a naming section opened after
// that is closed from the start (open() is false) and its step is skipped.
// While a naming section is open, the interrupt signals are held off this thread, so
// a handler never waits for the very thread it interrupted; and on POSIX
// nothing inside one allocates, since the handler may have interrupted
// another thread inside the allocator. Sections nest.
class NamingSection {
 public:
  NamingSection();
  ~NamingSection();
  NamingSection(const NamingSection&) = delete;
  NamingSection& operator=(const NamingSection&) = delete;
  bool open() const { return open_; }

 private:
  bool open_;
};

// For the handler, on any thread, any number of times at once: the first
// call stops the process's naming and removes every registered file, once
// (remove(path) on each); later calls wait until that cleanup is done, so
// none ends the process while files are still being removed.
void StopAndRemovePending(void (*remove)(const PathChar* path));

// The table of announced lines (PendingFile::Announce): each kept in a
// block of its own with its line end, which the handler writes, once its file is
// in place, before it ends the process.
int ArmNotice(const std::string& line);  // -1: none kept
void PublishNotice(int notice);          // inside the naming section that puts its file in place
void UnpublishNotice(int notice);        // the file in place was taken back
void DropNotice(int notice);             // its file never got in place
// Writes a line of the report with its line end (the platform's own):
// async-signal-safe on POSIX.
bool WriteNoticeText(const char* text, std::size_t length);

// The processors this process is bound to; 0 when the system does not say.
unsigned AffinityCount();

// Writes the line through the console's own Unicode output when standard
// output is a console that needs it; false otherwise.
bool WriteConsoleLine(const std::string& line);
// The line as it goes to a file or a pipe.
std::string StreamText(const std::string& line);

// A large block placed as the platform likes best; nullptr to take the
// plain heap's (also for blocks too small to care).
void* AllocateLarge(std::size_t size);

// How far a stream has written (past 2 GiB too).
std::uint64_t StreamPosition(std::FILE* stream);

// The platform's hooks for NamingSection and the handler.
void HoldInterrupts();
void ReleaseInterrupts();
void PauseBriefly();  // async-signal-safe

}  // namespace quarv::platform::internal
