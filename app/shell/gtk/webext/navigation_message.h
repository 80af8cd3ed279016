#pragma once
// What the navigation extension and the window shell exchange.

// The extension's start-up data: the page scheme, the shell's http host, and the allowed
// host keys, each with the third path piece it needs ("" for any path).
#define QB_NAVIGATION_RULE_TYPE "(ssa(ss))"

// Sent to the view for each main-frame load checked: "(sb)", the address and whether the
// extension let it go ahead.
#define QB_NAVIGATION_MESSAGE "quillbox-navigation"

// The extension's file, as built and as installed.
#define QB_NAVIGATION_EXTENSION_FILE "quillbox-navigation.so"

// Where the extension sends a refused main-frame request: a scheme nobody serves, so the
// load fails before anything is sent. The view shows no error page for it.
#define QB_REFUSED_SCHEME "quillbox-refused"
#define QB_REFUSED_ADDRESS QB_REFUSED_SCHEME ":"
