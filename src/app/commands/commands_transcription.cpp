// The transcription commands: the job and the sign-in token hand-off. `transcription_state` and
// `clerk_token_response` are answered on arrival: they only read the slot or answer the token
// map, and a token answer must reach a worker that is waiting for it while other commands run.
#include "app/commands/command.hpp"
#include "transcription/cloud.hpp"
#include "transcription/job.hpp"

namespace tessaverdin::app {

void add_transcription_commands(CommandTable& t) {
  t.add({"start_transcription",
         RunMode::Serial,
         {required("backend", ArgType::Provider), optional("clerkToken", ArgType::Text),
          optional("proxyUrl", ArgType::Text)},
         "null",
         [](Call& c) {
           EventSink& events = c.events();
           store::CurrentSession& state = c.session();
           transcription::StartRequest req;
           req.backend = static_cast<transcription::Backend>(c.variant("backend"));
           req.clerk_token = c.optional_text("clerkToken");
           req.proxy_url = c.optional_text("proxyUrl");
           transcription::start_transcription(events, state, c.waiters(), req);
           return OrderedJson(nullptr);
         }});
  t.add({"stop_transcription", RunMode::Serial, {}, "null", [](Call&) {
           transcription::stop_transcription();
           return OrderedJson(nullptr);
         }});
  t.add({"transcription_state", RunMode::OnArrival, {}, "Backend | null", [](Call&) {
           auto b = transcription::transcription_state();
           return b ? OrderedJson(std::string(transcription::backend_name(*b))) : OrderedJson(nullptr);
         }});
  t.add({"clerk_token_response",
         RunMode::OnArrival,
         {required("nonce", ArgType::U64), required("token", ArgType::Text)},
         "null",
         [](Call& c) {
           std::uint64_t nonce = c.u64("nonce");
           std::string token = c.text("token");
           transcription::clerk_token_response(c.waiters(), nonce, std::move(token));
           return OrderedJson(nullptr);
         }});
}

}  // namespace tessaverdin::app
