// The public conformance corpus: files named y_* must be accepted, n_* refused, i_* may go
// either way; none may crash the reader.
//
// The reader wants an object at the top level, so each file's text is read as the value of a
// member: {"k": <text>}. It is also read as it is, where only the absence of a crash counts
// (text after a top-level object is never examined, so many n_* files read fine on their own).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document_test_util.h"

namespace vornelith {
namespace {

using testsupport::CaseId;
using testsupport::readMessage;
using testsupport::roundTrip;

const std::string kCorpus = VORNELITH_TEST_DATA "/conformance";

// Files that are refused on their own but accepted once wrapped. Each is invalid only because of
// a stray "}" after a complete value; inside the wrapper that "}" closes the wrapping object and
// whatever follows is never examined.
//   n_structure_object_followed_by_closing_object.json: {}}  ->  {"k": {}}}
const std::set<std::string> kAcceptedWhenWrapped = {
    "n_structure_object_followed_by_closing_object.json",
};

struct CorpusFile {
  std::string id;
  std::string name;
};

void PrintTo(const CorpusFile& file, std::ostream* out) { *out << file.name; }

/// A test name made of letters and digits only, e.g. "n_number_+1.json" -> "NNumberPlus1".
std::string idOf(const std::string& name) {
  std::string id;
  bool upper = true;
  for (char c : name.substr(0, name.size() - 5)) {  // without ".json"
    if (c == '_') {
      upper = true;
      continue;
    }
    if (std::isalnum(static_cast<unsigned char>(c))) {
      id.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    } else {
      switch (c) {
        case '+': id += "Plus"; break;
        case '-': id += "Minus"; break;
        case '.': id += "Dot"; break;
        case '#': id += "Hash"; break;
        default: id += testsupport::numbered("X", static_cast<unsigned char>(c)); break;
      }
    }
    upper = false;
  }
  return id;
}

std::vector<CorpusFile> corpusFiles() {
  std::vector<CorpusFile> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus, error)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.ends_with(".json")) files.push_back({"", name});
  }
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  std::set<std::string> taken;
  for (CorpusFile& file : files) {
    std::string id = idOf(file.name);
    for (int n = 2; taken.count(id); ++n) id = idOf(file.name) + "N" + std::to_string(n);
    taken.insert(id);
    file.id = id;
  }
  return files;
}

std::string fileText(const std::string& name) {
  std::ifstream in(kCorpus + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Whatever reads is written in a form that reads back to the same text.
void expectCanonical(const std::string& text) {
  std::string written = roundTrip(text);
  ASSERT_FALSE(written.starts_with("<failed")) << written;
  EXPECT_EQ(roundTrip(written), written);
}

class ConformanceTest : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(ConformanceTest, Wrapped) {
  const std::string& name = GetParam().name;
  std::string text = "{\"k\": " + fileText(name) + "}";
  std::string message = readMessage(text);
  bool accepted = message == "<ok>";
  switch (name[0]) {
    case 'y': EXPECT_TRUE(accepted) << message; break;
    case 'n':
      if (kAcceptedWhenWrapped.count(name)) {
        EXPECT_TRUE(accepted) << message;
      } else {
        EXPECT_FALSE(accepted);
        // Refused for its grammar, not for a kind or a number range.
        EXPECT_TRUE(message == "unexpected EOF" || message.starts_with("invalid character ")) << message;
      }
      break;
    default: break;
  }
  if (accepted) expectCanonical(text);
}

TEST_P(ConformanceTest, Unwrapped) {
  const std::string& name = GetParam().name;
  std::string text = fileText(name);
  std::string message = readMessage(text);
  // Valid JSON may still be the wrong kind at the top level, but its grammar is never refused.
  if (name[0] == 'y') {
    EXPECT_TRUE(message == "<ok>" || message.starts_with("json: cannot unmarshal ")) << message;
  }
  if (message == "<ok>") expectCanonical(text);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ConformanceTest, ::testing::ValuesIn(corpusFiles()), CaseId());

TEST(ConformanceCorpus, IsPresent) {
  std::vector<CorpusFile> files = corpusFiles();
  auto count = [&files](char kind) {
    return std::count_if(files.begin(), files.end(),
                         [kind](const CorpusFile& f) { return f.name[0] == kind; });
  };
  EXPECT_GT(count('y'), 50);
  EXPECT_GT(count('n'), 100);
  EXPECT_GT(count('i'), 10);
}

}  // namespace
}  // namespace vornelith
