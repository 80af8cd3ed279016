/*
 * Build-time identity constants; kVersion takes the QB_VERSION macro from the build, and start-up
 * aborts when that text is not a semantic version.
 */
#pragma once
// The application's identity, fixed at build time.
namespace qb::context {

inline constexpr const char* kProductName = "Quillbox";
inline constexpr const char* kVersion = QB_VERSION;
inline constexpr const char* kIdentifier = "com.quillbox.desktop";
inline constexpr const char* kPackageName = "quillbox-desktop";
inline constexpr const char* kDescription = "Quillbox Desktop - open and edit PDFs locally";
inline constexpr const char* kAuthors = "Quillbox developers <desktop@quillbox.com>";

}  // namespace qb::context
