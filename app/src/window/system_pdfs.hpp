#pragma once
// PDFs handed over by the system: the command line, a second launch, the file manager.
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"

namespace qb {

// The first argument after the program's name that ends in ".pdf" (any case) and exists.
// A relative path is made absolute against `cwd` when one is given, else against this
// process's working directory; the result is always an absolute path.
std::optional<std::string> find_pdf_arg(const std::vector<std::string>& args, const std::string& cwd = "");
void request_open_pdf(const App& app, const std::string& path);
void handle_second_instance(const App& app, const std::vector<std::string>& args, const std::string& cwd);
// The open-documents event: file addresses; only names whose extension is exactly "pdf".
void handle_open_documents(const App& app, const std::vector<std::string>& uris);

}  // namespace qb
