#pragma once
// Opening documents in the editor: a local PDF is uploaded as a new document and remembered
// with its path; an account document is opened by its uuid.
#include <expected>
#include <string>

#include "app.hpp"
#include "runtime/task.hpp"

namespace qb::documents {

using Json = shell::Json;
using Answer = std::expected<Json, std::string>;

inline constexpr const char* kSignInFirst = "Please sign in first.";
inline constexpr const char* kNotInLocalFolders = "Only PDFs in your local folders can be opened this way.";

// Whether a PDF handed over by the system while one uploads takes that one's place.
enum class Newer { Ignored, TakesOver };
// True when `newer` lets a waiting handed-over PDF take the place of the one in hand.
bool overtaken(AppState& state, Newer newer);

// The one way a local PDF reaches the editor, for the page commands and the routing after a
// sign-in alike: uploads the file, registers its new uuid with the path and sends the window
// "main" (when there is one) to the document's editor page, unless it was overtaken by then.
// Callers test the sign-in first.
rt::Task<std::expected<void, std::string>> open_local_pdf(App app, std::string path, Newer newer = Newer::Ignored);

// Adds the one filter of the PDF dialogs.
shell::FileDialog& with_pdf_filter(shell::FileDialog& dialog);

// Page commands. upload_local_file takes only a PDF of the user's local folders.
rt::Task<Answer> upload_local_file(App app, std::string path);
rt::Task<Answer> open_pdf_dialog(App app);
rt::Task<Answer> upload_pending_pdf(App app);
rt::Task<Answer> open_cloud_document(App app, std::string uuid);
// The name (never the folder) of the local file the document came from, or null.
Answer local_file_for_uuid(const App& app, const std::string& uuid);

}  // namespace qb::documents
