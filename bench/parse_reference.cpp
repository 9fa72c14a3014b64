// parse_reference FILE [ROUNDS]
//
// How our reader compares with the fastest published way of parsing JSON: simdjson's DOM parser,
// which finds the structure with SIMD instructions (the widest kernel the processor has) before
// it builds its tree. Both parse the same text in memory, in turn, ROUNDS times (7), each round
// with fresh memory as a run of the tool has (a new arena; a new parser), and the medians are
// printed with their ratio; beside them, our writer's time for the text of the document we read
// (sorted, escaped, indented; handed to an output that discards it). Integers of 20 digits or more, which
// that parser refuses, are given a fraction (".0") in the text first, for both. Built only where the simdjson
// headers are installed (Debian: libsimdjson-dev); never part of the tool.
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/arena.h"
#include "document/reader.h"
#include "document/writer.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text with ".0" after every number of 20 digits or more that is an integer.
std::string withoutHugeIntegers(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64);
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString || (c != '-' && !isDigit(c))) {
      out += c;
      if (inString && c == '\\' && i + 1 < text.size()) out += text[++i];
      if (c == '"') inString = !inString;
      ++i;
      continue;
    }
    // A number: its whole token, then the fraction if it is a long integer.
    size_t end = i + 1;
    bool integer = true;
    for (; end < text.size(); ++end) {
      const char d = text[end];
      if (isDigit(d)) continue;
      if (d != '.' && d != 'e' && d != 'E' && d != '+' && d != '-') break;
      integer = false;
    }
    out.append(text, i, end - i);
    if (integer && end - i - (c == '-' ? 1 : 0) >= 20) out += ".0";
    i = end;
  }
  return out;
}

// Takes the text and forgets it: the writer's work without the file's.
class Discard final : public vornelith::Output {
 public:
  bool append(std::string_view piece) override {
    bytes += piece.size();
    return true;
  }
  vornelith::Failure finish() override { return {}; }
  size_t bytes = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parse_reference FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "parse_reference: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string text = withoutHugeIntegers(
      std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  const simdjson::padded_string padded(text);
  using Clock = std::chrono::steady_clock;
  std::vector<double> ours;
  std::vector<double> reference;
  std::vector<double> writing;
  size_t written = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      vornelith::Arena arena;
      vornelith::Value root;
      const auto start = Clock::now();
      const vornelith::Failure failure = vornelith::parseDocument(text, arena, root);
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!failure.ok()) {
        std::fprintf(stderr, "parse_reference: our reader: %s\n", failure.message().c_str());
        return 1;
      }
      Discard discard;
      const auto writeStart = Clock::now();
      (void)vornelith::writeDocument(discard, root);
      writing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - writeStart).count());
      written = discard.bytes;
    }
    {
      simdjson::dom::parser parser;
      simdjson::dom::element root;
      const auto start = Clock::now();
      const auto error = parser.parse(padded).get(root);
      reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (error) {
        std::fprintf(stderr, "parse_reference: simdjson: %s\n", simdjson::error_message(error));
        return 1;
      }
    }
  }
  const double ourMedian = median(ours);
  const double referenceMedian = median(reference);
  std::printf("%s: %.1f MB, %d rounds, simdjson kernel %s\n", argv[1], static_cast<double>(text.size()) / 1e6,
              rounds, simdjson::get_active_implementation()->name().c_str());
  std::printf("our reader      %8.1f ms  %6.2f GB/s\n", ourMedian,
              static_cast<double>(text.size()) / ourMedian / 1e6);
  std::printf("simdjson (DOM)  %8.1f ms  %6.2f GB/s\n", referenceMedian,
              static_cast<double>(text.size()) / referenceMedian / 1e6);
  std::printf("ours / simdjson %8.2f\n", ourMedian / referenceMedian);
  const double writeMedian = median(writing);
  std::printf("our writer      %8.1f ms  %6.2f GB/s of text written (%.1f MB)\n", writeMedian,
              static_cast<double>(written) / writeMedian / 1e6, static_cast<double>(written) / 1e6);
  return 0;
}
