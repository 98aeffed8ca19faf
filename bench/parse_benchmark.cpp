// Parsing a launcher command line and writing the native client's back out, at growing sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "options/client_option_definitions.h"
#include "options/client_options.h"

namespace {

// Typical options, numbered so that no two pieces are the same, up to at least `bytes`.
std::string commandLineOf(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    text += " -h host" + n + " -u \"user " + n + "\" -a app" + n + " -r arg" + n + " -c -mm -kb en-" + n;
  }
  return text;
}

void ParseAndRebuild(benchmark::State& state) {
  const std::string text = commandLineOf(static_cast<size_t>(state.range(0)) * 1024);
  for (auto _ : state) {
    ClientOptions options(text.c_str());
    UTL_String line = options.buildCommandLine(GROUP_NATIVE, 1);
    benchmark::DoNotOptimize(line.narrow());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ParseAndRebuild)->Arg(1)->Arg(8)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
