#!/usr/bin/env python3
"""Checks every #include under app/ against the layers' allowed matrix.

A layer may include the standard library, the third-party headers it is given below, and
project headers of the layers it stands on. Exits 1 and names each offending line.
"""
import pathlib
import re
import sys

# layer folder (relative to app/) -> project layers it may include
LAYERS = {
    "base": {"base"},
    "runtime": {"runtime", "base"},
    # The HTTP client is awaited as a runtime task; runtime itself knows nothing of HTTP.
    "net": {"net", "runtime", "base"},
    "context": {"context", "base"},
    "shell/core": {"shell", "shell/core", "context", "runtime", "base"},
    # The built-in services know nothing of how a message arrived; the bridge judges and
    # routes to them.
    "shell/core/builtins": {"shell", "shell/core", "shell/core/builtins", "context", "runtime", "base"},
    "shell/core/bridge": {"shell", "shell/core", "shell/core/builtins", "shell/core/bridge", "context", "runtime",
                          "base"},
    "shell": {"shell", "context", "runtime", "base"},
    "shell/gtk": {"shell", "shell/core", "shell/core/builtins", "shell/core/bridge", "shell/gtk", "context",
                  "runtime", "base"},
}
# The areas of the application (app/src), from the bottom up: each may include itself and the
# areas below it, never one above. Besides, the application stands on the layers under it;
# the core and the service know no window, so the shell is not theirs.
SRC_AREAS = [
    "src:core",       # config.*, state.*, pages.hpp, js_literal.*: what the process knows
    "src/service",    # every request to the service
    "src:app",        # app.*, navigate.*: the handle on the window and the state
    "src/documents",  # local files, opening, saving, folders, the library
    "src/session",    # sign-in, start-up check, routing after sign-in, sign-out
    "src/window",     # navigation policy, menu, start-up script, PDFs handed over
    "src/commands",   # the page commands
    "src:entry",      # setup.*, run.cpp, main.cpp, descriptor_limit.*: the process entry
]
UNDER_SRC = {"shell", "net", "runtime", "context", "base"}
WITHOUT_WINDOW = {"src:core", "src/service"}
for _i, _area in enumerate(SRC_AREAS):
    LAYERS[_area] = set(SRC_AREAS[: _i + 1]) | (UNDER_SRC - {"shell"} if _area in WITHOUT_WINDOW else UNDER_SRC)
# The files at the top of app/src, by name without extension.
SRC_TOP_FILES = {
    "config": "src:core", "state": "src:core", "pages": "src:core", "js_literal": "src:core",
    "app": "src:app", "navigate": "src:app",
    "setup": "src:entry", "run": "src:entry", "main": "src:entry", "descriptor_limit": "src:entry",
}
# Third-party headers that only some layers may use (matched on the include's first part).
RESTRICTED = {
    "asio": {"runtime"},
    "asio.hpp": {"runtime"},
    "gtk": {"shell/gtk"},
    "gdk": {"shell/gtk"},
    "gio": {"shell/gtk"},
    "glib": {"shell/gtk"},
    "glib.h": {"shell/gtk"},
    "glib-object.h": {"shell/gtk"},
    "webkit": {"shell/gtk"},
    "jsc": {"shell/gtk"},
    "libsoup": {"shell/gtk"},
    "curl": {"net"},
}
# The process entry is the one place that joins the application to the GTK shell.
ENTRY_POINTS = {("src/run.cpp", "shell/gtk/gtk_shell.hpp")}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(rel: pathlib.PurePosixPath) -> str:
    parts = rel.parts
    if parts[0] == "src":
        if len(parts) > 2:
            return f"src/{parts[1]}"
        return SRC_TOP_FILES.get(rel.stem, f"src/{rel.name}")
    if parts[0] == "shell" and len(parts) > 3 and parts[1] == "core" and parts[2] in ("bridge", "builtins"):
        return f"shell/core/{parts[2]}"
    if parts[0] == "shell" and len(parts) > 2 and parts[1] in ("core", "gtk"):
        return f"shell/{parts[1]}"
    return parts[0]


def target_layer(name: str, here: pathlib.Path, app: pathlib.Path):
    """The layer a quoted include resolves to, or None when it is not a project header."""
    local = here.parent / name
    if local.exists():
        return layer_of(pathlib.PurePosixPath(local.resolve().relative_to(app.resolve()).as_posix()))
    for root in (app, app / "src"):
        candidate = root / name
        if candidate.exists():
            return layer_of(pathlib.PurePosixPath(candidate.resolve().relative_to(app.resolve()).as_posix()))
    return None


def check(app: pathlib.Path) -> list[str]:
    problems = []
    for path in sorted(app.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".c"):
            continue
        rel = path.relative_to(app).as_posix()
        layer = layer_of(pathlib.PurePosixPath(rel))
        if layer not in LAYERS:
            problems.append(f"{path}: not in any layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(2)
            first = name.split("/")[0]
            where = f"{path.relative_to(app.parent)}:{number}: {line.strip()}"
            if first in RESTRICTED and layer not in RESTRICTED[first]:
                problems.append(f"{where}: {first} is only for {', '.join(sorted(RESTRICTED[first]))}")
            if m.group(1) == '"':
                target = target_layer(name, path, app)
                if target is None:
                    problems.append(f"{where}: no such project header")
                elif target not in LAYERS[layer] and (rel, name) not in ENTRY_POINTS:
                    problems.append(f"{where}: {layer} may not include {target}")
    return problems


def main() -> int:
    app = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "app")
    problems = check(app)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layers")
        return 1
    print("every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
