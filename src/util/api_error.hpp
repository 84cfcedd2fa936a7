#pragma once
#include <stdexcept>
#include <string>

namespace zentavo {

// A request that cannot be done because of what the user sent; answered 400
// with its Traditional Chinese message.
class ApiError : public std::runtime_error {
public:
    explicit ApiError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zentavo
