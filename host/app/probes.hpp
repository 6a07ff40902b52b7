#pragma once
// What a page cannot find out by itself: which language-model tools are installed, and whether
// the local pet service listens. Both run on the event loop without ever waiting on it: they
// start their work, return at once, and call `done` from the loop (the calling thread's default
// GLib main context) when the answer is known. Every failure becomes "no".
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tidewisp_contract.hpp"

namespace tw {

// Looked for in this order; the result keeps it.
inline constexpr auto& kLlmCandidates = contract::kLocalModelTools;
inline constexpr std::chrono::milliseconds kPortProbeTimeout{2000};

// Runs "which <name>" for each candidate, one after the other (no shell, inherited search path,
// no input, output discarded); a candidate is found when "which" exits with status 0.
void detect_local_llm(std::function<void(std::vector<std::string>)> done);

// True when a TCP connection to 127.0.0.1:port is established within the time-out; the
// connection is closed at once without sending or reading anything.
void check_local_tidewisp(uint16_t port, std::function<void(bool)> done,
                          std::chrono::milliseconds timeout = kPortProbeTimeout);

}  // namespace tw
