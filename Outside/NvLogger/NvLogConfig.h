// The settings of the framework logger: "level" of nvlog.config.json, the file that
// CORVANE_NVLOG_CONFIG names, else the one beside the module.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace corvane::nvlogger {

// Lines up to this level are written when no file or no "level" says otherwise.
inline constexpr uint32_t kDefaultLevel = 6;

// The number after the top-level key "level" of a JSON text; `fallback` when there is none.
uint32_t ConfigLevelParse(std::string_view json, uint32_t fallback);
// The level of the configuration file at `path`; kDefaultLevel when it cannot be read.
uint32_t ConfigLevelLoad(const std::filesystem::path& path);
// The configuration file in use: CORVANE_NVLOG_CONFIG, else nvlog.config.json beside `moduleFile`.
std::filesystem::path ConfigPath(const std::filesystem::path& moduleFile);

}  // namespace corvane::nvlogger
