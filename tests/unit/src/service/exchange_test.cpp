// The shared tail of the service's requests: one exchange judged in the one order, with the
// differences between requests given as rules.
#include "fixture.hpp"
#include "service/exchange.hpp"
#include "service/readers.hpp"

namespace qb::service_test {
namespace {

using Result = std::expected<std::string, std::string>;

const std::string kPath = "/en/probe";

// Builds a failed Result, so expected failures compare with EXPECT_EQ.
Result text(std::string s) { return std::unexpected(std::move(s)); }

// Takes the answer by value and returns it with cut_body set.
Canned cut(Canned answer) {
  answer.cut_body = true;
  return answer;
}

Canned dropped() {
  Canned answer;
  answer.drop = true;
  return answer;
}

// Given as accepts, this narrows success to exactly 200, so a 201 is refused.
bool accepts_200_only(long status) { return status == 200; }

class Exchange : public SessionTest {
 public:
  // max_body starts at kMaxJsonBody, so the bound case only has to lower it.
  net::Request request(net::ReadBody read_body = net::read_on_success) {
    net::Request out;
    out.url = config::BASE_URL() + kPath;
    out.read_body = read_body;
    out.max_body = service::kMaxJsonBody;
    return out;
  }
  // The uuid of a JSON answer read through the helper with the rules most requests use.
  Result uuid_of(Canned answer) {
    service().respond("GET", kPath, std::move(answer));
    service::AnswerRules rules{.refusal = service::status_refusal("Probe refused: HTTP {}")};
    // exchange_json reads the body with read_upload_body; an absent uuid shows as "(none)".
    auto body = run(service::exchange_json(*session, request(), std::move(rules), service::read_upload_body));
    if (!body) return std::unexpected(body.error());
    return body->uuid.value_or("(none)");
  }
  // The body of the answer as the rules leave it, or the failure; a body error kept is shown
  // after "kept: ".
  Result body_of(Canned answer, net::Request sent, service::AnswerRules rules) {
    service().respond("GET", kPath, std::move(answer));
    // exchange hands back the unparsed response, so a body error kept on it stays visible.
    auto response = run(service::exchange(*session, std::move(sent), std::move(rules)));
    if (!response) return std::unexpected(response.error());
    if (response->body_error) return "kept: " + *response->body_error;
    return response->body;
  }
  // The client's body error for the probe URL; past the bound it gains ": body longer than N
  // bytes".
  std::string body_error() { return "request or response body error for url (" + config::BASE_URL() + kPath + ")"; }
};

TEST_F(Exchange, each_failure_of_the_tail_gives_its_own_text) {
  struct Case {
    const char* name;
    Canned answer;
    Result expected;
  };
  // With the default rules any 2xx is accepted: the 204 gets through and then fails only because
  // its empty body cannot be decoded.
  const Case cases[] = {
      {"success", Canned::json(200, R"({"uuid":"u1"})"), "u1"},
      {"any 2xx", Canned::json(204, ""), text("error decoding response body")},
      {"refused status", Canned::json(503, R"({"uuid":"u1"})"), text("Probe refused: HTTP 503")},
      {"body cut short", cut(Canned::json(200, R"({"uuid":"0123456789abcdef0123456789"})")), text(body_error())},
      {"undecodable body", Canned::html(200, "<html>"), text("error decoding response body")},
      {"key given twice", Canned::json(200, R"({"uuid":"a","uuid":"b"})"), text("error decoding response body")},
  };
  for (const auto& c : cases) EXPECT_EQ(uuid_of(c.answer), c.expected) << c.name;

  // A dropped answer gives the client's send error, which names the URL.
  auto no_answer = uuid_of(dropped());
  EXPECT_TRUE(error_of(no_answer).starts_with("Network error: error sending request for url (" + config::BASE_URL()))
      << error_of(no_answer);
}

TEST_F(Exchange, the_rules_carry_what_differs_between_requests) {
  // status_refusal fills {} with the status, so a 201 gives "Refused: HTTP 201".
  auto refusal = service::status_refusal("Refused: HTTP {}");
  auto body_as_refusal = [](const net::Response& answer) { return "refused with " + answer.body; };
  net::Request small = request();
  // A bound of 4 puts the 10-byte body "0123456789" past it.
  small.max_body = 4;
  struct Case {
    const char* name;
    Canned answer;
    net::Request sent;
    service::AnswerRules rules;
    Result expected;
  };
  const Case cases[] = {
      {"a 2xx the rules do not accept is refused", Canned::json(201, "{}"), request(),
       {.accepts = accepts_200_only, .refusal = refusal}, text("Refused: HTTP 201")},
      {"a refusal reads the body the request read", Canned::json(422, "field"), request(net::read_always),
       {.refusal = body_as_refusal}, text("refused with field")},
      {"a refused status wins over its cut body", cut(Canned::json(500, std::string(4000, 'x'))),
       request(net::read_always), {.refusal = refusal}, text("Refused: HTTP 500")},
      {"a body past the bound has the rules' text", Canned::json(200, "0123456789"), small,
       {.refusal = refusal, .too_large = "Too large."}, text("Too large.")},
      {"without one it is the client's", Canned::json(200, "0123456789"), small, {.refusal = refusal},
       text(body_error() + ": body longer than 4 bytes")},
      {"a body error can be left to the caller", cut(Canned::json(200, std::string(4000, 'x'))), request(),
       {.refusal = refusal, .body_error_fails = false}, "kept: " + body_error()},
      {"an accepted body is passed on as it came", Canned::json(200, "not json"), request(), {.refusal = refusal},
       "not json"},
  };
  // Each case sends a fresh request and rules, so no case's bound or rules carry into the next.
  for (const auto& c : cases) EXPECT_EQ(body_of(c.answer, c.sent, c.rules), c.expected) << c.name;
}

}  // namespace
}  // namespace qb::service_test
