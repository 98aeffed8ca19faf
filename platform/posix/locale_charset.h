// The locale's character set: a code page (platform/code_page.h) of the POSIX layer.
#pragma once

#include "platform/code_page.h"

namespace platform {

// The character set of the user's locale, for what comes from outside in it: a "REGEDIT4" file
// that regedit wrote in a legacy code page. Not the programs' narrow text, which is UTF-8 whatever
// the locale. Bytes it cannot read become U+FFFD and characters it lacks '?', so a caller that
// must not change a text reads the result back.
class LocaleCharset : public CodePage {};

template <>
LocaleCharset& Seam<LocaleCharset>::real();

inline LocaleCharset& localeCharset() { return Seam<LocaleCharset>::get(); }

}  // namespace platform
