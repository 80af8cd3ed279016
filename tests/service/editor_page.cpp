// The plain editor page the stand-in serves when no test set one: the document's name and
// three controls that make the requests the real editor makes, so the injected script's
// write-back, its saved-file notice and its Downloads are there to try by hand.
#include <string>

#include "impl.hpp"

namespace qb::standin {
namespace {

// Text for an HTML element or a JavaScript string in double quotes: the name is the
// uploader's, so nothing of it may end the element or the string.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\\': out += "&#92;"; break;
      default: out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

// Save stores the document (PUT, as the editor does); Save As stores a copy under a new name
// and downloads it; Download downloads the document. The colours tell the buttons apart in
// a screenshot.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Quillbox Editor</title>
<style>
body{font:15px sans-serif;margin:72px 40px;color:#1a1f36}
button{border:0;border-radius:8px;color:#fff;padding:10px 18px;margin-right:10px;font:inherit;cursor:pointer}
#save{background:#2563eb}#save-as{background:#7c3aed}#download{background:#059669}
input{font:inherit;padding:8px;width:260px;margin-right:10px}
#status{margin-top:24px;color:#475569}
</style></head><body>
<h1>Editor</h1><p id="document">@UUID@</p><p id="name">@NAME@</p>
<p><button id="save" type="button">Save</button>
<input id="copy-name" value="@COPY@" aria-label="Name of the copy">
<button id="save-as" type="button">Save As</button>
<button id="download" type="button">Download</button></p>
<p id="local">Not opened from your disk: Download puts the document in your Downloads folder.</p>
<p id="status">Nothing saved yet.</p>
<script>
const uuid = document.getElementById('document').textContent;
const status = (text) => { document.getElementById('status').textContent = text; };
// The window's injected script names the local file behind the document, if any; the page
// shows it and reports it as the test pages do (GET /report).
const local = (name) => {
  if (typeof name !== 'string' || name === '') return;
  document.getElementById('local').textContent =
      'Opened from your disk as ' + name + ': Save and Download write it back there.';
  fetch('/report?' + new URLSearchParams({k: 'local-file', v: JSON.stringify(name)}));
};
window.addEventListener('quillbox:local-file', (e) => local(e.detail));
local(window.__quillboxLocalFile);
const download = async (id) => {
  const answer = await fetch('/api/document/' + id + '/download');
  return (await answer.arrayBuffer()).byteLength;
};
document.getElementById('save').addEventListener('click', async () => {
  const answer = await fetch('/en/document/' + uuid, {method: 'PUT', body: '{"pages":[]}'});
  status('Save: the service answered ' + answer.status + '.');
});
document.getElementById('save-as').addEventListener('click', async () => {
  const name = document.getElementById('copy-name').value;
  const answer = await fetch('/api/document/' + uuid + '/copy', {method: 'POST', body: JSON.stringify({name})});
  if (!answer.ok) return status('Save As: the service answered ' + answer.status + '.');
  const copy = (await answer.json()).uuid;
  status('Save As: downloaded ' + await download(copy) + ' bytes of the copy ' + name + '.');
});
document.getElementById('download').addEventListener('click', async () => {
  status('Download: downloaded ' + await download(uuid) + ' bytes.');
});
</script></body></html>
)HTML";

void replace_all(std::string& text, std::string_view key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

}  // namespace

std::string plain_editor_page(std::string_view uuid, std::string_view name) {
  std::string stem(name.substr(0, name.rfind('.')));
  std::string page = kPage;
  replace_all(page, "@UUID@", escaped(uuid));
  replace_all(page, "@NAME@", escaped(name));
  replace_all(page, "@COPY@", escaped(stem + " copy.pdf"));
  return page;
}

}  // namespace qb::standin
