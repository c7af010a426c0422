// Engine values as new Python objects. Each returns a new reference, or
// nullptr with a Python exception set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "python/py.h"

namespace ombra::py {

PyObject* NewText(std::string_view utf8);
PyObject* NewU64(uint64_t value);
PyObject* NewU64List(std::span<const uint64_t> values);
PyObject* NewOptionalU64List(const std::optional<std::vector<uint64_t>>& values);
PyObject* NewOptionalU64(std::optional<uint64_t> value);
PyObject* NewBytes(std::span<const uint8_t> bytes);
PyObject* NewNone();

// Fills a new dict in the order the keys are set. A failed value (nullptr)
// poisons the builder; Finish then returns nullptr with the error kept.
class DictBuilder {
 public:
  DictBuilder() : dict_(PyDict_New()) {}
  // Takes ownership of `value`.
  DictBuilder& Set(const char* key, PyObject* value);
  PyObject* Finish();

 private:
  Ref dict_;
  bool failed_ = false;
};

// Builds a list of n items from a callback returning new references.
template <typename MakeItem>
PyObject* NewList(size_t n, MakeItem&& make_item) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = make_item(i);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
  }
  return list.release();
}

}  // namespace ombra::py
