// Windows side of the settings store's file handling.

// windows.h must come first.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/windows_error_windows.hpp"
#include "store/store_os.hpp"

namespace plim::app::store_os {
namespace {

namespace fs = std::filesystem;

std::string error_text(DWORD err) { return platform::windows_error_text(err); }

// The error code comes in as an argument, so a caller has read it before the formatting here can
// disturb the thread's last error.
std::string failure(std::string_view what, const fs::path& path, DWORD err) {
    return fmt::format("cannot {} {}: {}", what, path_text(path), error_text(err));
}

// 0 once all of `text` is written, else the error code.
DWORD write_all(HANDLE h, std::string_view text) {
    std::size_t put = 0;
    // WriteFile takes a 32-bit length and may write less than asked, so the text goes in pieces of
    // at most 0x40000000 bytes (1 GiB) and put moves on by what was really written. A text of 2.5
    // GiB takes at least three calls; an empty one makes none and returns 0.
    while (put < text.size()) {
        const std::size_t left = text.size() - put;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, text.data() + put, chunk, &written, nullptr)) return GetLastError();
        // A successful call that wrote nothing would repeat forever, so it counts as a write
        // fault.
        if (written == 0) return ERROR_WRITE_FAULT;
        put += written;
    }
    return 0;
}

}  // namespace

std::optional<fs::path> user_config_base() {
    PWSTR known = nullptr;
    if (SUCCEEDED(
            SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known))) {
        fs::path p(known);
        // The shell allocated this string and the caller must free it, on failure too. The path
        // has its own copy by now, so freeing it here is fine.
        CoTaskMemFree(known);
        return p;
    }
    if (known) CoTaskMemFree(known);
    // The environment is asked only when the shell call fails; an empty variable counts as unset.
    if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata && *appdata)
        return fs::path(appdata);
    return std::nullopt;
}

std::optional<fs::path> user_state_base() {
    // Machine-bound state stays out of the roaming profile.
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known))) {
        fs::path p(known);
        CoTaskMemFree(known);
        return p;
    }
    if (known) CoTaskMemFree(known);
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) return fs::path(local);
    return std::nullopt;
}

tl::expected<std::optional<std::string>, std::string> read_small_file(const fs::path& path,
                                                                       std::size_t limit) {
    std::error_code ec;
    // status follows links, so a link to a regular file is accepted. The kind is checked before
    // opening, so that nothing but a regular file gets opened below.
    const auto status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        // A missing file may be reported with or without an error code, so the type decides:
        // missing is an empty result, not a failure.
        if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
        return tl::make_unexpected(fmt::format("cannot examine {}: {}", path_text(path), ec.message()));
    }
    if (status.type() != fs::file_type::regular) {
        return tl::make_unexpected(fmt::format("{} is not a regular file", path_text(path)));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::make_unexpected(fmt::format("cannot open {}", path_text(path)));
    // One byte more than the limit is asked for, so that a file that is too large shows itself.
    // With a limit of 10 the buffer holds 11: a 10-byte file gives got = 10 and passes, a longer
    // one gives 11 and is refused.
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read with the end-of-file and fail bits set, which
    // is the usual case here. Only the bad bit means a real read error; gcount then tells how much
    // arrived.
    if (in.bad()) return tl::make_unexpected(fmt::format("cannot read {}", path_text(path)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > limit) {
        return tl::make_unexpected(
            fmt::format("{} is larger than {} bytes", path_text(path), limit));
    }
    text.resize(got);
    return std::optional<std::string>(std::move(text));
}

void remove_stale_temporaries(const fs::path& dir, const std::string& name,
                              std::chrono::seconds min_age) {
    // replace_file's names: `name`.<process>-<tick>-<counter>.tmp
    const std::string prefix = name + ".";
    auto ours = [&prefix](const std::string& entry) {
        // The 4 is the length of ".tmp", and at least one character must stand between prefix and
        // ending. For the name config.toml, "config.toml.4120-987654-0.tmp" matches with the
        // middle "4120-987654-0", while "config.toml.tmp" and "config.toml.old.tmp" do not. This
        // must stay in step with the names replace_file makes.
        if (entry.size() <= prefix.size() + 4 || !entry.starts_with(prefix) ||
            !entry.ends_with(".tmp")) {
            return false;
        }
        const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
        return std::all_of(middle.begin(), middle.end(),
                           [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    };
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // The error-code forms keep a directory that is missing or cannot be read from throwing; the
    // loop then just ends.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto u8 = it->path().filename().u8string();
        if (!ours(std::string(u8.begin(), u8.end()))) continue;
        std::error_code entry_ec;
        // symlink_status looks at the entry itself, so a link with a matching name is left alone.
        // entry_ec is separate from ec, so trouble with one file does not end the listing.
        if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
        const auto changed = fs::last_write_time(it->path(), entry_ec);
        if (!entry_ec && now - changed > min_age) fs::remove(it->path(), entry_ec);
    }
}

tl::expected<void, std::string> move_aside(const fs::path& dir, const std::string& from,
                                           const std::string& to) {
    const fs::path source = dir / from;
    if (!MoveFileExW(source.c_str(), (dir / to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return tl::make_unexpected(failure("move aside", source, GetLastError()));
    }
    return {};
}

tl::expected<void, std::string> replace_file(const fs::path& dir, const std::string& name,
                                             std::string_view text, const SaveStepHook& at_step) {
    const fs::path target = dir / name;
    auto step = [&at_step](SaveStep s) {
        if (at_step) at_step(s);
    };

    // A name of its own for every save, so that two programs saving at once
    // never write into or rename each other's temporary file.
    static std::atomic<unsigned> counter{0};
    fs::path tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses a name that exists, and the counter gives the next try another one. Any
    // other error, such as a missing directory, would only repeat, so it ends the loop at once.
    for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
        tmp = dir / (name + "." + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(GetTickCount64()) + "-" + std::to_string(counter++) + ".tmp");
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return tl::make_unexpected(failure("create", tmp, GetLastError()));
    step(SaveStep::temp_created);

    // With a step hook the text goes in two halves, so that a test can stop
    // the save with half of it written.
    const std::size_t half = at_step ? text.size() / 2 : text.size();
    DWORD err = write_all(h, text.substr(0, half));
    if (err == 0) step(SaveStep::temp_partial);
    if (err == 0) err = write_all(h, text.substr(half));
    if (err == 0) step(SaveStep::temp_written);
    // The contents must be on disk before the rename; otherwise a power loss could leave the final
    // name on a file whose text never arrived.
    if (err == 0 && !FlushFileBuffers(h)) err = GetLastError();
    // The handle is closed after a failure as well, and the first error is the one kept. It was
    // opened without sharing, so neither the delete nor the rename below could work while it is
    // open.
    if (!CloseHandle(h) && err == 0) err = GetLastError();
    if (err != 0) {
        DeleteFileW(tmp.c_str());
        return tl::make_unexpected(failure("write", tmp, err));
    }

    step(SaveStep::temp_flushed);

    // The replacing rename; write-through returns only once it is on disk.
    if (!MoveFileExW(tmp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Taken before DeleteFileW, which may overwrite the last error.
        const DWORD move_err = GetLastError();
        DeleteFileW(tmp.c_str());
        return tl::make_unexpected(failure("replace", target, move_err));
    }
    // Write-through: the directory is already flushed as well.
    step(SaveStep::renamed);
    return {};
}

}  // namespace plim::app::store_os
