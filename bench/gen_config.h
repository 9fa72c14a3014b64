#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornelith::bench {

/// The kinds of source/delta pair the generator makes.
enum class Shape {
  /// Configuration-like: nested settings, keyed arrays with keyed arrays inside their elements,
  /// map-like objects of objects, escaped and non-ASCII strings, numbers of every magnitude.
  Config,
  /// One top-level object of many small members (about a million at 100 MB).
  Flat,
  /// Keyed elements that carry long arrays of floating-point numbers.
  Numbers,
  /// A minified data export: no whitespace, short strings, deep nesting, few escapes.
  Minified,
};

/// The shape called `name` ("config", "flat", "numbers", "minified").
std::optional<Shape> shapeNamed(std::string_view name);

/// Where generated text goes, in pieces of up to about a megabyte.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
};

/// Sizes of what generate() wrote.
struct GeneratedSizes {
  size_t sourceBytes = 0;
  size_t deltaBytes = 0;
};

/// Writes a source document of about `sourceBytes` bytes (two-space indentation; none for the
/// minified shape) and a delta
/// of about a ninth of that. The delta changes about a tenth of the source's values and adds
/// members and keyed elements; every array it gives where the source holds an array is an array
/// of objects with a string "name", and it never gives a string, number, boolean or null where
/// the source holds an object or an array, nor names a member whose source value is null.
/// The same shape, size and seed give the same bytes on every machine.
GeneratedSizes generate(Shape shape, size_t sourceBytes, uint64_t seed, TextSink& source, TextSink& delta);

/// A generated pair held in memory.
struct GeneratedPair {
  std::string source;
  std::string delta;
};

/// generate() into two strings.
GeneratedPair generateInMemory(Shape shape, size_t sourceBytes, uint64_t seed);

}  // namespace vornelith::bench
