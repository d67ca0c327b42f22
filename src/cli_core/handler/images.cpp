/*
 * Answers the image requests by checking the name, building the image store for the request,
 * validating params and then running one store operation. Saving and deleting go through a shared
 * helper that runs the operation under the cancellation token and turns its outcome into a
 * response; resolving a reference calls the store directly. Validation finishes before the store
 * is asked to write or remove anything.
 */
#include "cli_core/handler/images.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "cli_core/handler/params.hpp"
#include "cli_core/handler/session.hpp"
#include "session/errors.hpp"

namespace quorvane::cli_core::handler::images {

namespace qs = ::quorvane::session;
using nlohmann::json;

namespace {

Response missing(const Request& request, std::string_view what) {
  return Response::err(request.id, kErrorParams, what);
}

// A store root cut at a NUL would be another directory: save and delete-conversation refuse it before
// anything is written to or removed from it. (Resolving a reference opens nothing.)
std::optional<Response> refuse_cut_root(const Request& request) {
  if (auto refused = nul_in_path_params(request, {"images_dir"}))
    return Response::err(request.id, kErrorParams, *refused);
  return std::nullopt;
}

// Runs one store operation under the request's token and answers its error, the cancellation or the
// result built by `done`.
template <class T, class Done>
Response cancelable_response(const Request& request, const std::optional<base::CancellationToken>& cancel,
                             std::move_only_function<std::expected<T, qs::ImageStoreError>()> op, Done&& done) {
  // The result has two layers: the outer one fails when the operation lost to the token, the inner
  // one when the store itself reported an error. The outer must be tested first, since the inner
  // exists only if the operation finished.
  auto outcome = session::run_cancellable<std::expected<T, qs::ImageStoreError>>(cancel, std::move(op));
  if (!outcome) return Response::err(request.id, kErrorFailed, session::race_loss_text(outcome.error()));
  if (!*outcome) return Response::err(request.id, kErrorFailed, outcome->error().display());
  // With a void T there is no value to unwrap, so done takes no argument.
  if constexpr (std::is_void_v<T>) {
    return done();
  } else {
    return done(std::move(**outcome));
  }
}

Response cmd_save(const Request& request, const qs::ImageStore& store,
                  const std::optional<base::CancellationToken>& cancel) {
  auto conversation_id = text_param(request, "conversation_id");
  if (!conversation_id) return missing(request, "missing params.conversation_id");
  // An id whose directory name is empty would put the image in the image root, under a reference
  // that nothing resolves.
  if (qs::image_store::sanitize_conversation_id(*conversation_id).empty()) {
    return missing(request, "missing params.conversation_id");
  }
  auto media_type = text_param(request, "media_type");
  if (!media_type) return missing(request, "missing params.media_type");
  auto data = text_param(request, "data");
  if (!data) return missing(request, "missing params.data");
  // Checked last, so a request that lacks data and also has a NUL in images_dir is told about
  // data.
  if (auto refused = refuse_cut_root(request)) return std::move(*refused);
  return cancelable_response<std::string>(
      request, cancel,
      [store, c = std::move(*conversation_id), m = std::move(*media_type), d = std::move(*data)] {
        return store.save(c, m, d);
      },
      [&](std::string ref) {
        return Response::ok(request.id, json{{"ref", std::move(ref)}});
      });
}

Response cmd_delete_conversation(const Request& request, const qs::ImageStore& store,
                                 const std::optional<base::CancellationToken>& cancel) {
  auto conversation_id = text_param(request, "conversation_id");
  if (!conversation_id) return missing(request, "missing params.conversation_id");
  // An id whose directory name is empty would address the image root, i.e. every conversation's images.
  if (qs::image_store::sanitize_conversation_id(*conversation_id).empty()) {
    return missing(request, "missing params.conversation_id");
  }
  // Must stay ahead of the deletion: a root cut short could point the removal at another directory
  // tree.
  if (auto refused = refuse_cut_root(request)) return std::move(*refused);
  return cancelable_response<void>(
      request, cancel, [store, c = std::move(*conversation_id)] { return store.delete_conversation(c); },
      [&] { return Response::ok(request.id, "ok"); });
}

Response cmd_resolve_ref(const Request& request, const qs::ImageStore& store) {
  auto ref = text_param(request, "ref");
  if (!ref) return missing(request, "missing params.ref");
  auto path = store.resolve_ref(*ref);
  if (!path) return Response::err(request.id, kErrorFailed, path.error().display());
  // A file path may hold bytes that are not UTF-8, which a JSON string cannot carry, so they are
  // replaced. The returned path can then differ from the one on disk.
  return Response::ok(request.id, json{{"path", base::unicode::from_utf8_lossy(path->native())}});
}

}  // namespace

qs::ImageStore resolve_store(const Request& request) {
  std::optional<std::filesystem::path> root;
  // Only a string overrides the root. Otherwise root stays empty and the store's create function
  // picks the default.
  if (auto dir = text_param(request, "images_dir")) root = std::filesystem::path(std::move(*dir));
  return qs::ImageStore::create(std::move(root));
}

Response handle(Request request, std::optional<base::CancellationToken> cancel) {
  const std::string& m = request.method;
  const bool save = m == "images.save";
  const bool delete_conversation = m == "images.delete-conversation";
  const bool resolve = m == "images.resolve-ref";
  // The name is judged before the params, so "images.nope" without params is an unknown method and
  // not "missing params".
  if (!save && !delete_conversation && !resolve) {
    return Response::err(request.id, kErrorMethod, "unknown images method: " + m);
  }
  const qs::ImageStore store = resolve_store(request);
  // From here on the commands can tell a missing key from missing params as a whole. Resolving
  // takes no token, as it does not go through the cancellable helper.
  if (!request.params) return missing(request, "missing params");
  if (save) return cmd_save(request, store, cancel);
  if (delete_conversation) return cmd_delete_conversation(request, store, cancel);
  return cmd_resolve_ref(request, store);
}

}  // namespace quorvane::cli_core::handler::images
