// Carrying documents between the disk and the service: the upload of a local PDF and the
// download of a document's current bytes.
#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "config.hpp"
#include "base/log.hpp"
#include "net/multipart.hpp"
#include "runtime/runtime.hpp"
#include "service/exchange.hpp"
#include "service/readers.hpp"
#include "service/service.hpp"

namespace qb::service {
namespace {

// The last component of the path, as a path library names it: trailing "/" and "." steps do
// not count, and a path that ends in ".." or is only a root has none.
std::optional<std::string> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

}  // namespace

rt::Task<std::expected<std::string, std::string>> upload_pdf(std::shared_ptr<AuthSession> session, std::string path) {
  auto uploaded = co_await upload_local_pdf(std::move(session), std::move(path));
  UploadedPdf done = QB_CO_TRY(uploaded);
  co_return std::move(done.uuid);
}

rt::Task<std::expected<UploadedPdf, std::string>> upload_local_pdf(std::shared_ptr<AuthSession> session,
                                                                   std::string path) {
  std::string file_name = text::to_valid_utf8(last_component(path).value_or("document.pdf"));
  // Only a regular file is opened: a FIFO or a device named x.pdf is refused at once rather
  // than holding a thread of the blocking pool. Its bytes stay on disk and are read as they
  // are sent. Named rather than a temporary of the co_await expression: GCC 12 destroys such
  // a temporary twice.
  struct Opened {
    net::MultipartBody form;
    files::NamedFile file;
  };
  auto open = [path, file_name]() -> std::expected<Opened, std::string> {
    files::Fd fd = QB_TRY(files::open_regular(path));
    files::NamedFile file = QB_TRY(files::named_file(path, fd.get()));
    auto form = QB_TRY(net::streamed_file_form("file", file_name, "application/pdf", std::move(fd)));
    return Opened{std::move(form), file};
  };
  auto opened = co_await rt::blocking(std::move(open));
  Opened read = QB_CO_TRY(opened);
  net::MultipartBody form = std::move(read.form);

  std::string token = (co_await xsrf_token_primed(*session)).value_or("");

  net::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/{}/document/upload", config::BASE_URL(), config::LOCALE);
  request.header("Accept", kJson);
  add_xsrf_header(request, token);
  add_requested_with_header(request);
  add_site_headers(request);
  net::attach(request, std::move(form));
  request.read_body = net::read_on_success;
  request.max_body = kMaxJsonBody;

  auto logger = log::get(targets::auth);
  AnswerRules rules{.refusal = [logger, path](const net::Response& answer) {
    logger->warn("[upload] {} rejected {}: HTTP {}", config::BASE_URL(), path, answer.status);
    return fmt::format("Upload failed: HTTP {}", answer.status);
  }};
  auto answer = co_await exchange_json(*session, std::move(request), std::move(rules), read_upload_body);
  auto body = QB_CO_TRY(answer);
  if (!body.uuid) co_return std::unexpected(std::string("Upload response missing uuid."));
  logger->info("[upload] {} \u2192 uuid {}", path, *body.uuid);
  co_return UploadedPdf{std::move(*body.uuid), read.file};
}

rt::Task<std::expected<std::string, std::string>> download_document(std::shared_ptr<AuthSession> session,
                                                                     std::string uuid) {
  std::string token = xsrf_token(*session).value_or("");
  net::Request request;
  request.method = "GET";
  request.url = fmt::format("{}/api/document/{}/download", config::BASE_URL(), uuid);
  request.header("Accept", "application/pdf");
  add_requested_with_header(request);
  add_xsrf_header(request, token);
  add_site_headers(request);
  request.read_body = net::read_on_success;
  // A longer announcement fails at the head; a longer body once it passes the bound.
  request.max_body = kMaxDocumentBody;

  AnswerRules rules{.refusal = status_refusal("Download failed: HTTP {}"),
                    .too_large = "Download failed: the document is larger than 2 GiB."};
  auto answer = co_await exchange(*session, std::move(request), std::move(rules));
  co_return std::move(QB_CO_TRY(answer).body);
}

}  // namespace qb::service
