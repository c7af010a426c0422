// Module registration: each unit adds its class and functions, in its own
// place of the order, through one table. Every addition also appends its name
// to __all__.
#pragma once

#include <span>

#include "python/args.h"
#include "python/py.h"

namespace ombra::py {

struct FunctionEntry {
  const FunctionSpec* spec;
  PyCFunctionWithKeywords entry;  // Entry<Spec>, or nullptr for a function of no arguments
  PyCFunction no_args_entry = nullptr;
};

// CPython stores every C function as a PyCFunction and calls it by its flags;
// the detour through void(*)() says that the cast is deliberate.
inline PyCFunction AsPyCFunction(PyCFunctionWithKeywords fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

template <const FunctionSpec& Spec>
constexpr FunctionEntry Function() {
  return {&Spec, &Entry<Spec>, nullptr};
}

class Registrar {
 public:
  explicit Registrar(PyObject* module) : module_(module) {}

  // Steals `value`.
  bool AddObject(const char* name, PyObject* value);
  bool AddFunctions(std::span<const FunctionEntry> table);
  // Module attributes left out of __all__: entry points for tests only.
  bool AddUnlistedFunctions(std::span<const FunctionEntry> table);

 private:
  bool AddFunctionTable(std::span<const FunctionEntry> table, bool listed);

  PyObject* module_;
};

// One per unit, called in registration order by the module initialiser.
bool RegisterBundleUnit(Registrar& r);
bool RegisterStorageUnit(Registrar& r);
bool RegisterColumnUnit(Registrar& r);
bool RegisterGraphUnit(Registrar& r);
bool RegisterExecUnit(Registrar& r);

}  // namespace ombra::py
