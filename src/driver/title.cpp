#include "driver/title.h"

#include <charconv>
#include <cstring>

#include "platform/date.h"

namespace {

// The templates, upper case. Their second bytes differ, so at most one matches.
constexpr std::string_view spaceTemplate = "$S$";
constexpr std::string_view dateTemplate = "$YMD$";
constexpr std::string_view monthDayTemplate = "$MD$";

// True when rest begins with templ (upper case), ignoring the case of ASCII
// letters in rest. Stops at the first differing byte, never reads past rest.
bool startsWithTemplate(std::string_view rest, std::string_view templ) {
  if (rest.size() < templ.size()) return false;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    char c = rest[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != templ[i]) return false;
  }
  return true;
}

// Output cursor over a field of outSize (at least 1) bytes: once a put would
// leave no room for the terminating zero, nothing more is written.
class TitleWriter {
 public:
  TitleWriter(char* out, std::size_t outSize) : out_(out), capacity_(outSize - 1) {}

  void put(std::string_view bytes) {
    if (overflow_ || bytes.size() > capacity_ - length_) {
      overflow_ = true;
      return;
    }
    std::memcpy(out_ + length_, bytes.data(), bytes.size());
    length_ += bytes.size();
  }

  // Writes number in decimal, without leading zeros.
  void putNumber(int number) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, number);
    put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }

  long finish() {
    if (overflow_) return -1;
    out_[length_] = '\0';
    return static_cast<long>(length_);
  }

  bool failed() const { return overflow_; }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool overflow_ = false;
};

}  // namespace

long expandTitle(std::string_view value, char* out, std::size_t outSize) {
  if (out == nullptr || outSize == 0) return -1;
  TitleWriter writer(out, outSize);
  std::size_t pos = 0;
  while (pos < value.size() && !writer.failed()) {
    std::size_t dollar = value.find('$', pos);
    if (dollar == std::string_view::npos) dollar = value.size();
    writer.put(value.substr(pos, dollar - pos));
    pos = dollar;
    if (pos == value.size()) break;

    std::string_view rest = value.substr(pos);
    if (startsWithTemplate(rest, spaceTemplate)) {
      writer.put(" ");
      pos += spaceTemplate.size();
    } else if (startsWithTemplate(rest, dateTemplate)) {
      SystemDate date = systemDate();
      writer.putNumber(date.year % 100);
      writer.put("/");
      writer.putNumber(date.month);
      writer.put("/");
      writer.putNumber(date.day);
      pos += dateTemplate.size();
    } else if (startsWithTemplate(rest, monthDayTemplate)) {
      SystemDate date = systemDate();
      writer.putNumber(date.month);
      writer.put("/");
      writer.putNumber(date.day);
      pos += monthDayTemplate.size();
    } else {
      writer.put("$");
      pos += 1;
    }
  }
  return writer.finish();
}
