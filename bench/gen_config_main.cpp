// gen_config SHAPE SIZE_MB SEED SOURCE_PATH DELTA_PATH
//
// Writes a deterministic source/delta pair for the benchmarks: SHAPE is config, flat,
// numbers or minified; SIZE_MB is the source size in decimal megabytes (a fraction is allowed). Prints the
// two sizes in bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gen_config.h"

namespace {

class FileSink final : public vornelith::bench::TextSink {
 public:
  explicit FileSink(FILE* f) : f_(f) {}
  void write(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), f_) != text.size()) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  FILE* f_;
  bool failed_ = false;
};

FILE* openOrDie(const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "gen_config: cannot open %s: %s\n", path, std::strerror(errno));
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: gen_config config|flat|numbers|minified SIZE_MB SEED SOURCE DELTA\n");
    return 2;
  }
  auto shape = vornelith::bench::shapeNamed(argv[1]);
  char* end = nullptr;
  double megabytes = std::strtod(argv[2], &end);
  if (!shape || *end != '\0' || !(megabytes > 0)) {
    std::fprintf(stderr, "gen_config: bad shape or size\n");
    return 2;
  }
  uint64_t seed = std::strtoull(argv[3], nullptr, 10);

  FILE* sf = openOrDie(argv[4]);
  FILE* df = openOrDie(argv[5]);
  FileSink source(sf);
  FileSink delta(df);
  auto sizes = vornelith::bench::generate(*shape, static_cast<size_t>(megabytes * 1e6), seed, source, delta);
  bool failed = source.failed() || delta.failed();
  failed |= std::fclose(sf) != 0;
  failed |= std::fclose(df) != 0;
  if (failed) {
    std::fprintf(stderr, "gen_config: write failed\n");
    return 1;
  }
  std::printf("%zu %zu\n", sizes.sourceBytes, sizes.deltaBytes);
  return 0;
}
