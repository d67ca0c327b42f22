/*
 * Turns provider settings into a callable that sends one summary prompt to the model and returns
 * the joined text of the answer.
 */
#include "cli_core/handler/agent/summarizer.hpp"

#include <memory>

namespace quorvane::cli_core::handler::agent {

compaction::Summarizer make_summarizer(ai::provider::ProviderConfig settings) {
  // Copies of the returned callable share this one immutable object.
  auto shared = std::make_shared<const ai::provider::ProviderConfig>(std::move(settings));
  return [shared](const std::string& prompt) -> std::expected<std::string, std::string> {
    // Each call works on its own copy, so concurrent calls share no mutable settings.
    ai::provider::ProviderConfig copy = *shared;
    auto provider = ai::provider::create_provider(copy);
    ai::StreamOptions options;
    options.model = copy.model;
    options.messages.push_back(ai::Message::user_text(prompt));
    options.system = kSummarySystemPrompt;
    options.max_tokens = kSummaryMaxTokens;
    auto answer = provider->complete(std::move(options));
    if (!answer) return std::unexpected(answer.error().display());
    std::string text;
    // Text blocks are joined without a separator and other blocks are skipped.
    for (const auto& block : answer->content) {
      if (const auto* t = std::get_if<ai::ContentBlock::Text>(&block.value)) text += t->text;
    }
    if (text.empty()) return std::unexpected("summarizer returned empty result");
    return text;
  };
}

}  // namespace quorvane::cli_core::handler::agent
