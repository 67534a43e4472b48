// The four document commands through the headless program, as the front end reaches them.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/invoke_driver.hpp"
#include "support/pdf_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::documents {
namespace {

using testing::TempDir;
using testing::write_text;

// sh -c gives the words after the script as $0 and $1, here the driver and the input file; exec
// replaces the shell with the driver, which then reads the request file as standard input.
std::string invoke(const std::filesystem::path& input) {
  std::string exe = testing::kInvokeDriver;
  // The 60-second limit keeps a stuck driver from hanging the suite; a timeout or a failing exit
  // status fails the check, with the driver's standard error shown.
  auto r = platform::run_process({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", exe, input.string()},
                                 {.time_limit = std::chrono::seconds(60)});
  EXPECT_TRUE(r.status.success() && !r.timed_out) << r.err;
  return r.out;
}

TEST(DocumentCommands, AnswerThroughTheCommandLayer) {
  TempDir t;
  // With home pointed at the temporary folder, the driver finds the session under t/Tessaverdin
  // instead of the real data root.
  testing::ScopedHome home(t.path());
  auto session = t / "Tessaverdin" / "Physics" / "2024-05-01_100000";
  write_text(session / "session.json", R"({"documents": [{"id": "doc_0", "pdf_filename": "W.pdf"}]})");
  write_text(session / "W.pdf", testing::make_pdf({{"Waves"}}));
  write_text(t / "in.jsonl",
             "{\"id\":1,\"cmd\":\"libreoffice_available\",\"args\":{}}\n"
             "{\"id\":2,\"cmd\":\"xfa_flattener_available\",\"args\":{}}\n"
             "{\"id\":3,\"cmd\":\"backfill_slide_text\",\"args\":{}}\n"
             "{\"id\":4,\"cmd\":\"backfill_slide_text\",\"args\":{}}\n"
             "{\"id\":5,\"cmd\":\"persist_slide_ocr\",\"args\":{\"documentId\":\"doc_0\",\"page\":1,\"text\":\"x\"}}\n"
             "{\"id\":6,\"cmd\":\"persist_slide_ocr\",\"args\":{\"documentId\":7,\"page\":-1,\"text\":\"x\"}}\n"
             "{\"id\":7,\"cmd\":\"persist_slide_ocr\",\"args\":{\"documentId\":\"doc_0\",\"page\":4294967296,"
             "\"text\":\"x\"}}\n");
  // One answer line per request in request order, keys sorted ("err" before "id"). Request 3
  // creates the sidecar and request 4 finds it, so scanning twice writes nothing new. 4294967296
  // is 2^32, one past the u32 maximum 4294967295, so it is refused though it is a valid JSON
  // integer.
  EXPECT_EQ(invoke(t / "in.jsonl"),
            "{\"id\":1,\"ok\":true}\n"
            "{\"id\":2,\"ok\":false}\n"
            "{\"id\":3,\"ok\":{\"sessions_scanned\":1,\"docs_scanned\":1,\"sidecars_created\":1,"
            "\"sidecars_existing\":0,\"failures\":[]}}\n"
            "{\"id\":4,\"ok\":{\"sessions_scanned\":1,\"docs_scanned\":1,\"sidecars_created\":0,"
            "\"sidecars_existing\":1,\"failures\":[]}}\n"
            "{\"err\":\"no active session\",\"id\":5}\n"
            "{\"err\":\"invalid args `documentId` for command `persist_slide_ocr`: invalid type: integer `7`, "
            "expected a string\",\"id\":6}\n"
            "{\"err\":\"invalid args `page` for command `persist_slide_ocr`: invalid value: integer `4294967296`, "
            "expected u32\",\"id\":7}\n");
  // The sidecar sits beside the PDF as "<pdf name>.text.json".
  EXPECT_TRUE(std::filesystem::exists(session / "W.pdf.text.json"));
}

}  // namespace
}  // namespace tessaverdin::documents
