// Checks that a call throws a given exception with a given message, in one
// line instead of a try/ADD_FAILURE/catch block in every test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace swathmend::test {

// Names the exception being handled, for a failure message.
std::string DescribeCurrentException();

// Calls `fn` and expects it to throw E whose what() matches `message`: a
// text for the whole message, or a matcher such as HasSubstr. Returns the
// caught exception, so that a test can check more of it, or nothing when the
// check failed. Failures are reported at the line that called this function.
template <typename E, typename Fn>
std::optional<E> ExpectThrowMessage(Fn&& fn, const ::testing::Matcher<const std::string&>& message,
                                    const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) {
  try {
    std::forward<Fn>(fn)();
  } catch (const E& error) {
    const std::string text = error.what();
    if (!message.Matches(text)) {
      std::ostringstream expected;
      message.DescribeTo(&expected);
      ADD_FAILURE_AT(file, line) << "the message of the exception is\n  \"" << text
                                 << "\"\nbut it should be a text that " << expected.str();
    }
    return error;
  } catch (...) {
    ADD_FAILURE_AT(file, line) << "threw an exception of another type: "
                               << DescribeCurrentException();
    return std::nullopt;
  }
  ADD_FAILURE_AT(file, line) << "threw no exception";
  return std::nullopt;
}

// Calls `fn` and expects a refusal: an exception of type E whose kind() is
// `kind` and whose what() matches `message`. Returns the caught exception,
// or nothing when the check failed; failures are reported at the caller's
// line.
template <typename E, typename Fn>
std::optional<E> ExpectRefusal(Fn&& fn, decltype(std::declval<const E&>().kind()) kind,
                               const ::testing::Matcher<const std::string&>& message,
                               const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  std::optional<E> error = ExpectThrowMessage<E>(std::forward<Fn>(fn), message, file, line);
  if (error && error->kind() != kind) {
    ADD_FAILURE_AT(file, line) << "the exception \"" << error->what() << "\" is of kind "
                               << static_cast<int>(error->kind()) << " but it should be of kind "
                               << static_cast<int>(kind);
    return std::nullopt;
  }
  return error;
}

}  // namespace swathmend::test
