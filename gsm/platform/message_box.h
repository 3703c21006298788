#pragma once

#include <functional>
#include <string_view>

namespace gsm {

using MessageBoxHook = std::function<void(std::string_view text, std::string_view caption)>;

// Shows a message to the user without blocking the calling thread (a modal box would stall a worker
// thread): by default a line on stderr and on the debug output.
void ShowMessageBox(std::string_view text, std::string_view caption = "Error");

// Replaces the hook (an empty one restores the default) and returns the previous one.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

}  // namespace gsm
