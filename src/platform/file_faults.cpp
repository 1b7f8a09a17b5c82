#include "platform/file_faults.h"

#include <atomic>

namespace {

// The test hook asked before every open, read, write and close; null in a
// normal run.
std::atomic<FileFaultHook> faultHook{nullptr};
// Calls of each kind made since the hook was set (from any thread), indexed
// by FileOperation.
std::atomic<long> calls[4];
// The test hook asked for the file of each open; null in a normal run.
std::atomic<FileOpenHook> openHook{nullptr};

}  // namespace

bool injectedFault(FileOperation operation) {
  const long index = calls[static_cast<int>(operation)].fetch_add(1, std::memory_order_relaxed);
  const FileFaultHook hook = faultHook.load(std::memory_order_acquire);
  return hook != nullptr && hook(operation, index);
}

FileHandle openedByHook(const char* name, bool write) {
  const FileOpenHook hook = openHook.load(std::memory_order_acquire);
  return hook == nullptr ? -1 : hook(name, write);
}

void setFileOpenHook(FileOpenHook hook) { openHook.store(hook, std::memory_order_release); }

void setFileFaultHook(FileFaultHook hook) {
  for (std::atomic<long>& count : calls) count.store(0, std::memory_order_relaxed);
  faultHook.store(hook, std::memory_order_release);
}
