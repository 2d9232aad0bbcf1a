#pragma once

#include <stdexcept>
#include <string>

// A failure the user can act on; its message is printed as one line.
struct RenderError : std::runtime_error
{
    explicit RenderError (const std::string& message) : std::runtime_error (message) {}
};
