#pragma once
// Loggers are named after the module that writes through them. The program
// installs no sink of its own: whoever wants the messages attaches one to the
// logger of that name.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace plim {

// The logger registered under `target`, created (with no sinks) on first use.
// Safe to call from any thread: when two threads race to create it, both get
// the one that was registered.
inline std::shared_ptr<spdlog::logger> named_logger(const std::string& target) {
    if (auto existing = spdlog::get(target)) return existing;
    auto created = std::make_shared<spdlog::logger>(target);
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        if (auto existing = spdlog::get(target)) return existing;
    }
    return created;
}

}  // namespace plim
