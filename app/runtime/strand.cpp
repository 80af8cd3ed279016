#include "strand.hpp"

#include <asio/post.hpp>
#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace qb::rt {
namespace {

// asio ends the process for a handler that throws; a job's failure is its own.
std::function<void()> guarded(std::function<void()> job) {
  return [job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      spdlog::warn("a job threw: {}", e.what());
    } catch (...) {
      spdlog::warn("a job threw an unknown exception");
    }
  };
}

}  // namespace

void post_to_workers(std::function<void()> job) { asio::post(workers(), guarded(std::move(job))); }

Strand::Strand() : strand_(asio::make_strand(workers())) {}

void Strand::post(std::function<void()> job) { asio::post(strand_, guarded(std::move(job))); }

}  // namespace qb::rt
