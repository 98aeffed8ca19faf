// The programs' terminate handler: what a program says when an exception ends it.
//
// Such an exception escapes a destructor, a function that may not throw, or a thread. This takes
// the place of the C++ run-time's handler of the same name, which std::terminate calls unless told
// otherwise. That one gives the exception's type demangled, and its demangler is 38 KB of code and
// 3 KB of tables that the loader relocates at every start of the program, a page of memory written
// each time for a message that should never be shown. This one gives the type's name as the
// compiler writes it (c++filt turns it into the declared name) and the exception's own text, and
// ends the program as that one does, by abort.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace {

void tell(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

}  // namespace

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static bool terminating = false;
  if (terminating) {
    // The exception's text itself threw.
    tell("terminate called recursively\n");
    std::abort();
  }
  terminating = true;
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    tell("terminate called without an active exception\n");
    std::abort();
  }
  tell("terminate called after throwing an exception of type ");
  tell(type->name());
  try {
    throw;
  } catch (const std::exception& error) {
    tell(": ");
    tell(error.what());
  } catch (...) {
  }
  tell("\n");
  std::abort();
}

}  // namespace __gnu_cxx
