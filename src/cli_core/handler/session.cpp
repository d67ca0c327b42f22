/*
 * Answers the session requests. handle picks a command by exact method name; the command,
 * migration aside, opens the request's store, reads the parameters, calls the store and turns the
 * result into one Response. Reads and fork call the store directly, while the other store writes
 * go through race_store and the migration through run_cancellable, so that they can lose to a
 * cancellation. Unusable parameters answer kErrorParams; failed or lost operations answer
 * kErrorFailed. The two deletion commands also clear the permission state of the sessions once the
 * store has succeeded.
 */
#include "cli_core/handler/session.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/message.hpp"
#include "base/json_lenient.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "cli_core/handler/params.hpp"
#include "cli_core/handler/security_context.hpp"
#include "session/deletion.hpp"
#include "session/migration.hpp"
#include "session/prompt_history.hpp"
#include "session/tombstone.hpp"

namespace quorvane::cli_core::handler::session {

namespace qs = ::quorvane::session;
namespace lenient = base::lenient;
using nlohmann::json;
using qs::SessionError;
using qs::SessionStore;

namespace {

// ---- parameters -------------------------------------------------------------------------------------

Response missing(const Request& request, std::string_view what) {
  // Sends the text as it stands, so it also serves for refusals that are not about an absent
  // member, as in cmd_delete_intent.
  return Response::err(request.id, kErrorParams, what);
}

// Joins the two texts with a colon, as in "invalid message: " followed by what the reader
// reported.
Response invalid(const Request& request, std::string_view what, std::string_view reader_text) {
  return Response::err(request.id, kErrorParams, std::string(what) + ": " + std::string(reader_text));
}

// The store was reached and refused or failed, hence kErrorFailed: a client can tell this from a
// request with unusable parameters.
Response failed(const Request& request, const SessionError& error) {
  return Response::err(request.id, kErrorFailed, error.display());
}

Response lost(const Request& request, RaceLoss loss) {
  return Response::err(request.id, kErrorFailed, race_loss_text(loss));
}

// Runs a store operation under the race and answers its error or hands its value to `done`.
template <class T, class Done>
Response race_store(const Request& request, const std::optional<base::CancellationToken>& cancel,
                    std::move_only_function<std::expected<T, SessionError>()> op, Done&& done) {
  // The outcome has two layers: the outer error means the race was lost, the inner one is the
  // store's own. `done` runs only when both hold a result, so effects placed in it happen after
  // success alone.
  auto outcome = run_cancellable<std::expected<T, SessionError>>(cancel, std::move(op));
  if (!outcome) return lost(request, outcome.error());
  if (!*outcome) return failed(request, outcome->error());
  // A void operation has no value to hand over, and dereferencing for one would not compile; its
  // `done` takes no argument.
  if constexpr (std::is_void_v<T>) {
    return done();
  } else {
    return done(std::move(**outcome));
  }
}

// "session_ids" as an array of strings; the reader's text on failure.
base::json::Result<std::vector<std::string>> read_session_ids(const json& value) {
  return base::json::read_string_list(value);
}

// The request's store. Opening it reaches its two directories (a store started inside the runtime also
// advances their pending deletions), so a directory cut at a NUL, which would be another one, is refused
// here, where the method first uses it.
std::expected<SessionStore, Response> open_store(const Request& request) {
  if (auto refused = nul_in_path_params(request, {"sessions_dir", "images_dir"})) {
    return std::unexpected(Response::err(request.id, kErrorParams, *refused));
  }
  return resolve_store(request);
}

// ---- reading ----------------------------------------------------------------------------------------

Response cmd_list(const Request& request) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  // Pages count from 1. An absent page and an explicit 0 both become 1, and the answer reports
  // that corrected number.
  std::uint64_t page = lenient::count(params, "page").value_or(1);
  if (page == 0) page = 1;
  // An explicit 0 is kept: the page is then empty, while "total" still gives the full count.
  const std::uint64_t per_page = lenient::count(params, "per_page").value_or(20);

  // The whole list is read first and cut to the page afterwards, because "total" counts all
  // sessions.
  auto list = store.list_sessions();
  if (!list) return failed(request, list.error());

  const PageRange range = page_range(page, per_page, list->size());
  json items = json::array();
  for (std::size_t i = range.begin; i < range.end; ++i) items.push_back((*list)[i].to_json());
  return Response::ok(
      request.id, json{{"items", std::move(items)}, {"page", page}, {"per_page", per_page}, {"total", list->size()}});
}

// Asks for huge pages under a large reserved answer: it is written once from start to end, and with
// 4 KiB pages its first writes cost a page fault every 4 KiB.
void advise_huge_pages(std::string& text) {
  // 2 MiB, the size to which the range is aligned below.
  constexpr std::uintptr_t kHuge = 2u << 20;
  // A block of twice that size contains at least one whole aligned 2 MiB piece wherever it starts;
  // a smaller one might contain none.
  if (text.capacity() < 2 * kHuge) return;
  // The start is rounded up and the end down, so the advice covers only memory that belongs to
  // this string. With data at 3 MiB and a capacity of 5 MiB, the range runs from 4 MiB to 8 MiB.
  const auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(kHuge - 1);
  // The result is dropped on purpose: this is a hint, and when the kernel declines it the text is
  // written to ordinary pages.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// session.load and session.load-records share their parameters and paging. Only the page's records are
// read, and each is written out as JSON text as it is read (no value is built for the lines the store
// writes): the answer is held once, as text. The other lines are checked as the whole load reads them,
// without building their values, so a page fails where, and as, the whole load fails.
Response load_window(const Request& request, const char* items_key, qs::store::RecordText form) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  const auto session_id = lenient::text(params, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const std::uint64_t offset = lenient::count(params, "offset").value_or(0);
  // Kept optional: without a limit the store is told so, and the answer reports the total as its
  // limit.
  const auto limit_param = lenient::count(params, "limit");
  // The text the value form {"limit", items, "offset", "total"} is written as: compact, keys in ascending
  // order ("messages" sorts before "offset", "records" after it).
  const std::string key = items_key;
  // Compares as text: true for "messages", false for "records". It decides on which side of the
  // items "offset" is written.
  const bool items_first = key < "offset";
  std::string text;
  // The callback writes everything up to the opening bracket, and the items must follow it in the
  // same string. It is a callback because the total and the page's size, which it needs, come from
  // the store.
  auto total = store.append_ui_records_text(
      *session_id, offset, limit_param, form,
      [&](std::uint64_t total, std::size_t page_bytes) {
        // The extra 256 bytes hold what surrounds the items: keys, punctuation and three numbers
        // of up to 20 digits take at most 103. Reserving has to come before the huge page advice,
        // which works on the reserved block and would be lost if the string moved.
        text.reserve(page_bytes + 256);
        advise_huge_pages(text);
        // With 45 records and no limit given, this writes "limit":45.
        text += "{\"limit\":" + std::to_string(limit_param.value_or(total));
        if (!items_first) text += ",\"offset\":" + std::to_string(offset);
        text += ",\"" + key + "\":[";
      },
      text);
  // The string may already hold the start of an answer here; it is dropped and only the error is
  // sent.
  if (!total) return failed(request, total.error());
  // Closes the items. The finished text for two messages out of five reads
  // {"limit":2,"messages":[...],"offset":0,"total":5}, with "offset" ahead of the items for
  // "records".
  text += ']';
  if (items_first) text += ",\"offset\":" + std::to_string(offset);
  text += ",\"total\":" + std::to_string(*total) + "}";
  // The text is already JSON, so it is passed on raw; building a value from it would hold the
  // answer a second time.
  return Response::ok_raw(request.id, std::move(text));
}

Response cmd_load(const Request& request) { return load_window(request, "messages", qs::store::RecordText::Message); }

Response cmd_load_records(const Request& request) {
  return load_window(request, "records", qs::store::RecordText::Record);
}

Response cmd_exists(const Request& request) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const auto session_id = text_param(request, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  // The result is a bare boolean, not an object, and an unknown session is an answer of false
  // rather than an error.
  return Response::ok(request.id, json(store.exists(*session_id)));
}

Response cmd_load_compaction(const Request& request) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const auto session_id = text_param(request, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  auto data = store.load_compaction(*session_id);
  if (!data) return failed(request, data.error());
  // A session without a compaction succeeds with null; only a failed load is an error.
  return Response::ok(request.id, *data ? (*data)->to_json() : json(nullptr));
}

// ---- writing ----------------------------------------------------------------------------------------

// Reads "message" after the checks before it: -2 "missing params.message" or "invalid message: {}".
std::expected<ai::Message, Response> read_message(const Request& request, const json& params) {
  // Absence and an unreadable value are told apart: the first is reported by name, the second with
  // the reader's text.
  const json* value = lenient::member(params, "message");
  if (value == nullptr) return std::unexpected(missing(request, "missing params.message"));
  auto message = ai::deserialize_message(*value);
  if (!message) return std::unexpected(invalid(request, "invalid message", message.error().message));
  return std::move(*message);
}

Response cmd_append(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  // Checked after the store is opened and before the members are read. The order of these checks
  // decides which error a request with several faults gets, so moving one changes the answers.
  if (!request.params) return missing(request, "missing params");
  auto session_id = lenient::text(params, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  auto message = read_message(request, params);
  if (!message) return std::move(message.error());
  // The operation owns its store, id and message and refers to nothing in this function, so it
  // does not depend on this call still running. The second callback may capture by reference,
  // since race_store calls it before returning.
  return race_store<std::string>(
      request, cancel, [store, id = std::move(*session_id), m = std::move(*message)] { return store.append(id, m); },
      [&](std::string record_id) {
        return Response::ok(request.id, json{{"record_id", std::move(record_id)}});
      });
}

Response cmd_append_all(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  if (!request.params) return missing(request, "missing params");
  auto session_id = lenient::text(params, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const json* value = lenient::member(params, "messages");
  if (value == nullptr) return missing(request, "missing params.messages");
  auto messages = ai::deserialize_messages(*value);
  if (!messages) return invalid(request, "invalid messages", messages.error().message);
  // Counted before the messages are moved into the operation below; afterwards the list could no
  // longer be relied on for its size.
  const std::size_t appended = messages->size();
  // The answer gives the number of messages sent along with the ids the store returned for them.
  return race_store<std::vector<std::string>>(
      request, cancel,
      [store, id = std::move(*session_id), ms = std::move(*messages)] { return store.append_all(id, ms); },
      [&](std::vector<std::string> ids) {
        return Response::ok(request.id, json{{"appended", appended}, {"record_ids", std::move(ids)}});
      });
}

Response cmd_edit_message(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  if (!request.params) return missing(request, "missing params");
  auto session_id = lenient::text(params, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const auto index = lenient::count(params, "index");
  // Tests whether a count was read, not whether it is zero: index 0 is a valid first position.
  if (!index) return missing(request, "missing params.index");
  auto message = read_message(request, params);
  if (!message) return std::move(message.error());
  // The store returns no value for an edit, so success is answered with the plain text "ok".
  return race_store<void>(
      request, cancel,
      [store, id = std::move(*session_id), i = *index, m = std::move(*message)] {
        return store.edit_message(id, i, m);
      },
      [&] { return Response::ok(request.id, "ok"); });
}

Response cmd_delete_message(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  if (!request.params) return missing(request, "missing params");
  auto session_id = lenient::text(params, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const auto index = lenient::count(params, "index");
  // Index 0 passes here as well; only a value that cannot be read as a count is refused. Whether
  // the index exists is left to the store, whose error goes out as kErrorFailed.
  if (!index) return missing(request, "missing params.index");
  return race_store<void>(
      request, cancel, [store, id = std::move(*session_id), i = *index] { return store.delete_message(id, i); },
      [&] { return Response::ok(request.id, "ok"); });
}

Response cmd_save_compaction(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  if (!request.params) return missing(request, "missing params");
  auto session_id = lenient::text(params, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  auto summary = lenient::text(params, "summary");
  if (!summary) return missing(request, "missing params.summary");
  const auto covered = lenient::count(params, "covered_message_count");
  // Required, but 0 is accepted, because the test is for presence and not for the number.
  if (!covered) return missing(request, "missing params.covered_message_count");
  // The last member is not taken from the request; it is handed to the store unset.
  qs::CompactionData data{std::move(*summary), *covered, std::nullopt};
  return race_store<void>(
      request, cancel,
      [store, id = std::move(*session_id), d = std::move(data)] { return store.save_compaction(id, d); },
      [&] { return Response::ok(request.id, "ok"); });
}

Response cmd_fork(const Request& request) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  if (!request.params) return missing(request, "missing params");
  const auto session_id = lenient::text(params, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const auto from_index = lenient::count(params, "from_index");
  if (!from_index) return missing(request, "missing params.from_index");
  // Called directly and not under the race: handle passes no cancellation token to this command,
  // so a cancel request does not interrupt a fork.
  auto new_id = store.fork(*session_id, *from_index);
  if (!new_id) return failed(request, new_id.error());
  return Response::ok(request.id, json{{"new_session_id", std::move(*new_id)}});
}

Response cmd_backfill_record_ids(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  // There is no separate check for absent params, unlike in the append and edit commands; the
  // message names the member that is needed.
  const json* value = lenient::member(params_of(request), "session_ids");
  if (value == nullptr) return missing(request, "missing params.session_ids");
  auto ids = read_session_ids(*value);
  if (!ids) return invalid(request, "invalid params.session_ids", ids.error().message);
  // The list of ids moves into the operation, and the four counts of the result are copied into
  // the answer under their own names.
  return race_store<qs::BackfillCounts>(
      request, cancel, [store, ids = std::move(*ids)] { return store.backfill_record_ids(ids); },
      [&](qs::BackfillCounts c) {
        return Response::ok(request.id, json{{"skipped_missing_session", c.skipped_missing_session},
                                             {"skipped_unchanged", c.skipped_unchanged},
                                             {"updated", c.updated},
                                             {"updated_records", c.updated_records}});
      });
}

// ---- deletion, prompt history, migration ------------------------------------------------------------

Response cmd_delete(const Request& request, const std::optional<base::CancellationToken>& cancel,
                    const std::shared_ptr<SecurityContext>& security) {
  // Read before the store is opened, unlike in the commands above: opening a store can advance
  // pending deletions, and a request without an id should not set that off.
  auto session_id = text_param(request, "session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  qs::SessionDeleteIntentInput input;
  // Copied and not moved, because the id is needed again once the deletion has succeeded.
  input.session_ids.push_back(*session_id);
  // A deletion of one session is an intent with a single id and no other member set. The lambda is
  // mutable so that it can move its input out; it can therefore run only once.
  return race_store<qs::SessionDeleteStatus>(
      request, cancel, [store, in = std::move(input)]() mutable { return store.delete_intent(std::move(in)); },
      [&](const qs::SessionDeleteStatus&) {
        // Reached only on success: after a failed or cancelled deletion the session keeps its
        // permission state.
        clear_permission_state(security, *session_id);
        return Response::ok(request.id, "ok");
      });
}

// An id whose scratch directory name would be empty or only dots would name the scratch root itself or
// a directory above it.
bool unsafe_scratch_id(std::string_view session_id) {
  const std::string scratch = qs::deletion::sanitize_scratch_session_id(session_id);
  // all_of is true for an empty range, so an empty name is caught by the same test as "." and
  // ".."; a name such as "a.b" passes.
  return std::all_of(scratch.begin(), scratch.end(), [](char c) { return c == '.'; });
}

Response cmd_delete_intent(const Request& request, const std::optional<base::CancellationToken>& cancel,
                           const std::shared_ptr<SecurityContext>& security) {
  const json& params = params_of(request);
  if (!request.params) return missing(request, "missing params");
  const json* value = lenient::member(params, "session_ids");
  if (value == nullptr) return missing(request, "missing params.session_ids");
  // A single element of the wrong type fails the whole list, so a deletion is not carried out for
  // part of a malformed request.
  auto ids = read_session_ids(*value);
  if (!ids) return invalid(request, "invalid params.session_ids", ids.error().message);

  qs::SessionDeleteIntentInput input;
  input.linked_session_id = lenient::text(params, "linked_session_id");
  // Optional and read leniently: a patch that is not an object is ignored, as is a member of it
  // that is not text.
  if (const json* patch = lenient::member(params, "channel_patch"); patch != nullptr && patch->is_object()) {
    qs::ChannelPatchSummary summary;
    if (auto it = patch->find("channel"); it != patch->end() && it->is_string())
      summary.channel = it->get<std::string>();
    if (auto it = patch->find("channel_ref"); it != patch->end() && it->is_string()) {
      summary.channel_ref = it->get<std::string>();
    }
    // A patch in which neither member was readable counts as not sent, so the store does not get
    // an empty one.
    if (summary.channel || summary.channel_ref) input.channel_patch = std::move(summary);
  }
  // When no flag can be read, the default of the input type stays in force.
  if (auto abandon = lenient::flag(params, "abandon_scratch")) input.abandon_scratch = *abandon;
  input.scratch_root = lenient::text(params, "scratch_root");

  // The deletion removes "<scratch_root>/<scratch form of each id>": refuse a root cut at a NUL (another
  // directory) and ids that would make that the scratch root itself or its parent, before anything is
  // recorded. Without abandon_scratch the root is never used.
  if (input.abandon_scratch && input.scratch_root) {
    if (auto refused = nul_in_path_params(params, {"scratch_root"}))
      return Response::err(request.id, kErrorParams, *refused);
    std::vector<std::string> named = *ids;
    // The linked session is checked with the others, because its scratch directory is removed
    // under the same root.
    if (input.linked_session_id) named.push_back(*input.linked_session_id);
    for (const auto& id : named) {
      // Judged without surrounding white space, so " .. " is treated like "..". Ids that are blank
      // after trimming are passed over by this check.
      const std::string_view trimmed = base::unicode::trim(id);
      if (!trimmed.empty() && unsafe_scratch_id(trimmed)) {
        return missing(request, "invalid params.session_ids: session id `" + std::string(trimmed) +
                                    "` has no scratch directory name");
      }
    }
  }

  // Opened only after the refusals above, since opening can already advance deletions that are
  // pending in the store.
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  // A second copy for the callback: the list itself moves into the input on the next line, and the
  // input moves into the operation.
  std::vector<std::string> requested = *ids;
  input.session_ids = std::move(*ids);
  return race_store<qs::SessionDeleteStatus>(
      request, cancel, [store, in = std::move(input)]() mutable { return store.delete_intent(std::move(in)); },
      [&](const qs::SessionDeleteStatus& status) {
        // Clears by the ids as they were sent in "session_ids", after the store has accepted the
        // intent.
        for (const auto& id : requested) clear_permission_state(security, id);
        return Response::ok(request.id, status.to_json());
      });
}

Response cmd_list_delete_states(const Request& request) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  // An unset filter and an empty list are different inputs: an absent member leaves it unset,
  // while an empty array is passed on as a list of no ids.
  std::optional<std::vector<std::string>> filter;
  if (const json* value = lenient::member(params_of(request), "session_ids"); value != nullptr) {
    auto ids = read_session_ids(*value);
    if (!ids) return invalid(request, "invalid params.session_ids", ids.error().message);
    filter = std::move(*ids);
  }
  auto states = store.list_delete_states(filter);
  if (!states) return failed(request, states.error());
  json items = json::array();
  for (const auto& status : *states) items.push_back(status.to_json());
  return Response::ok(request.id, json{{"items", std::move(items)}});
}

Response cmd_prompt_history_step(const Request& request) {
  auto opened = open_store(request);
  if (!opened) return std::move(opened.error());
  const SessionStore store = std::move(*opened);
  const json& params = params_of(request);
  const json* direction_value = lenient::member(params, "direction");
  if (direction_value == nullptr) return missing(request, "missing params.direction");
  // The direction is required and must parse; the cursor below is optional, but when present it
  // must parse too, so a damaged cursor is refused and does not silently restart the walk.
  auto direction = qs::parse_prompt_history_direction(*direction_value);
  if (!direction) return invalid(request, "invalid params.direction", direction.error());
  const auto start_session_id = lenient::text(params, "start_session_id");
  const auto stop_session_id = lenient::text(params, "stop_session_id");
  std::optional<qs::PromptHistoryCursor> cursor;
  if (const json* value = lenient::member(params, "cursor"); value != nullptr) {
    auto parsed = qs::parse_prompt_history_cursor(*value);
    if (!parsed) return invalid(request, "invalid params.cursor", parsed.error());
    cursor = std::move(*parsed);
  }
  const auto skip_value = lenient::text(params, "skip_value");
  auto entry = store.prompt_history_step(*direction, cursor, start_session_id, stop_session_id, skip_value);
  if (!entry) return failed(request, entry.error());
  // "item" is present in each successful answer and is null when the step found no entry, which
  // lets a client recognize the end.
  return Response::ok(request.id, json{{"item", *entry ? (*entry)->to_json() : json(nullptr)}});
}

Response cmd_migrate_legacy_store(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  if (!request.params) return missing(request, "missing params");
  // Takes the raw params and needs no store: the source and target directories are named in the
  // request itself.
  auto input = qs::migration::parse_input(*request.params);
  if (!input) return invalid(request, "invalid params", input.error());
  // The migration reads and writes these four directories: one cut at a NUL would be another.
  if (auto refused = nul_in_path_params(
          *request.params, {"legacy_sessions_dir", "legacy_images_dir", "target_sessions_dir", "target_images_dir"})) {
    return Response::err(request.id, kErrorParams, *refused);
  }
  using Outcome = qs::migration::Result<qs::migration::LegacyStoreMigrationResult>;
  // The migration has its own error type, so race_store, which is tied to SessionError, does not
  // fit. The two layers are unwrapped in the same order: first the lost race, then the migration's
  // own error.
  auto outcome = run_cancellable<Outcome>(
      cancel, [in = std::move(*input)]() mutable { return qs::migration::migrate_legacy_store(std::move(in)); });
  if (!outcome) return lost(request, outcome.error());
  if (!*outcome) return Response::err(request.id, kErrorFailed, outcome->error().display());
  return Response::ok(request.id, (*outcome)->to_json());
}

}  // namespace

// ---- shared pieces ----------------------------------------------------------------------------------

bool coin_flip() {
  // One engine per thread, seeded at that thread's first call: no lock is needed and threads do
  // not disturb each other's state.
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() & 1U) != 0;
}

std::string_view race_loss_text(RaceLoss loss) {
  // Only Cancelled has its own text; a further enumerator would be reported as a failed background
  // task until it is given one here.
  return loss == RaceLoss::Cancelled ? "request cancelled" : "background task failed";
}

// A directory that is absent stays unset and is left for SessionStore::create to settle. NUL bytes
// are not checked here: the commands in this namespace come through open_store, which does so
// first.
SessionStore resolve_store(const Request& request) {
  const json& params = params_of(request);
  std::optional<std::filesystem::path> sessions_dir;
  std::optional<std::filesystem::path> images_dir;
  if (auto dir = lenient::text(params, "sessions_dir")) sessions_dir = std::filesystem::path(std::move(*dir));
  if (auto dir = lenient::text(params, "images_dir")) images_dir = std::filesystem::path(std::move(*dir));
  return SessionStore::create(std::move(sessions_dir), std::move(images_dir));
}

// Turns a page number that starts at 1 into a half-open range. With 45 entries and 20 per page,
// page 3 has index 2 and offset 40, giving 40 to 45; page 4 starts at 60 and is empty.
PageRange page_range(std::uint64_t page, std::uint64_t per_page, std::size_t total) {
  const std::uint64_t index = page == 0 ? 0 : page - 1;
  // Detects a product that would wrap around 64 bits: a wrapped offset could be small and return
  // entries of another page. Such a page lies past the end, so it is empty. The zero test guards
  // the division.
  if (per_page != 0 && index > std::numeric_limits<std::uint64_t>::max() / per_page) return {total, total};
  return window(index * per_page, per_page, total);
}

PageRange window(std::uint64_t offset, std::uint64_t limit, std::size_t total) {
  // Also covers an empty list, and makes sure that the subtraction below cannot go under zero.
  if (offset >= total) return {total, total};
  const std::uint64_t left = total - offset;
  // Taking the smaller of limit and remainder before adding keeps the sum at or below total, so
  // even the largest limit cannot overflow. Offset 40, limit 20 and total 45 leave 5, so the range
  // ends at 45.
  return {static_cast<std::size_t>(offset), static_cast<std::size_t>(offset + std::min(limit, left))};
}

void clear_permission_state(const std::shared_ptr<SecurityContext>& security, const std::string& session_id) {
  // Callers without a security context, such as one-shot commands, have no permission state to
  // clear, so this does nothing for them.
  if (!security || !security->policy) return;
  security->policy->clear_session_state(session_id);
}

// ---- routing ----------------------------------------------------------------------------------------

Response handle(Request request, std::optional<base::CancellationToken> cancel,
                std::shared_ptr<SecurityContext> security) {
  // A reference into the request, which this function owns by value, so the name stays valid until
  // the answer is built. The token goes only to commands that run under the race, and the security
  // context only to the two deletions.
  const std::string& m = request.method;
  if (m == "session.list") return cmd_list(request);
  if (m == "session.load") return cmd_load(request);
  if (m == "session.load-records") return cmd_load_records(request);
  if (m == "session.exists") return cmd_exists(request);
  if (m == "session.load-compaction") return cmd_load_compaction(request);
  if (m == "session.append") return cmd_append(request, cancel);
  if (m == "session.append-all") return cmd_append_all(request, cancel);
  if (m == "session.edit-message") return cmd_edit_message(request, cancel);
  if (m == "session.delete-message") return cmd_delete_message(request, cancel);
  if (m == "session.save-compaction") return cmd_save_compaction(request, cancel);
  if (m == "session.fork") return cmd_fork(request);
  if (m == "session.backfill-record-ids") return cmd_backfill_record_ids(request, cancel);
  if (m == "session.delete") return cmd_delete(request, cancel, security);
  if (m == "session.delete-intent") return cmd_delete_intent(request, cancel, security);
  if (m == "session.list-delete-states") return cmd_list_delete_states(request);
  if (m == "session.prompt-history-step") return cmd_prompt_history_step(request);
  if (m == "session.migrate-legacy-store") return cmd_migrate_legacy_store(request, cancel);
  // Reached by an unlisted name, including one that differs in letter case; it has its own code,
  // so a client can tell it from faulty parameters.
  return Response::err(request.id, kErrorMethod, "unknown session method: " + m);
}

}  // namespace quorvane::cli_core::handler::session
