// The search commands: index build, status, deletion and search. The build runs on a thread of its
// own, behind the window (its progress events go to the front end as it walks); the other three
// are quick reads.
#include "app/commands/command.hpp"
#include "platform/processors.hpp"
#include "search/build.hpp"
#include "search/search.hpp"

namespace tessaverdin::app {

void add_search_commands(CommandTable& t) {
  t.add({"build_search_index", RunMode::OwnThread, {}, "IndexStatus", [](Call& c) {
           // The build fills every processor; the window must stay quick to type in meanwhile.
           platform::lower_this_thread_priority();
           return search::index_status_to_json(search::build_search_index(c.events()));
         }});
  t.add({"search_index_status", RunMode::Serial, {}, "IndexStatus", [](Call&) {
           return search::index_status_to_json(search::search_index_status());
         }});
  t.add({"delete_search_index", RunMode::Serial, {}, "null", [](Call&) {
           search::delete_search_index();
           return OrderedJson(nullptr);
         }});
  t.add({"search_hybrid",
         RunMode::Serial,
         {required("query", ArgType::Text), optional("course", ArgType::Text), optional("topK", ArgType::U64),
          optional("include", ArgType::TextList)},
         "SearchHit[]",
         [](Call& c) {
           std::string query = c.text("query");
           std::optional<std::string> course = c.optional_text("course");
           std::optional<std::uint64_t> top_k = c.optional_u64("topK");
           std::optional<std::vector<std::string>> include = c.optional_text_list("include");
           return search::search_hits_to_json(search::search_hybrid(query, course, top_k, include));
         }});
}

}  // namespace tessaverdin::app
