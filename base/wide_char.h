#pragma once
#include <cwchar>

// Wide text is 16-bit UTF-16 everywhere: wchar_t where the platform's wchar_t is 16 bits wide
// (Windows), char16_t elsewhere. UTL_W("...") writes a literal of that type.
#if WCHAR_MAX <= 0xFFFF
typedef wchar_t UTL_WChar;
#define UTL_W(text) L##text
#else
typedef char16_t UTL_WChar;
#define UTL_W(text) u##text
#endif

static_assert(sizeof(UTL_WChar) == 2, "wide text is made of 16-bit units");
