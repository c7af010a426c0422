// Argument matching and conversion shared by every module function.
//
// A call is matched against the function's parameter list first (TypeError
// naming the function), then converted parameter by parameter in order; the
// first failing conversion raises TypeError or OverflowError naming its
// parameter. Nothing touches the engine before all arguments converted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/py.h"

namespace ombra::py {

struct Param {
  const char* name;
  // The default as it appears in the text signature ("None", "False", "0",
  // "\"none\""), or nullptr for a required parameter.
  const char* default_text = nullptr;
};

class Args;
using Body = PyObject* (*)(const Args&);

struct FunctionSpec {
  const char* name;
  std::span<const Param> params;
  Body body;
};

class Args {
 public:
  static constexpr size_t kMaxParams = 8;

  explicit Args(const FunctionSpec& spec) : spec_(spec) {}

  // Binds positional and keyword arguments to parameters.
  bool Match(PyObject* args, PyObject* kwargs);

  // Borrowed; nullptr when the argument was omitted.
  PyObject* get(size_t i) const { return values_[i]; }
  bool omitted(size_t i) const { return values_[i] == nullptr; }

  // Each converter returns false with a Python exception set.
  // A parameter with a non-None default takes it only when omitted; an
  // explicit None fails like any other value of the wrong kind.
  bool Text(size_t i, std::string* out) const;
  bool TextOr(size_t i, std::string_view fallback, std::string* out) const;
  bool OptionalText(size_t i, std::optional<std::string>* out) const;
  // The bytes object's own buffer, valid while the call runs; not copied.
  bool Bytes(size_t i, std::span<const uint8_t>* out) const;
  bool U64(size_t i, uint64_t* out) const;
  bool U64Or(size_t i, uint64_t fallback, uint64_t* out) const;
  bool OptionalU64(size_t i, std::optional<uint64_t>* out) const;
  bool U32(size_t i, uint32_t* out) const;
  bool BoolOr(size_t i, bool fallback, bool* out) const;
  // None or omitted mean false.
  bool OptionalBool(size_t i, bool* out) const;
  bool U64List(size_t i, std::vector<uint64_t>* out) const;
  bool OptionalU64List(size_t i, std::optional<std::vector<uint64_t>>* out) const;

 private:
  bool IsNone(size_t i) const { return values_[i] == nullptr || values_[i] == Py_None; }
  bool Fail(PyObject* exc_type, size_t i, std::string_view what) const;
  bool WrongType(size_t i, const char* expected) const;
  bool ToU64(size_t i, PyObject* obj, uint64_t max, const char* range, uint64_t* out,
             const char* item_note) const;

  const FunctionSpec& spec_;
  std::array<PyObject*, kMaxParams> values_{};
};

// Calls a spec's body behind argument matching and the fault boundary; this
// is the PyCFunction registered for it.
PyObject* CallWithKeywords(const FunctionSpec& spec, PyObject* args, PyObject* kwargs);

template <const FunctionSpec& Spec>
PyObject* Entry(PyObject*, PyObject* args, PyObject* kwargs) {
  return CallWithKeywords(Spec, args, kwargs);
}

}  // namespace ombra::py
