#include "platform/posix/program_code.h"

#include <link.h>
#include <sys/auxv.h>

#include <cstdint>

namespace platform {

void prefetchProgramCode() {
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
  const unsigned long count = getauxval(AT_PHNUM);
  if (headers == nullptr) return;
  // Where the program was loaded: its headers' address less the address they were linked at.
  const ElfW(Phdr)* self = nullptr;
  for (unsigned long i = 0; i < count && self == nullptr; ++i) {
    if (headers[i].p_type == PT_PHDR) self = &headers[i];
  }
  if (self == nullptr) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(headers) - self->p_vaddr;
  const size_t CACHE_LINE = 64;
  for (unsigned long i = 0; i < count; ++i) {
    if (headers[i].p_type != PT_LOAD || (headers[i].p_flags & PF_X) == 0) continue;
    const char* code = reinterpret_cast<const char*>(base + headers[i].p_vaddr);
    for (size_t at = 0; at < headers[i].p_filesz; at += CACHE_LINE) __builtin_prefetch(code + at, 0, 2);
  }
}

}  // namespace platform
