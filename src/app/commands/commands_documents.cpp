// The document commands: the office and PDF tools available, OCR text of a slide, and the
// slide-text backfill.
#include "app/commands/command.hpp"
#include "documents/office.hpp"
#include "documents/slide_text.hpp"

namespace tessaverdin::app {

void add_documents_commands(CommandTable& t) {
  // Both checks report only whether the tool was found; the path found is not returned to the
  // page.
  t.add({"libreoffice_available", RunMode::Serial, {}, "boolean", [](Call&) {
           return OrderedJson(documents::find_soffice().has_value());
         }});
  t.add({"xfa_flattener_available", RunMode::Serial, {}, "boolean", [](Call&) {
           return OrderedJson(documents::find_acrobat().has_value());
         }});
  t.add({"persist_slide_ocr",
         RunMode::Serial,
         {required("documentId", ArgType::Text), required("page", ArgType::U32), required("text", ArgType::Text)},
         "null",
         [](Call& c) {
           // The OCR text is stored for the given document and page of the session held in the
           // context. The command answers null once persist_slide_ocr returns.
           store::CurrentSession& state = c.session();
           std::string document_id = c.text("documentId");
           std::uint32_t page = c.u32("page");
           std::string text = c.text("text");
           documents::persist_slide_ocr(state, document_id, page, text);
           return OrderedJson(nullptr);
         }});
  // The whole backfill runs on the command thread, so later serial commands wait until its report
  // is returned.
  t.add({"backfill_slide_text", RunMode::Serial, {}, "BackfillReport", [](Call&) {
           return documents::backfill_report_to_json(documents::backfill_slide_text());
         }});
}

}  // namespace tessaverdin::app
