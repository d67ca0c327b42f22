// The summarizer of compaction: one model call per summary prompt, with the request's provider settings.
#pragma once

#include "ai/provider.hpp"
#include "compaction/types.hpp"

namespace quorvane::cli_core::handler::agent {

inline constexpr const char* kSummarySystemPrompt = "You are a summarization assistant.";
inline constexpr std::uint32_t kSummaryMaxTokens = 4096;

// A thread-safe summarizer around a copy of `settings` (whose model names the model to call). Each call
// builds its own provider and makes one request without retry and without a cancellation token.
compaction::Summarizer make_summarizer(ai::provider::ProviderConfig settings);

}  // namespace quorvane::cli_core::handler::agent
