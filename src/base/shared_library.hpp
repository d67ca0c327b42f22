// Libraries opened at run time on first use (ICU's parts): large, and needed only on rare paths, so
// loading them is left out of start-up.
#pragma once

#include <dlfcn.h>

#include <type_traits>

// The name ICU's headers give a C entry point (they rename u_strToLower to u_strToLower_<major>), as a
// string literal: QV_ICU_SYMBOL(u_strToLower) is "u_strToLower_72" with ICU 72.
#define QV_ICU_SYMBOL_TEXT(x) #x
#define QV_ICU_SYMBOL(x) QV_ICU_SYMBOL_TEXT(x)

namespace quorvane::base {

// Opens one shared library (RTLD_NOW | RTLD_LOCAL; it stays loaded for the life of the process) and binds
// its entry points into function pointers. `ok()` is false when the library or any entry point asked for
// is missing; a missing entry point leaves its slot null.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* soname) : lib_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)), ok_(lib_ != nullptr) {}

  template <class Fn>
  void bind(Fn& slot, const char* name) {
    static_assert(std::is_pointer_v<Fn>);
    void* sym = lib_ == nullptr ? nullptr : ::dlsym(lib_, name);
    if (sym == nullptr) ok_ = false;
    slot = reinterpret_cast<Fn>(sym);
  }

  bool ok() const { return ok_; }

 private:
  void* lib_;
  bool ok_;
};

}  // namespace quorvane::base
