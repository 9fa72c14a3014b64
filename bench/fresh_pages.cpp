// How fast this machine gives a process memory it has not touched before, next to memory it
// touches again. Maps MB mebibytes (default 256) three times in a row, each time writing one
// byte to every 4 KiB page and then every byte; prints the rate of both, with huge pages asked
// for (madvise) and without. The first touch is what every fresh page of a merge costs.
//
//   build/bench/bench/fresh_pages [MB]

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const size_t size = static_cast<size_t>(argc > 1 ? std::atoi(argv[1]) : 256) << 20;
  for (int huge = 1; huge >= 0; --huge) {
    for (int round = 1; round <= 3; ++round) {
      void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) return 1;
      auto* bytes = static_cast<char*>(mapped);
      (void)madvise(bytes, size, huge != 0 ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
      auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < size; i += 4096) bytes[i] = 1;
      auto touched = std::chrono::steady_clock::now();
      std::memset(bytes, 2, size);
      auto written = std::chrono::steady_clock::now();
      auto rate = [size](auto from, auto to) {
        return static_cast<double>(size) / 1e6 / std::chrono::duration<double>(to - from).count();
      };
      std::printf("%s pages, round %d: first touch %.0f MB/s, written again %.0f MB/s\n",
                  huge != 0 ? "huge" : "small", round, rate(start, touched), rate(touched, written));
      munmap(bytes, size);
    }
  }
  return 0;
}
