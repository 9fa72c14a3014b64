// rapidjson_baseline SOURCE DELTA OUTPUT
//
// The yardstick of a fast general-purpose JSON library: reads both files whole, parses them
// (numbers rounded correctly, as vornelith does), sorts the members of every object of both
// documents by name bytes, and writes the source with tab indentation in one write. It does no
// merge, so it does less work than a merge would; it exists only for the benchmark table and is
// never part of the tool.
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool readFile(const char* path, std::string& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool writeFile(const char* path, const char* data, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

struct ByNameBytes {
  bool operator()(const rapidjson::Value::Member& a, const rapidjson::Value::Member& b) const {
    size_t la = a.name.GetStringLength();
    size_t lb = b.name.GetStringLength();
    int c = std::memcmp(a.name.GetString(), b.name.GetString(), std::min(la, lb));
    return c != 0 ? c < 0 : la < lb;
  }
};

void sortMembers(rapidjson::Value& v) {
  if (v.IsObject()) {
    std::sort(v.MemberBegin(), v.MemberEnd(), ByNameBytes());
    for (rapidjson::SizeType i = 0; i < v.MemberCount(); ++i) sortMembers(v.MemberBegin()[i].value);
  } else if (v.IsArray()) {
    for (auto& e : v.GetArray()) sortMembers(e);
  }
}

bool parse(const char* path, rapidjson::Document& doc) {
  std::string text;
  if (!readFile(path, text)) {
    std::fprintf(stderr, "rapidjson_baseline: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    std::fprintf(stderr, "rapidjson_baseline: %s: %s at %zu\n", path,
                 rapidjson::GetParseError_En(doc.GetParseError()), doc.GetErrorOffset());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rapidjson_baseline SOURCE DELTA OUTPUT\n");
    return 2;
  }
  rapidjson::Document source;
  rapidjson::Document delta;
  if (!parse(argv[1], source) || !parse(argv[2], delta)) return 1;
  sortMembers(source);
  sortMembers(delta);

  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent('\t', 1);
  source.Accept(writer);
  buffer.Put('\n');
  if (!writeFile(argv[3], buffer.GetString(), buffer.GetSize())) {
    std::fprintf(stderr, "rapidjson_baseline: cannot write %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  return 0;
}
