// A program that starts the Pragmatic lobby feed on the socket named by its
// argument and returns from main while the feed still runs: the process
// must end all the same (the socket test watches it from outside).

#include "providers/pp_feed.h"

using namespace brisquel;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pp_feed::configure(argv[1], "c", "https://o.test");
  if (!pp_feed::feed_start(20)) return 3;
  return 0;
}
