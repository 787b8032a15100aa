#include "expect_throw.h"

#include <exception>
#include <typeinfo>

namespace swathmend::test {

std::string DescribeCurrentException() {
  try {
    throw;
  } catch (const std::exception& error) {
    return std::string(typeid(error).name()) + ": " + error.what();
  } catch (...) {
    return "not a std::exception";
  }
}

}  // namespace swathmend::test
