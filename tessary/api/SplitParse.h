// A large model file parsed on both cores. The text is cut inside the array
// that ends the top-level entity list (in files as they are usually written,
// the list's "edges" or "faces", most of the file), when that list is the
// only one (no groups, no definitions) and ends the document or only the
// camera and scenes follow it: the document up to the
// cut, with a marker item closing that array and then the rest of the
// document after it, is parsed on one core while the array's remaining items
// are parsed as an array of their own on the other.
// A few items between the two parts, where the marker was written over them,
// make a third, tiny array.
//
// The result is exactly the document a whole parse gives: every part must
// parse, the items around each cut must be whole items, and the marker must
// come out as the last item of the array the loader reads. Anything else
// (a text that does not end in that array, a cut that falls inside an item,
// a syntax error anywhere) makes the split give up, and the text is parsed
// whole, which finds the same document or reports the error where it lies.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

// The items of a JSON array that may have been parsed in parts: the items of
// a few ranges of arrays, one range after another.
class ItemList {
 public:
  ItemList() = default;
  explicit ItemList(simdjson::dom::array whole);

  // Appends the items of [begin, end) (of one array).
  void Append(simdjson::dom::array::iterator begin, simdjson::dom::array::iterator end,
              std::size_t count);
  std::size_t size() const { return size_; }

  class Iterator {
   public:
    simdjson::dom::element operator*() const { return *at_; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const {
      return part_ == other.part_ && (part_ == list_->partCount_ || at_ == other.at_);
    }

   private:
    friend class ItemList;
    void SkipEmpty();
    const ItemList* list_ = nullptr;
    std::size_t part_ = 0;
    simdjson::dom::array::iterator at_;
  };
  Iterator begin() const;
  Iterator end() const;

 private:
  struct Part {
    simdjson::dom::array::iterator begin, end;
  };
  static constexpr std::size_t kMaxParts = 3;
  std::array<Part, kMaxParts> parts_{};
  std::size_t partCount_ = 0;
  std::size_t size_ = 0;
};

// Where a text is cut (byte offsets). The head is text[0, cut) followed by
// the marker and text[close, end); the middle array holds the items of
// text(cut, resume); the tail array is text[resume, close] with its first
// byte, a comma, read as "[".
struct SplitPlan {
  std::size_t cut;     // a comma between two items of the last array
  std::size_t resume;  // a later comma between two items of that array
  std::size_t close;   // the bracket closing that array
};

// Picks the cuts for a text whose marker item takes `markerSize` bytes, or
// nothing when the text does not end in an array closed by "]}}", or by
// "]}," before a "camera" or "scenes" field near the end (spaces allowed),
// when it names "entities" more than once, or when no pair of item
// boundaries is found past its middle. All of these
// are guesses the parse then checks: the boundaries are commas between a
// closing and an opening bracket, where the next item starts like the
// array's last.
std::optional<SplitPlan> PlanSplit(std::string_view text, std::size_t markerSize);

class SplitDocument {
 public:
  // Parses `text`, `size` bytes followed by simdjson's padding, in parts, at
  // most `maxDepth` arrays and objects deep. The text is written to while
  // the parts are parsed and is as it was when this returns. False when the
  // text is smaller than `splitFrom` bytes, does not lend itself to a split
  // or a part does not parse (a whole parse then decides); nothing is kept.
  bool Parse(char* text, std::size_t size, std::size_t maxDepth, std::size_t splitFrom);

  // After a successful Parse: the document, whose split array ends in the
  // marker item, which field of the last top-level "entities" holds that
  // array, and all of that array's items (without the marker).
  simdjson::dom::element Root() const { return head_.root(); }
  std::string_view Key() const { return key_; }
  const ItemList& Items() const { return items_; }

 private:
  bool Assemble(std::string_view marker);
  void Drop();

  simdjson::dom::document head_, middle_, tail_;
  std::string key_;
  ItemList items_;
};

}  // namespace tessary
