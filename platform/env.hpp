// The process environment as a seam: code that reads variables takes an `EnvLookup`, so tests
// hand it a table instead of changing the real environment (which is process-wide).
// `process_env()` reads the real one; it is safe from any thread as long as nobody calls
// setenv meanwhile (this program never does).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qvx::env {

// The value of one variable as bytes, or absent when it is unset. An empty value is a value.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks variables up in the process environment.
EnvLookup process_env();

// Looks variables up in a fixed table (for tests and for callers that pre-read a few values).
EnvLookup table_env(std::map<std::string, std::string, std::less<>> table);

}  // namespace qvx::env
