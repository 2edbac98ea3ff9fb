#pragma once
// The one error type of Bipanel. Its description is exactly what the user sees.

#include <stdexcept>
#include <string>

namespace bipanel {

class PBPError : public std::runtime_error {
  public:
    explicit PBPError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

inline constexpr const char* kNotFound = "M34WQ not found. Is it on and connected?";
inline constexpr const char* kNoReply = "No reply from monitor";
inline constexpr const char* kNotAccepted = "Monitor did not accept the change";

}  // namespace bipanel
