#pragma once
#include "platform/seam.h"

namespace platform {

// The debugger output: one text at a time, passed on exactly as given.
class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  virtual void write(const char* text) = 0;
};

template <>
DebugOutput& Seam<DebugOutput>::real();

inline void outputDebugString(const char* text) { Seam<DebugOutput>::get().write(text); }

}  // namespace platform
