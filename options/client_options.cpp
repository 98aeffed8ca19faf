#include "options/client_options.h"

#include "options/client_option_definitions.h"

ClientOptions::ClientOptions(const char* commandLine)
    : Options(clientOptionDefinitions, CLIENT_OPTION_COUNT) {
  parseCommandLine(commandLine);
}

ClientOptions::ClientOptions(UTL_String query) : Options(clientOptionDefinitions, CLIENT_OPTION_COUNT) {
  parseQuery(query);
}

ClientOptions::ClientOptions(const int& argc, const char* const* const& argv)
    : Options(clientOptionDefinitions, CLIENT_OPTION_COUNT) {
  parseArguments(argc, argv);
}

ClientOptions::~ClientOptions() {}
