// A trigger box for tests: opens a pseudo-terminal pair, writes the terminal
// side's name to <folder>/terminal, and appends every byte that arrives to
// <folder>/bytes as "<microseconds since the epoch> <byte>", one line each,
// until it is killed or 120 s have passed. Wall-clock time, so that a test
// can compare arrivals with times taken in another process (Octave's tic).
#include <poll.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

long long microseconds_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  int controller, terminal;  // the terminal side stays open, so reads wait rather than fail
  char name[256];
  if (openpty(&controller, &terminal, name, nullptr, nullptr) != 0) return 1;
  std::FILE* bytes = std::fopen((folder + "/bytes").c_str(), "w");
  // Written under another name and renamed, so a reader never sees half of it.
  std::FILE* named = std::fopen((folder + "/terminal.part").c_str(), "w");
  if (!bytes || !named) return 1;
  std::fprintf(named, "%s\n", name);
  std::fclose(named);
  std::rename((folder + "/terminal.part").c_str(), (folder + "/terminal").c_str());

  const long long end = microseconds_now() + 120000000LL;
  pollfd readable{controller, POLLIN, 0};
  while (microseconds_now() < end) {
    if (poll(&readable, 1, 100) != 1) continue;
    unsigned char chunk[64];
    const ssize_t count = read(controller, chunk, sizeof chunk);
    const long long arrived = microseconds_now();
    for (ssize_t i = 0; i < count; ++i) std::fprintf(bytes, "%lld %u\n", arrived, unsigned{chunk[i]});
    std::fflush(bytes);
  }
  return 0;
}
