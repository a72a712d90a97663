#include "host/win32/ThreadState.h"

#include <windows.h>

#include <new>

#include "platform/win32/Locks.h"
#include "platform/win32/RunTimeErrors.h"

namespace quillmark {
namespace {

// A thread's block, linked into the list of all blocks.
struct Block {
  ThreadState state;
  Block* previous = nullptr;
  Block* next = nullptr;
};

// Trivially destructible on purpose: nothing of ours may run after unload.
// The lock only guards the list of all blocks, used to free them when the
// DLL unloads.
volatile LONG g_tlsIndex = static_cast<LONG>(TLS_OUT_OF_INDEXES);
SRWLOCK g_blocksLock = SRWLOCK_INIT;
Block* g_blocks = nullptr;

DWORD TlsIndexAllocated() {
  const DWORD index = static_cast<DWORD>(g_tlsIndex);
  if (index != TLS_OUT_OF_INDEXES) return index;
  const DWORD fresh = ::TlsAlloc();
  if (fresh == TLS_OUT_OF_INDEXES) RaiseOsError(::GetLastError());
  const LONG before = InterlockedCompareExchange(&g_tlsIndex, static_cast<LONG>(fresh),
                                                 static_cast<LONG>(TLS_OUT_OF_INDEXES));
  if (before == static_cast<LONG>(TLS_OUT_OF_INDEXES)) return fresh;
  ::TlsFree(fresh);  // another thread was first
  return static_cast<DWORD>(before);
}

void Unlink(Block* block) noexcept {
  if (block->previous) block->previous->next = block->next;
  else g_blocks = block->next;
  if (block->next) block->next->previous = block->previous;
}

}  // namespace

ThreadState& CurrentThreadState() {
  const DWORD index = TlsIndexAllocated();
  if (auto* block = static_cast<Block*>(::TlsGetValue(index))) return block->state;
  auto* block = new (std::nothrow) Block;
  if (!block) throw RunTimeError(RunTimeErrorNumber::OutOfMemory);
  if (!::TlsSetValue(index, block)) {
    const DWORD error = ::GetLastError();
    delete block;
    RaiseOsError(error);
  }
  const ExclusiveLock blocks(g_blocksLock);
  block->next = g_blocks;
  if (g_blocks) g_blocks->previous = block;
  g_blocks = block;
  return block->state;
}

void FreeThreadState() noexcept {
  const DWORD index = static_cast<DWORD>(g_tlsIndex);
  if (index == TLS_OUT_OF_INDEXES) return;
  auto* block = static_cast<Block*>(::TlsGetValue(index));
  if (!block) return;
  ::TlsSetValue(index, nullptr);
  {
    const ExclusiveLock blocks(g_blocksLock);
    Unlink(block);
  }
  delete block;
}

void FreeAllThreadStates(bool processIsTerminating) noexcept {
  if (processIsTerminating) return;
  const DWORD index = static_cast<DWORD>(g_tlsIndex);
  if (index == TLS_OUT_OF_INDEXES) return;
  {
    const ExclusiveLock blocks(g_blocksLock);
    while (g_blocks) {
      Block* block = g_blocks;
      Unlink(block);
      delete block;
    }
  }
  // A fresh index starts NULL on every thread, so no thread keeps a pointer
  // to a freed block.
  ::TlsFree(index);
  g_tlsIndex = static_cast<LONG>(TLS_OUT_OF_INDEXES);
}

}  // namespace quillmark
