#pragma once
// What a page cannot find out by itself: which language-model tools are installed, and whether
// the local pet service listens. Both run synchronously and turn every failure into "no".
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tw {

// Looked for in this order; the result keeps it.
inline constexpr const char* kLlmCandidates[] = {"claude", "codex", "ollama"};
inline constexpr std::chrono::milliseconds kPortProbeTimeout{2000};

// Runs "which <name>" for each candidate (no shell, inherited search path, no input, output
// discarded); a candidate is found when "which" exits with status 0.
std::vector<std::string> detect_local_llm();

// True when a TCP connection to 127.0.0.1:port is established within the time-out; the
// connection is closed at once without sending or reading anything.
bool check_local_tidewisp(uint16_t port, std::chrono::milliseconds timeout = kPortProbeTimeout);

}  // namespace tw
