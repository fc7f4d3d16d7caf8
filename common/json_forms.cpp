#include "common/json_forms.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk {
namespace {

void write_spaced(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += Json(it.key()).dump(-1, ' ', true);
      out += ": ";
      write_spaced(it.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      write_spaced(element, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', true);
  }
}

}  // namespace

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', true); }

std::string dump_spaced(const Json& value) {
  std::string out;
  write_spaced(value, out);
  return out;
}

std::string dump_indented(const Json& value) { return value.dump(2, ' ', false); }

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

std::string json_to_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dump_spaced(value);
}

double real_from(const Json& value, std::string_view what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string())
    if (auto parsed = parse_decimal(value.get_ref<const std::string&>())) return *parsed;
  throw std::runtime_error(fmt::format("{} is not a number: {}", what, json_to_text(value)));
}

std::optional<std::int64_t> whole_number_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto whole = value.get<std::uint64_t>();
    if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(whole);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  return whole_number_of_real(value.get<double>());
}

JsonTooDeep::JsonTooDeep() : std::runtime_error(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth)) {}

Json parse_json_bounded(std::string_view text) {
  // A value beyond the bound is dropped while parsing (the parser keeps its
  // own place without recursion); then the whole text is refused.
  bool too_deep = false;
  Json parsed = Json::parse(text.begin(), text.end(), [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth <= kMaxJsonDepth) return true;
    too_deep = true;
    return false;
  });
  if (too_deep) throw JsonTooDeep();
  return parsed;
}

// ------------------------------------------------------------ local JSON

namespace {

using Place = LocatedJson::Place;

// Where the parser stands in the text: the iterator it reads through moves
// this forward, one character at a time.
struct ReadPosition {
  std::size_t line = 1;
  std::size_t column = 0;  // characters read on this line
  Place last_read{1, 1};   // the character read last
  // Where the token being read began (its first character that is neither
  // blank nor a separator); unset between tokens.
  std::optional<Place> token_start;
};

// A character iterator over the text that keeps ReadPosition up to date.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, ReadPosition* position) : at_(at), position_(position) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    note(*at_);
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) { return a.at_ != b.at_; }

 private:
  void note(char c) const {
    if (c == '\n') {
      position_->last_read = Place{position_->line, position_->column + 1};
      ++position_->line;
      position_->column = 0;
      return;
    }
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++position_->column;  // not a UTF-8 continuation byte
    position_->last_read = Place{position_->line, std::max<std::size_t>(position_->column, 1)};
    const bool between_tokens = c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ':';
    if (!between_tokens && !position_->token_start) position_->token_start = Place{position_->line, position_->column};
  }

  const char* at_;
  ReadPosition* position_;
};

// The reason of a syntax error as the parser words it, without the text it
// last read (which may be part of a key).
std::string syntax_reason(const Json::exception& error) {
  std::string_view what = error.what();
  if (error.id == 406) return "number out of range";
  const auto start = what.find("syntax error");
  if (start == std::string_view::npos) return "not valid JSON";
  what.remove_prefix(start);
  const auto quoted = what.find("; last read:");
  if (quoted != std::string_view::npos) what = what.substr(0, quoted);
  return std::string(what);
}

std::string place_text(const Place& place) { return fmt::format("line {}, column {}", place.line, place.column); }

// Builds the value through the library's own tree builder and notes, beside
// it, the path being read and where each member and element began.
class LocatingHandler {
 public:
  LocatingHandler(Json& value, ReadPosition& position, LocatedJson& located,
                  std::initializer_list<std::string_view> secret_members)
      : builder_(value, false), position_(position), located_(located), secret_members_(secret_members) {}

  bool null() { return scalar() && builder_.null(); }
  bool boolean(bool value) { return scalar() && builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return scalar() && builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar() && builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const std::string& text) {
    return scalar() && builder_.number_float(value, text);
  }
  bool string(std::string& value) { return scalar() && builder_.string(value); }
  bool binary(Json::binary_t& value) { return scalar() && builder_.binary(value); }

  bool start_object(std::size_t size) { return open(false) && builder_.start_object(size); }
  bool start_array(std::size_t size) { return open(true) && builder_.start_array(size); }
  bool end_object() { return close() && builder_.end_object(); }
  bool end_array() { return close() && builder_.end_array(); }

  bool key(std::string& name) {
    Frame& frame = frames_.back();
    frame.value_done = false;
    if (frame.opaque) {
      position_.token_start.reset();
      return builder_.key(name);
    }
    frame.key = name;
    note_place(json_path_member(frame.path, name));
    return builder_.key(name);
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    // A character the reader refused stands where reading stopped; a token
    // out of place, where that token began.
    const bool refused_character = std::string_view(error.what()).find("; last read:") != std::string_view::npos;
    const Place place = refused_character ? position_.last_read : position_.token_start.value_or(position_.last_read);
    failure_ = fmt::format("{}{}: {}", place_text(place), field_text(), syntax_reason(error));
    return false;
  }

  // Why parsing stopped; "" when it did not.
  const std::string& failure() const { return failure_; }

 private:
  struct Frame {
    bool array = false;
    std::string path;
    std::size_t index = 0;    // elements begun, for an array
    std::string key;          // the member being read, for an object
    bool value_done = false;  // the member's value has been read
    bool opaque = false;      // within a secret member's value: no deeper path
  };

  bool is_secret(std::string_view name) const {
    for (const auto secret : secret_members_)
      if (name == secret) return true;
    return false;
  }

  // Whether a container opening now is (within) a secret member's value.
  bool opening_opaque() const {
    if (frames_.empty()) return false;
    const Frame& frame = frames_.back();
    return frame.opaque || (!frame.array && is_secret(frame.key));
  }

  // The path of the value about to begin, noting an element's place.
  std::string begin_value() {
    if (frames_.empty()) return "";
    Frame& frame = frames_.back();
    if (frame.opaque) return frame.path;
    if (!frame.array) return json_path_member(frame.path, frame.key);
    std::string path = json_path_element(frame.path, frame.index++);
    note_place(path);
    return path;
  }

  void end_value() {
    if (!frames_.empty()) frames_.back().value_done = true;
    position_.token_start.reset();
  }

  bool scalar() {
    begin_value();
    end_value();
    return true;
  }

  bool open(bool array) {
    if (frames_.size() > static_cast<std::size_t>(kMaxJsonDepth)) {
      failure_ = fmt::format("{}{}: nested deeper than {} levels", place_text(position_.last_read), field_text(),
                             kMaxJsonDepth);
      return false;
    }
    Frame frame;
    frame.array = array;
    frame.opaque = opening_opaque();
    frame.path = begin_value();
    frames_.push_back(std::move(frame));
    position_.token_start.reset();
    return true;
  }

  bool close() {
    frames_.pop_back();
    end_value();
    return true;
  }

  void note_place(const std::string& path) {
    located_.places[path] = position_.token_start.value_or(Place{position_.line, position_.column});
    position_.token_start.reset();
  }

  // ", in accounts[0].private_key" (or "after ...") for the member being read.
  std::string field_text() const {
    if (frames_.empty()) return "";
    const Frame& frame = frames_.back();
    if (frame.opaque) return ", in " + frame.path;
    if (frame.array) {
      if (frame.index == 0) return frame.path.empty() ? "" : ", in " + frame.path;
      return ", after " + json_path_element(frame.path, frame.index - 1);
    }
    if (frame.key.empty() && frame.path.empty()) return "";
    if (frame.key.empty()) return ", in " + frame.path;
    return (frame.value_done ? ", after " : ", in ") + json_path_member(frame.path, frame.key);
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  ReadPosition& position_;
  LocatedJson& located_;
  const std::initializer_list<std::string_view> secret_members_;
  std::vector<Frame> frames_;
  std::string failure_;
};

}  // namespace

LocatedJson LocatedJson::parse(std::string_view text, std::initializer_list<std::string_view> secret_members) {
  LocatedJson located;
  ReadPosition position;
  LocatingHandler handler(located.value, position, located, secret_members);
  const bool parsed = Json::sax_parse(CountingIterator(text.data(), &position),
                                      CountingIterator(text.data() + text.size(), &position), &handler);
  if (!parsed) {
    located.value = Json();  // what was built so far may be shallow or deep; it goes either way
    throw JsonTextError(handler.failure().empty() ? std::string("not valid JSON") : handler.failure());
  }
  return located;
}

std::string LocatedJson::place_of(const std::string& path) const {
  const auto it = places.find(path);
  return it == places.end() ? std::string() : place_text(it->second);
}

std::string json_path_member(std::string_view parent, std::string_view key) {
  const std::string shown = escape_control_characters(key);
  return parent.empty() ? shown : fmt::format("{}.{}", parent, shown);
}

std::string json_path_element(std::string_view parent, std::size_t index) {
  return fmt::format("{}[{}]", parent, index);
}

}  // namespace campaign_desk
