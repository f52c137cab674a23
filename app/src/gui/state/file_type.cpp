/*
 * Maps a file name to an icon and colour by looking its case-folded ending up in a fixed table,
 * with a plain muted icon for whatever the table lacks.
 */
#include "gui/state/file_type.hpp"

#include <string>

#include "gui/state/visible_rows.hpp"

namespace plim::app {

FileType file_type(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "Report.PDF" gives "pdf"; a file named just "zip" counts as an archive, and "name." gives an
    // empty text that matches no entry.
    const std::string ext = fold_case(dot == std::string_view::npos ? name : name.substr(dot + 1));
    static constexpr FileType kArchive{"file-archive", 0xC98118, false};
    static constexpr FileType kText{"file-text", 0x2E8BD8, false};
    static constexpr FileType kVideo{"file-video", 0xD9485F, false};
    static constexpr FileType kAudio{"file-audio", 0x7A5AF8, false};
    static constexpr FileType kImage{"file-image", 0x1E9E5A, false};
    struct Extension {
        std::string_view ext;
        const FileType* type;
    };
    // Entries must be in lower case, because the text compared with them is already folded. The
    // types are static so that the table can hold their addresses at compile time.
    static constexpr Extension kExtensions[] = {
        {"7z", &kArchive},  {"gz", &kArchive},   {"zip", &kArchive},  {"rar", &kArchive},
        {"tar", &kArchive}, {"iso", &kArchive},  {"doc", &kText},     {"docx", &kText},
        {"pdf", &kText},    {"txt", &kText},     {"xls", &kText},     {"xlsx", &kText},
        {"csv", &kText},    {"rtf", &kText},     {"odt", &kText},     {"mp4", &kVideo},
        {"mov", &kVideo},   {"mkv", &kVideo},    {"avi", &kVideo},    {"webm", &kVideo},
        {"mp3", &kAudio},   {"wav", &kAudio},    {"ogg", &kAudio},    {"m4a", &kAudio},
        {"flac", &kAudio},  {"jpg", &kImage},    {"jpeg", &kImage},   {"png", &kImage},
        {"gif", &kImage},   {"bmp", &kImage},    {"svg", &kImage},    {"webp", &kImage},
    };
    for (const Extension& e : kExtensions) {
        if (ext == e.ext) return *e.type;
    }
    // `muted` is set here, so the 0 is not a colour to draw with.
    return {"file", 0, true};
}

}  // namespace plim::app
