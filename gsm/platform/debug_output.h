#pragma once

#include <functional>
#include <string_view>

namespace gsm {

using DebugOutputSink = std::function<void(std::string_view text)>;

// The stand-in for the debugger output stream. Like a debugger stream nobody listens to it goes nowhere,
// unless GSM_DEBUG_OUTPUT is "stderr" or "syslog"; tests install their own sink.
void OutputDebugString(std::string_view text);

// For a catch-all that must go on: one line naming where, with the exception's text when it has one.
// Call it inside the catch block.
void OutputCaughtException(std::string_view where);

// Replaces the sink (an empty one restores the environment's choice) and returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace gsm
