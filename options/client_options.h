#pragma once

#include "options/options.h"

// The option set of the launcher: the general mechanism bound to clientOptionDefinitions.
class ClientOptions : public Options {
 public:
  // The launcher's command line after the program name.
  explicit ClientOptions(const char* commandLine);
  // The query text of a launch request, pairs such as host=srv1&application=calc.
  explicit ClientOptions(UTL_String query);
  // Words already split, as a process entry gets them where the system splits command lines itself.
  ClientOptions(const int& argc, const char* const* const& argv);
  ~ClientOptions() override;
};
