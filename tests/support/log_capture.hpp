/*
 * Attaches an extra sink to the named logger while a LogCapture lives, writing each line as the
 * level name and then the message, and sets the logger to the given level; the destructor removes
 * that sink and restores the earlier level.
 */
#pragma once
// Captures the lines of one log target as "level message\n" while it lives.
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "base/log.hpp"

namespace qb::testing {

class LogCapture {
 public:
  explicit LogCapture(const std::string& target, spdlog::level::level_enum level = spdlog::level::trace)
      : logger_(log::get(target)), old_level_(logger_->level()) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    logger_->set_level(old_level_);
  }
  std::string text() {
    // Flushes first, so buffered lines reach stream_ before it is read.
    logger_->flush();
    return stream_.str();
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_level_;
  // Declared before sink_ so it is destroyed after the sink that writes into it.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace qb::testing
