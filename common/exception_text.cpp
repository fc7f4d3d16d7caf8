/*
 * Turns an exception into text: its demangled dynamic type name, and a two-line trace built on it.
 */
#include "common/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include <fmt/format.h>

namespace campaign_desk {

std::string exception_type_name(const std::exception& error) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  // A name that cannot be demangled is shown in its mangled form.
  std::string name = status == 0 && demangled ? demangled : typeid(error).name();
  std::free(demangled);
  return name;
}

std::string failure_trace(const std::string& where, const std::exception& error) {
  return fmt::format("  {}\n{}: {}", where, exception_type_name(error), error.what());
}

}  // namespace campaign_desk
