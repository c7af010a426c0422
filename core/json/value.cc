#include "core/json/value.h"

#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace ombra::json {
namespace {

// Walks the text like a const char* and counts what the parser has consumed,
// which tells the handler where each event happened.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  size_t* consumed = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    ++*consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return p == other.p; }
};

// Builds the Value tree from SAX events, treating repeated keys and depth as
// the options say.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  TreeBuilder(const size_t* consumed, const ParseOptions& options)
      : consumed_(consumed), options_(options) {}

  bool null() { return Put(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::kBool;
    v.boolean = b;
    return Put(std::move(v));
  }
  bool number_integer(number_integer_t i) {
    Value v;
    // The library reports every integer written with a minus sign here.
    if (i >= 0 && options_.minus_zero_is_unsigned) {
      v.kind = Value::Kind::kUnsigned;
      v.unsigned_value = static_cast<uint64_t>(i);
    } else {
      v.kind = Value::Kind::kSigned;
      v.signed_value = i;
    }
    return Put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t u) {
    Value v;
    v.kind = Value::Kind::kUnsigned;
    v.unsigned_value = u;
    return Put(std::move(v));
  }
  bool number_float(number_float_t f, const string_t&) {
    Value v;
    v.kind = Value::Kind::kFloat;
    v.float_value = f;
    return Put(std::move(v));
  }
  bool string(string_t& s) {
    Value v;
    v.kind = Value::Kind::kString;
    v.text = std::move(s);
    return Put(std::move(v));
  }
  bool binary(binary_t&) { return Fail("binary values are not JSON", *consumed_); }
  bool start_object(std::size_t) {
    if (stack_.size() >= options_.max_depth) return Fail("recursion limit exceeded", *consumed_);
    Value v;
    v.kind = Value::Kind::kObject;
    stack_.push_back(std::move(v));
    pending_.emplace_back();
    seen_keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    const size_t slot = FindMember(k);
    if (slot != kNewSlot && options_.repeated_keys == ParseOptions::RepeatedKeys::kRefuse) {
      return Fail("duplicate field `" + k + "`", *consumed_);
    }
    Pending& pending = pending_.back();
    pending.slot = slot;
    pending.key = std::move(k);
    return true;
  }
  bool end_object() {
    pending_.pop_back();
    seen_keys_.pop_back();
    return Close();
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= options_.max_depth) return Fail("recursion limit exceeded", *consumed_);
    Value v;
    v.kind = Value::Kind::kArray;
    stack_.push_back(std::move(v));
    pending_.emplace_back();
    return true;
  }
  bool end_array() {
    pending_.pop_back();
    return Close();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // The library's text reads "[json.exception.parse_error.N] parse error at
    // line L, column C: what"; keep "what" and give the position our way.
    std::string what = e.what();
    if (size_t colon = what.find(": ");
        what.rfind("[json.exception", 0) == 0 && colon != std::string::npos) {
      what = what.substr(colon + 2);
    }
    return Fail(std::move(what), position);
  }

  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }
  size_t failure_offset() const { return failure_offset_; }
  Value TakeRoot() { return std::move(root_); }

 private:
  bool Put(Value v) {
    v.end = *consumed_;
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().kind == Value::Kind::kArray) {
      stack_.back().items.push_back(std::move(v));
    } else if (Pending& pending = pending_.back(); pending.slot != kNewSlot) {
      stack_.back().members[pending.slot].second = std::move(v);
    } else {
      stack_.back().members.emplace_back(std::move(pending.key), std::move(v));
    }
    return true;
  }
  bool Close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return Put(std::move(done));
  }
  // The member of the innermost open object named `k`, or kNewSlot. Small
  // objects (every record the engine writes) are scanned, which needs no
  // allocation; an object of many keys gets a map, so it stays linear.
  size_t FindMember(const std::string& k) {
    const auto& members = stack_.back().members;
    if (members.size() < kIndexFrom) {
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == k) return i;
      }
      return kNewSlot;
    }
    auto& index = seen_keys_.back();
    if (index.empty()) {
      for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
    }
    // A new key takes the next member's place once its value arrives.
    auto [it, inserted] = index.try_emplace(k, members.size());
    return inserted ? kNewSlot : it->second;
  }
  bool Fail(std::string what, size_t offset) {
    if (!failed_) {
      failed_ = true;
      failure_ = std::move(what);
      failure_offset_ = offset;
    }
    return false;
  }

  // The key awaiting its value in an open object, and the member it replaces
  // when it was seen before (kNewSlot otherwise).
  static constexpr size_t kNewSlot = SIZE_MAX;
  static constexpr size_t kIndexFrom = 16;  // members before an object's keys get a map
  struct Pending {
    std::string key;
    size_t slot = kNewSlot;
  };

  const size_t* consumed_;
  // The depth limit also keeps a hostile document from exhausting the stack
  // when its tree is torn down.
  ParseOptions options_;
  std::vector<Value> stack_;
  std::vector<Pending> pending_;  // one per open array or object
  // key -> member, per open object, filled only from kIndexFrom members on
  std::vector<std::unordered_map<std::string, size_t>> seen_keys_;
  Value root_;
  bool failed_ = false;
  std::string failure_;
  size_t failure_offset_ = 0;
};

}  // namespace

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

const Value* Value::Find(std::string_view key) const {
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

Result<Document> Document::Parse(std::string text, const ParseOptions& options) {
  Document doc;
  doc.text_ = std::move(text);
  size_t consumed = 0;
  TreeBuilder builder(&consumed, options);
  CountingIterator first{doc.text_.data(), &consumed};
  CountingIterator last{doc.text_.data() + doc.text_.size(), &consumed};
  nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  if (builder.failed()) return doc.ErrorAt(builder.failure(), builder.failure_offset());
  if (size_t nul = doc.text_.find('\0');
      options.refuse_text_after_nul && nul != std::string::npos) {
    // Inside a string a NUL is already refused as an unescaped control
    // character, so this one follows the value.
    return doc.ErrorAt(
        "syntax error while parsing value - unexpected NUL byte; expected end of input", nul + 1);
  }
  doc.root_ = builder.TakeRoot();
  return doc;
}

Error Document::ErrorAt(std::string what, size_t offset) const {
  if (offset > text_.size()) offset = text_.size();
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = offset - line_start;
  return Error(codes::kPlatform,
               what + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

}  // namespace ombra::json
