/*
 * Checks and extracts release ZIP archives with libzip. Paths are handled purely lexically. parse
 * splits a name on either slash, keeps a leading drive and an absolute flag, and resolves "." and
 * ".."; text joins the parts back together with "/". unpack first maps every entry name through
 * inside_parts, which rejects names that leave the destination. Only when every name passes does
 * it write the directories and files, restoring Unix execute bits.
 */
#include "selfupdate/package.hpp"

#include <zip.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zentavo::self_update {

namespace {

const char* const BAD_PACKAGE = "更新檔內容不正確";

struct Parsed {
    std::string drive;  // "C:" or empty
    bool absolute = false;
    std::vector<std::string> parts;
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool has_drive(const std::string& p) {
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// A ".." drops the previous part when there is one. With nothing to drop it is kept on a relative
// path and discarded on an absolute one. Example: "a/../../b" gives the parts "..", "b", and
// "/../b" gives just "b".
Parsed parse(const std::string& p) {
    Parsed r;
    std::size_t i = 0;
    if (has_drive(p)) {
        r.drive = p.substr(0, 2);
        i = 2;
    }
    r.absolute = i < p.size() && is_sep(p[i]);
    while (i < p.size()) {
        while (i < p.size() && is_sep(p[i])) ++i;
        std::size_t j = i;
        while (j < p.size() && !is_sep(p[j])) ++j;
        std::string part = p.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!r.parts.empty() && r.parts.back() != "..") r.parts.pop_back();
            else if (!r.absolute) r.parts.push_back(part);
            continue;
        }
        r.parts.push_back(std::move(part));
    }
    return r;
}

std::string text(const Parsed& p) {
    std::string out = p.drive + (p.absolute ? "/" : "");
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        if (i) out += '/';
        out += p.parts[i];
    }
    // An empty result, such as from "" or "a/..", is written as ".".
    return out.empty() ? "." : out;
}

// The joined name: a drive-qualified name replaces the directory, an absolute
// one keeps only the directory's drive.
std::string joined(const std::string& dir, const std::string& name) {
    // Examples: joined("/dest", "C:/x") is "C:/x", joined("C:/dest", "/x") is "C:/x", and
    // joined("/dest", "a/b") is "/dest/a/b".
    if (has_drive(name)) return name;
    if (!name.empty() && is_sep(name[0])) return parse(dir).drive + name;
    return dir + "/" + name;
}

// Parts of the entry below `dir`, or nothing when it is not inside.
std::optional<std::vector<std::string>> inside_parts(const std::string& dir, const std::string& name) {
    const std::string base = normal_path(dir);
    const Parsed whole = parse(joined(dir, name));
    const std::string full = text(whole);
    // Passes only when the normalised whole is longer than the base and continues it after a "/".
    // Example: with base "/dest", the name "/destination/x" fails the "/" test and "/dest" itself
    // fails the length test.
    if (full.size() <= base.size() + 1 || full.compare(0, base.size(), base) != 0 || full[base.size()] != '/')
        return std::nullopt;
    // The base's part count says how many leading parts to drop; what remains is the entry's path
    // below `dir`.
    const std::size_t skip = parse(base).parts.size();
    return std::vector<std::string>(whole.parts.begin() + static_cast<std::ptrdiff_t>(skip), whole.parts.end());
}

struct ZipClose {
    // zip_discard closes the archive without writing anything back.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::runtime_error zip_failure(zip_t* z) { return std::runtime_error(zip_strerror(z)); }

}  // namespace

std::string normal_path(const std::string& path) { return text(parse(path)); }

bool entry_inside(const std::string& dir, const std::string& name) { return inside_parts(dir, name).has_value(); }

void unpack(const std::filesystem::path& archive, const std::filesystem::path& dest) {
    int error = 0;
    std::unique_ptr<zip_t, ZipClose> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error));
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string message = zip_error_strerror(&e);
        zip_error_fini(&e);
        throw std::runtime_error(message);
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) throw zip_failure(zip.get());

    // Every name is checked before anything is written.
    const std::string dir = dest.string();
    // targets[i] holds the checked parts of entry i, so the write pass reuses them instead of
    // checking names again.
    std::vector<std::vector<std::string>> targets;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name) throw zip_failure(zip.get());
        auto parts = inside_parts(dir, name);
        if (!parts) throw std::runtime_error(BAD_PACKAGE);
        targets.push_back(std::move(*parts));
    }

    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        std::filesystem::path target = dest;
        // The target is built from the checked parts rather than the raw name, so it stays under
        // `dest`.
        for (const auto& part : targets[static_cast<std::size_t>(i)]) target /= part;
        const char* name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
        const std::string raw = name ? name : "";
        // A name ending in a slash or backslash is a directory entry, which is only created.
        if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) {
            std::filesystem::create_directories(target);
            continue;
        }
        std::filesystem::create_directories(target.parent_path());
        std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(zip.get(), index, 0));
        if (!in) throw zip_failure(zip.get());
        std::error_code ec;
        std::filesystem::remove(target, ec);  // never write through a link left in place
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("無法寫入 " + target.string());
        for (;;) {
            // Copies in 64 KiB chunks; a negative count is a read error and zero marks the end of
            // the entry.
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) throw std::runtime_error(zip_file_strerror(in.get()));
            if (n == 0) break;
            out.write(buffer.data(), n);
        }
        out.close();
        if (!out) throw std::runtime_error("無法寫入 " + target.string());

        // An executable packed on a Unix system stays executable (no effect on Windows).
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0) {
            using std::filesystem::perms;
            std::filesystem::permissions(target,
                                         perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec,
                                         ec);
        }
    }
}

}  // namespace zentavo::self_update
