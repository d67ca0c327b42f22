// The "config." request methods: reading and changing the user's configuration file (whole, defaults,
// providers, language, skills root, system prompt, channels) and the built-in system prompt.
//
// Stateless: every call builds a `ConfigStore` for params.config_path (a JSON string, used verbatim)
// or the default path, reads the file whole and, when it changes something, writes it back whole. A
// load-change-save runs as one step under the store's per-path lock, so two changing requests in this
// process never lose each other's change.
#pragma once

#include "cli_core/protocol.hpp"
#include "config/store.hpp"

namespace quorvane::cli_core::handler::config {

// Routes one "config." request to its handler; any other name answers -1 "unknown config method: {}".
Response handle(Request request);

// The store of params.config_path when it is a JSON string, else of the default path.
::quorvane::config::ConfigStore resolve_store(const Request& request);

Response cmd_load(Request request);
Response cmd_save(Request request);
Response cmd_path(Request request);
Response cmd_get_default(Request request);
Response cmd_set_default(Request request);
Response cmd_get_provider(Request request);
Response cmd_add_provider(Request request);
Response cmd_edit_provider(Request request);
Response cmd_remove_provider(Request request);
Response cmd_get_language(Request request);
Response cmd_set_language(Request request);
Response cmd_get_skills_root(Request request);
Response cmd_set_skills_root(Request request);
Response cmd_get_system_prompt(Request request);
Response cmd_set_system_prompt(Request request);
Response cmd_get_default_system_prompt(Request request);
Response cmd_get_channel(Request request);
Response cmd_set_channel(Request request);

}  // namespace quorvane::cli_core::handler::config
