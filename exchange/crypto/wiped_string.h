#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace campaign_desk {

// Overwrites the characters of a string that held a secret (its whole
// buffer, so that a longer value written earlier leaves nothing behind) and
// empties it.
void wipe(std::string& text);

// A text that holds a secret in passing and is copied with the records that
// carry it (a proxy URL with its user name and password): an ordinary string
// whose characters are overwritten whenever a copy goes, is assigned over or
// is cleared, and whose moved-from source keeps nothing either.
class WipedString {
 public:
  WipedString() = default;
  WipedString(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  WipedString(const char* text) : text_(text) {}              // NOLINT(google-explicit-constructor)
  WipedString(const WipedString& other) : text_(other.text_) {}
  WipedString(WipedString&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  WipedString& operator=(const WipedString& other) {
    if (this != &other) {
      wipe(text_);
      text_ = other.text_;
    }
    return *this;
  }
  WipedString& operator=(WipedString&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  ~WipedString() { wipe(text_); }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT(google-explicit-constructor)
  operator std::string_view() const { return text_; }    // NOLINT(google-explicit-constructor)
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  void clear() { wipe(text_); }

  friend bool operator==(const WipedString& left, const WipedString& right) { return left.text_ == right.text_; }
  friend bool operator==(const WipedString& left, std::string_view right) { return left.text_ == right; }
  friend bool operator==(const WipedString& left, const std::string& right) { return left.text_ == right; }
  friend bool operator==(const WipedString& left, const char* right) { return left.text_ == right; }

 private:
  std::string text_;
};

}  // namespace campaign_desk
