#include <string>

#include "document/writer.h"
#include "service/mergeservice.h"
#include "system/replacingfile.h"

namespace vornelith {

namespace {

// Hands the pieces of the text to the file that replaces the destination (or to the
// destination itself, where no replacement can be made); see ReplacingFile.
class ReplacingOutput final : public Output {
 public:
  explicit ReplacingOutput(ReplacingFile& file) : file_(file) {}

  bool append(std::string_view piece) override {
    failure_ = file_.write(piece);
    return failure_.ok();
  }
  Failure finish() override {
    if (!failure_.ok()) return std::move(failure_);
    return file_.commit();
  }

 private:
  ReplacingFile& file_;
  Failure failure_;
};

}  // namespace

Failure mergeServiceImpl::dumpFile(const std::string& path, const Value& root) const {
  // Opened without truncation: the old content stays until the new text is safely written.
  ReplacingFile file(path);
  if (Failure f = file.open(0666); !f.ok()) return f;
  ReplacingOutput output(file);
  return writeDocument(output, root);
}

}  // namespace vornelith
