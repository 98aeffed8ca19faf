#pragma once

namespace platform {

// Asks the processor to fetch the program's own code into its cache, all of it at once. A start
// spends more on running code for the first time, each line fetched from memory only when it is
// reached, than on the instructions themselves; asked for together, the fetches overlap, and the
// start then finds its code in the cache. Nothing is read that the program does not map already.
void prefetchProgramCode();

}  // namespace platform
