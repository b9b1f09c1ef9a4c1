#pragma once
// An error with a chain of context messages; only the outermost one is shown to the user,
// the causes below it are kept for debugging.
#include <expected>
#include <string>
#include <utility>
#include <vector>

struct ContextError {
  std::vector<std::string> chain;  // innermost cause first, outermost context last

  const std::string& outermost() const { return chain.back(); }
};

inline ContextError context_error(std::string message) { return ContextError{{std::move(message)}}; }

inline ContextError with_context(ContextError error, std::string message) {
  error.chain.push_back(std::move(message));
  return error;
}

template <class T>
using ContextResult = std::expected<T, ContextError>;
