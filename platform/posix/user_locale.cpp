// The user's locale, taken once and only when asked for.
#include "platform/posix/user_locale.h"

#include <atomic>
#include <clocale>

namespace platform {
namespace {

std::atomic<bool> userLocaleWanted{false};

}  // namespace

void useUserLocale() { userLocaleWanted.store(true); }

void adoptUserLocaleIfWanted() {
  if (!userLocaleWanted.load()) return;
  static const bool adopted = std::setlocale(LC_CTYPE, "") != nullptr;
  (void)adopted;
}

}  // namespace platform
